# What IEEE arithmetic makes of degenerate and non-finite input.

px <- c(0, 0.3, -2, 40)
py <- c(0, -0.1, 1, 40)

test_that("a zero width on either axis makes every result NaN", {
  for (w in list(c(0, 1), c(1, 0), c(0, 0), c(-0, 1)))
    expect_true(all(is.nan(pbr(spot(fwhm_x = w[1], fwhm_y = w[2]), px, py))))
})

test_that("a negative width on one axis flips the sign, on both it does not", {
  pos <- pbr(spot(0.1, 0.2, 1.5, 2.5, 3), px, py)
  nz <- pos != 0
  expect_bitwise(pbr(spot(0.1, 0.2, -1.5, 2.5, 3), px, py)[nz], -pos[nz])
  expect_bitwise(pbr(spot(0.1, 0.2, 1.5, -2.5, 3), px, py)[nz], -pos[nz])
  expect_bitwise(pbr(spot(0.1, 0.2, -1.5, -2.5, 3), px, py), pos)
})

test_that("a NaN point spoils only its own result", {
  for (bad in c(NaN, NA)) {
    qx <- replace(px, 2, bad)
    r <- pbr(spot(), qx, py)
    expect_true(is.na(r[2]))
    expect_bitwise(r[-2], pbr(spot(), px, py)[-2])
  }
})

test_that("a NaN in any spot value spoils every result", {
  for (field in c("x", "y", "fwhm_x", "fwhm_y", "weight")) {
    s <- spot(fwhm_x = 2)
    s[[field]] <- NaN
    expect_true(all(is.na(pbr(s, px, py))), label = field)
  }
})

test_that("far points get an exact +0", {
  r <- pbr(spot(weight = -1), c(1e3, -1e6, 0, 1e300), c(0, 0, 50, 1e300))
  expect_bitwise(r, c(0, 0, 0, 0))
})

test_that("infinite values follow IEEE rules", {
  # An infinitely wide spot has zero height everywhere it is finite.
  expect_bitwise(pbr(spot(fwhm_x = Inf), px, py), c(0, 0, 0, 0))
  # Infinite weight: Inf near the spot, 0 * Inf = NaN where exp underflows.
  r <- pbr(spot(weight = Inf), c(0, 1e3), c(0, 0))
  expect_identical(r[1], Inf)
  expect_true(is.nan(r[2]))
  # An infinite point coordinate makes the distance infinite.
  expect_bitwise(pbr(spot(), c(Inf, -Inf), c(0, 0)), c(0, 0))
})
