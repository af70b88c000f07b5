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

# A call on a socket cluster in a child R process, interrupted with SIGINT
# to the child alone or to its workers too (as Ctrl-C at a terminal
# would), and then a second, small call on the same cluster.  The child
# reports whether the first call was interrupted and what the second gave:
# "right", "wrong", or its error message.
interrupted_cluster_call <- function(first, second, serial, group = FALSE) {
  dir <- tempfile("dorvik-cl")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(Dorvik)",
    sprintf("dir <- %s", deparse(dir)),
    "cl <- parallel::makePSOCKcluster(2)",
    "invisible(parallel::clusterCall(cl, .libPaths, .libPaths()))",
    "workers <- unlist(parallel::clusterCall(cl, Sys.getpid))",
    "set.seed(1)",
    "a <- spots(runif(1.2e5, 0, 1024), runif(1.2e5, 0, 1024), runif(1.2e5, 1.5, 4))",
    "b <- transform(a[1:100, ], weight = 2 * weight)",
    "writeLines(as.character(c(Sys.getpid(), workers)), file.path(dir, 'pids'))",
    "first <- tryCatch({",
    first,
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "second <- tryCatch({",
    sprintf("  if (identical(%s, %s)) 'right' else 'wrong'", second, serial),
    "}, error = function(e) conditionMessage(e))",
    "writeLines(c(first, second), file.path(dir, 'out'))",
    "parallel::stopCluster(cl)"
  ), file.path(dir, "child.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "child.R"))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  pid_file <- file.path(dir, "pids")
  out_file <- file.path(dir, "out")
  deadline <- Sys.time() + 60
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.2)
  pids <- as.integer(readLines(pid_file))
  Sys.sleep(1)  # into the first round of blocks
  tools::pskill(if (group) pids else pids[1], tools::SIGINT)
  while (!file.exists(out_file) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!file.exists(out_file)) tools::pskill(pids, tools::SIGKILL)
  Sys.sleep(0.1)
  if (file.exists(out_file)) readLines(out_file) else c(NA, "no answer within 60 s")
}

test_that("a socket cluster left by an interrupt gives no wrong answer and does not hang", {
  skip_on_os("windows")
  calls <- list(
    grid = c("  spot_grid(a, 0:1023, 0:1023, exact = TRUE, tol = 0, cl = cl)",
             "spot_grid(b, 0:63, 0:63, cl = cl)", "spot_grid(b, 0:63, 0:63)"),
    points = c("  spot_sum(a[1:2e4, ], runif(4e6, 0, 1024), runif(4e6, 0, 1024), cl = cl)",
               "spot_sum(b, 0:99, 0:99, cl = cl)", "spot_sum(b, 0:99, 0:99)")
  )
  for (name in names(calls)) for (group in c(FALSE, TRUE)) {
    if (name == "points" && group) next
    label <- paste(name, if (group) "(workers interrupted too)")
    call <- calls[[name]]
    out <- interrupted_cluster_call(call[1], call[2], call[3], group)
    expect_identical(out[1], "interrupted", label = label)
    if (!identical(out[2], "right"))
      expect_match(out[2], "^`cl` is out of step: .*Stop it with parallel::stopCluster\\(\\) and make a new one\\.$",
                   label = label)
  }
})
