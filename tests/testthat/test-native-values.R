# Worked values: a relative error of 1e-14 at most.

test_that("a unit spot gives exp(-q/2) at its known points", {
  s <- spot(fwhm_x = FWHM_PER_SIGMA, weight = TWO_PI)
  r <- pbr(s, c(0, 1, 1, 1.1774100225154747), c(0, 0, 1, 0))
  expect_equal(r, c(1, 0.6065306597126334, 0.36787944117144233, 0.5),
               tolerance = 1e-14)
})

test_that("each width goes with its own axis and the height is normalised", {
  s <- spot(fwhm_x = 2, fwhm_y = 4)
  peak <- 0.11031780007632579
  expect_equal(pbr(s, c(0, 1, 0), c(0, 0, 2)), c(peak, peak / 2, peak / 2),
               tolerance = 1e-14)
  # For positive widths the integral over the plane is the weight.
  g <- seq(-12, 12, by = 0.05)
  z <- pbr(spot(0.3, -0.2, 1.5, 2.5, weight = 3), rep(g, length(g)),
           rep(g, each = length(g)))
  expect_equal(sum(z) * 0.05^2, 3, tolerance = 1e-10)
})

test_that("the field agrees with mvtnorm's bivariate normal density", {
  skip_if_not_installed("mvtnorm")
  s <- spot(1, -2, 1.3, 0.7, weight = 2.5)
  p <- cbind(runif(50, -2, 4), runif(50, -4, 0))
  sd <- c(s$fwhm_x, s$fwhm_y) / FWHM_PER_SIGMA
  expect_equal(pbr(s, p[, 1], p[, 2]),
               s$weight * mvtnorm::dmvnorm(p, c(s$x, s$y), diag(sd^2)),
               tolerance = 1e-13)
})
