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
