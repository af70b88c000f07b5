# Random garbage into every exported function: a clear error or a correct
# answer, never a crash.

garbage <- function() {
  n <- sample(c(0:4, 50), 1)
  pick <- sample(14, 1)
  switch(pick,
    NULL,
    runif(n, -1e3, 1e3),
    sample(c(NA, NaN, Inf, -Inf, 0, -0, 5e-324, 1e308), n, replace = TRUE),
    as.integer(sample(-5:5, n, replace = TRUE)),
    sample(letters, n, replace = TRUE),
    factor(sample(letters, n, replace = TRUE)),
    sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    as.list(runif(n)),
    matrix(runif(2 * n), n, 2),
    matrix(runif(3 * n), n, 3),
    data.frame(x = runif(n), y = runif(n), fwhm_x = runif(n),
               fwhm_y = runif(n), weight = runif(n))[, sample(5, sample(5, 1)),
                                                        drop = FALSE],
    complex(real = runif(n)),
    function(x) x,
    list(x = runif(n), y = runif(sample(3, 1)))
  )
}

good_spots <- spots(c(0, 1), c(1, 0), c(1, 2))

calls <- list(
  spots = function() spots(garbage(), garbage(), garbage(), garbage(), garbage()),
  spot_sum = function() spot_sum(if (runif(1) < 0.5) good_spots else garbage(),
                                 garbage(), if (runif(1) < 0.3) NULL else garbage()),
  # Counts above two would start more processes than R CMD check allows.
  spot_sum_cl = function() {
    cl <- garbage()
    if (is.numeric(cl) && length(cl) == 1 && isTRUE(cl > 2)) cl <- 2
    spot_sum(good_spots, cbind(1:3, 1:3), cl = cl)
  },
  spot_add = function() spot_add(garbage(), if (runif(1) < 0.5) good_spots else garbage(),
                                 garbage(), garbage()),
  spot_grid = function() spot_grid(if (runif(1) < 0.5) good_spots else garbage(),
                                   garbage(), garbage(),
                                   exact = if (runif(1) < 0.7) TRUE else garbage())
)

test_that("garbage gives an error or an answer of the right shape", {
  set.seed(99)
  for (k in 1:400) {
    name <- names(calls)[(k %% length(calls)) + 1]
    out <- tryCatch(calls[[name]](), error = function(e) e)
    if (inherits(out, "error")) {
      expect_match(conditionMessage(out), "`", fixed = TRUE, label = name)
    } else if (name == "spots") {
      expect_s3_class(out, "data.frame")
    } else if (name == "spot_grid") {
      expect_s3_class(out, "spot_grid")
      expect_identical(dim(out$z), c(length(out$x), length(out$y)))
    } else {
      expect_type(out, "double")
    }
  }
})

test_that("the library loads and unloads again and again", {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "for (k in 1:10) {",
    "  loadNamespace('Dorvik')",
    "  v <- Dorvik::spot_sum(Dorvik::spots(0, 0, 2.3548200450309493, weight = 2 * pi), 1, 0)",
    "  stopifnot(abs(v - exp(-0.5)) < 1e-15, 'Dorvik' %in% names(getLoadedDLLs()))",
    "  unloadNamespace('Dorvik')",
    "  stopifnot(!'Dorvik' %in% names(getLoadedDLLs()))",
    "}",
    "cat('cycles done\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(attr(out, "status"), NULL)
  expect_identical(tail(out, 1), "cycles done")
})
