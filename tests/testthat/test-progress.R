set.seed(2)
busy <- spots(runif(10, 0, 512), runif(10, 0, 512), runif(10, 200, 400))
cols <- Dorvik:::as_spot_columns(busy)
axis <- as.double(0:511)
px <- runif(6e5, 0, 512)
py <- runif(6e5, 0, 512)

# A progress function that records what the native loop tells it, and
# asks to be told at every step.
recorder <- function() {
  seen <- numeric()
  structure(function(done) seen <<- c(seen, done), interval = 0,
            seen = function() seen)
}

test_that("the native loops report the fraction done, rising to at most 1", {
  runs <- list(
    grid = function(p) Dorvik:::native_grid(cols, axis, axis, c(0L, 512L), "exact", 0, p),
    fast = function(p) Dorvik:::native_grid(cols, axis, axis, c(0L, 512L), "fast", 0, p),
    points = function(p) Dorvik:::native_points(cols, px, py, NULL, 0, p)
  )
  for (name in names(runs)) {
    p <- recorder()
    value <- runs[[name]](p)
    seen <- attr(p, "seen")()
    expect_gt(length(seen), 1L, label = name)
    expect_false(is.unsorted(seen), label = name)
    expect_true(all(seen >= 0 & seen <= 1), label = name)
    # Reporting changes nothing.
    expect_identical(value, runs[[name]](NULL), label = name)
  }
})

test_that("progress bars come from cli, when the option or the session asks", {
  old <- options(cli.progress_show_after = 0, dorvik.progress = TRUE)
  on.exit(options(old))
  shown <- capture.output(type = "message", local({
    report <- Dorvik:::progress_reporter("Rendering spots", environment())
    report(0.25)
    report(0.5)
  }))
  expect_true(any(grepl("Rendering spots", shown)))
  options(dorvik.progress = FALSE)
  expect_null(Dorvik:::progress_reporter("Rendering spots", environment()))
  options(dorvik.progress = NULL)
  expect_identical(is.null(Dorvik:::progress_reporter("x", environment())), !interactive())
})

test_that("a progress function that fails stops the call with its error", {
  failing <- structure(function(done) stop("no room for a bar"), interval = 0)
  expect_error(Dorvik:::native_grid(cols, axis, axis, c(0L, 512L), "exact", 0, failing),
               "no room for a bar")
  expect_identical(spot_sum(spots(0, 0, 1), 0, 0), spot_sum(spots(0, 0, 1), 0, 0))
})

test_that("with workers the bar advances as each round of blocks comes back", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  # The socket cluster first: forks made since it was started would hold
  # its connections too.
  for (workers in list(cl, 2L)) {
    p <- recorder()
    kept <- integer()
    Dorvik:::over_blocks(8L, workers, function(b) b, function(b) as.double(b), list(),
                         size = function(b) 1, keep = function(b, v) kept <<- c(kept, v),
                         progress = p)
    expect_identical(kept, as.double(1:8))
    expect_identical(attr(p, "seen")(), c(0, 0.25, 0.5, 0.75, 1))
  }
  # With the bar on, the answers are the serial ones.
  old <- options(dorvik.progress = TRUE)
  on.exit(options(old), add = TRUE)
  suppressMessages({
    expect_identical(spot_grid(busy, axis, axis[1:100], exact = TRUE, tol = 0, cl = cl),
                     spot_grid(busy, axis, axis[1:100], exact = TRUE, tol = 0))
    expect_identical(spot_sum(busy, px, py, cl = 2), spot_sum(busy, px, py))
  })
})
