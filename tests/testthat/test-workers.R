s <- spots(x = runif(30, 0, 50), y = runif(30, 0, 50), fwhm_x = runif(30, 1, 4),
           weight = rnorm(30))
pts <- cbind(runif(2001, 0, 50), runif(2001, 0, 50))

test_that("a count of local workers gives the serial answer", {
  expect_identical(spot_sum(s, pts, cl = 2), spot_sum(s, pts))
  expect_identical(spot_grid(s, 0:50, 0:40, cl = 2L), spot_grid(s, 0:50, 0:40))
  expect_identical(spot_grid(s, 0:50, 0:40, exact = TRUE, tol = 0, cl = 2L),
                   spot_grid(s, 0:50, 0:40, exact = TRUE, tol = 0))
  # More workers than points.
  expect_identical(spot_sum(s, pts[1, , drop = FALSE], cl = 2),
                   spot_sum(s, pts[1, , drop = FALSE]))
  expect_identical(spot_sum(s, pts[0, ], cl = 2), double())
  # Every mode, with a tolerance, and values added onto.
  for (args in list(list(exact = TRUE, tol = 1e-9), list(exact = FALSE, tol = 1e-9),
                    list(integrate = TRUE), list(integrate = TRUE, tol = 1e-6)))
    expect_identical(do.call(spot_grid, c(list(s, 0:50, seq(0, 40, by = 0.3), cl = 2), args)),
                     do.call(spot_grid, c(list(s, 0:50, seq(0, 40, by = 0.3)), args)))
  v <- rnorm(nrow(pts))
  expect_identical(spot_add(v, s, pts, cl = 2, tol = 1e-9), spot_add(v, s, pts, tol = 1e-9))
})

test_that("a socket cluster gives the serial answer", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(spot_sum(s, pts, cl = cl), spot_sum(s, pts))
  expect_identical(spot_grid(s, 0:50, seq(0, 40, by = 0.5), exact = FALSE, cl = cl),
                   spot_grid(s, 0:50, seq(0, 40, by = 0.5), exact = FALSE))
})

test_that("a socket cluster with a reply from another call is refused, not joined", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  # A reply left queued on the first node, as an interrupted call leaves it.
  parallel:::sendCall(cl[[1]], function() list(token = "earlier", index = 1L, value = 1), list())
  out_of_step <- "^`cl` is out of step: .* Stop it with parallel::stopCluster\\(\\) and make a new one\\.$"
  expect_error(spot_sum(s, pts, cl = cl), out_of_step)
  # The cluster is still one reply behind, so it stays refused.
  expect_error(spot_grid(s, 0:5, 0:5, exact = TRUE, cl = cl), "an earlier call on `cl` was left before its workers replied")
})

test_that("a failing or odd worker stops the call and leaves the cluster in step", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  replace_native <- function(f) parallel::clusterCall(cl, function(f) {
    ns <- asNamespace("Dorvik")
    unlockBinding("native_points", ns)
    assign("native_points", f, ns)
  }, f)
  original <- parallel::clusterCall(cl, function() get("native_points", asNamespace("Dorvik")))[[1]]
  cases <- list(
    list(function(...) stop("out of room"), "A worker process failed: out of room"),
    list(function(...) 1, "A worker process returned a double vector for block 1, not 1001 values"),
    list(function(...) "1", "A worker process returned a character vector for block 1")
  )
  for (case in cases) {
    replace_native(case[[1]])
    expect_error(spot_sum(s, pts, cl = cl), case[[2]], fixed = TRUE)
  }
  replace_native(original)
  expect_identical(spot_sum(s, pts, cl = cl), spot_sum(s, pts))
})
