test_that("widths may be given as standard deviations", {
  s <- spots(x = 1:2, y = 0, sigma_x = c(1, 2), sigma_y = 3, weight = 4)
  expect_identical(s, spots(x = 1:2, y = 0, fwhm_x = c(1, 2) * 2.3548200450309493,
                            fwhm_y = 3 * 2.3548200450309493, weight = 4))
  expect_identical(spots(0, 0, sigma_x = 2)$fwhm_y, 2 * 2.3548200450309493)
  # A spot of sigma 1 has the standard normal's height.
  expect_equal(spot_sum(spots(0, 0, sigma_x = 1), 0, 0), 1 / (2 * pi))
})

test_that("widths come either as FWHM or as sigma", {
  expect_error(spots(0, 0, 1, sigma_x = 1), "as `fwhm_x` and `fwhm_y` or as `sigma_x` and `sigma_y`, not both")
  expect_error(spots(0, 0, fwhm_y = 1, sigma_x = 1), "not both")
  expect_error(spots(0, 0, 1, sigma_y = 1), "`sigma_y` needs `sigma_x`")
  expect_error(spots(0, 0), "`fwhm_x` is missing")
  expect_error(spots(0, 0, sigma_x = "1"), "`sigma_x` must be a numeric vector, not a character vector")
  expect_error(spots(1:3, 0, sigma_x = 1, sigma_y = 1:2), "`sigma_y` must have length 1 or 3, not 2")
})
