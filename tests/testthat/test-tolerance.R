set.seed(11)
mixed <- spots(x = runif(60, -8, 72), y = runif(60, -8, 56), fwhm_x = runif(60, 0.8, 9),
               fwhm_y = runif(60, 0.8, 9), weight = rnorm(60, sd = 3))
gx <- sort(c(runif(70, 0, 64), 0, 64))
gy <- seq(0, 48, by = 0.6)
nodes <- expand.grid(gx, gy)
height <- function(s)
  abs(s$weight) / (2 * pi * (s$fwhm_x / 2.3548200450309493) * (s$fwhm_y / 2.3548200450309493))

test_that("the grid with a tolerance is spot_sum() on its nodes, bit for bit", {
  for (tol in c(1e-300, 1e-12, 1e-4, 0.3)) {
    g <- spot_grid(mixed, gx, gy, exact = TRUE, tol = tol)$z
    p <- spot_sum(mixed, nodes, tol = tol)
    expect_bitwise(as.vector(g), p)
    # Added onto +0 the spots give the same sum.
    expect_bitwise(spot_add(numeric(nrow(nodes)), mixed, nodes, tol = tol), p)
  }
  # A tolerance below what a double can hold drops only exact zeros.
  expect_bitwise(spot_sum(mixed, nodes, tol = 1e-320), spot_sum(mixed, nodes))
})

test_that("an integer tolerance is taken as the same double", {
  expect_bitwise(spot_sum(mixed, nodes, tol = 0L), spot_sum(mixed, nodes))
  expect_bitwise(spot_add(numeric(nrow(nodes)), mixed, nodes, tol = 0L), spot_sum(mixed, nodes))
  for (exact in c(TRUE, FALSE)) {
    g <- spot_grid(mixed, gx, gy, exact = exact, tol = 0L)
    expect_identical(g, spot_grid(mixed, gx, gy, exact = exact, tol = 0))
  }
  expect_identical(attr(spot_grid(mixed, 0:2, 0:2, integrate = TRUE, tol = 0L), "tol"), 0)
  expect_error(spot_sum(mixed, nodes, tol = 1L), "`tol` must be one number in \\[0, 1\\), not 1")
})

test_that("a tolerance changes each value by at most tol times the summed heights", {
  exact <- spot_sum(mixed, nodes)
  magnitude <- spot_sum(transform(mixed, weight = abs(weight)), nodes)
  for (tol in c(1e-12, 1e-6, 1e-2)) {
    dropped <- abs(spot_sum(mixed, nodes, tol = tol) - exact)
    expect_true(all(dropped <= tol * sum(height(mixed)) + 4 * .Machine$double.eps * magnitude),
                label = paste("tol =", tol))
    expect_gt(max(dropped), 0)
  }
})

test_that("the region dropped holds the fraction tol of a spot's weight", {
  one <- spots(0, 0, fwhm_x = 2.3548200450309493, fwhm_y = 2 * 2.3548200450309493,
               weight = 1)
  h <- 0.01
  ax <- seq(-6, 6, by = h)
  ay <- seq(-12, 12, by = h)
  for (tol in c(1e-2, 1e-3)) {
    kept <- sum(spot_grid(one, ax, ay, exact = TRUE, tol = tol)$z) * h * h
    expect_equal(1 - kept, tol, tolerance = 0.02, label = paste("tol =", tol))
  }
})

test_that("degenerate spots give what the arithmetic gives, with a tolerance too", {
  odd <- spots(x = c(5, NaN, 5, 5, Inf), y = 5, fwhm_x = c(0, 1, -2, Inf, 1),
               weight = c(1, 1, 1, 1, Inf))
  for (i in seq_len(nrow(odd))) {
    a <- suppressWarnings(spot_sum(odd[i, ], c(5, 6, 50), c(5, 5, 5), tol = 1e-6))
    b <- suppressWarnings(spot_sum(odd[i, ], c(5, 6, 50), c(5, 5, 5)))
    far <- c(FALSE, FALSE, TRUE)
    expect_bitwise(a[!far], b[!far])
  }
  # A negative width on one axis flips the sign, with the same window.
  flip <- suppressWarnings(spot_sum(transform(mixed, fwhm_x = -fwhm_x), nodes, tol = 1e-6))
  expect_bitwise(0 - flip, spot_sum(mixed, nodes, tol = 1e-6))
})

test_that("a point just past the cut is dropped whatever points share its block", {
  one <- spots(0, 0, 2.3548200450309493)  # variance 1
  for (tol in c(1e-3, 1e-12)) {
    edge <- sqrt(-2 * log(tol)) * (1 + c(-4e-16, 2e-16, 1e-15))
    for (d in edge) {
      alone <- spot_sum(one, d, 0, tol = tol)
      for (others in list(c(100, 100, 100), c(0, 0, 0), c(d, 0, 100)))
        expect_bitwise(spot_sum(one, c(d, others), numeric(4), tol = tol)[1], alone)
    }
  }
})
