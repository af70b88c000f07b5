# A long serial call in a child R process, interrupted with SIGINT.  The
# child catches the interrupt condition, notes the time, and proves that
# the session still works with a second call.
interrupted_call <- function(call) {
  dir <- tempfile("dorvik-int")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(Dorvik)",
    sprintf("dir <- %s", deparse(dir)),
    "set.seed(1)",
    "s <- spots(runif(2e5, 0, 2048), runif(2e5, 0, 2048), runif(2e5, 1.5, 4))",
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
    "out <- tryCatch({",
    call,
    "  'finished'",
    "}, interrupt = function(e) format(as.numeric(Sys.time()), digits = 15))",
    "again <- spot_sum(spots(0, 0, 1), 0, 0)",
    "writeLines(c(out, format(again, digits = 17)), file.path(dir, 'out'))"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  pid_file <- file.path(dir, "pid")
  deadline <- Sys.time() + 60
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_true(file.exists(pid_file))
  Sys.sleep(0.5)  # into the native loop
  sent <- as.numeric(Sys.time())
  tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
  out_file <- file.path(dir, "out")
  while (!file.exists(out_file) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.1)
  out <- readLines(out_file)
  list(delay = as.numeric(out[1]) - sent, again = as.numeric(out[2]))
}

test_that("an interrupt stops a long serial call within a second", {
  skip_on_os("windows")
  calls <- c(
    grid = "  spot_grid(s, 0:2047, 0:2047, exact = TRUE, tol = 0)",
    fast = "  spot_grid(s, 0:2047, 0:2047, exact = FALSE, tol = 0)",
    integrated = "  spot_grid(s[1:1e4, ], seq(0, 2047, by = 0.125), 0:2047, integrate = TRUE, tol = 0)",
    one_huge_spot = "  spot_grid(spots(0, 0, 1e4), seq(0, 1, length.out = 2e4), seq(0, 1, length.out = 2e4), exact = TRUE, tol = 0)",
    points = "  spot_sum(s, runif(1e7), runif(1e7))",
    add = "  spot_add(numeric(1e7), s, runif(1e7), runif(1e7))"
  )
  for (name in names(calls)) {
    r <- interrupted_call(calls[[name]])
    expect_false(is.na(r$delay), label = name)
    expect_lt(r$delay, 1, label = name)
    expect_equal(r$again, 1 / (2 * pi * (1 / 2.3548200450309493)^2), label = name)
  }
})
