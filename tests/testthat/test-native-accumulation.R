test_that("DVK_add_spot adds onto what result holds", {
  s <- spot(0.5, -1, 1.2, 0.8, weight = 2)
  px <- c(0, 0.5, 2, -1)
  py <- c(-1, 0, 1, -2)
  once <- add_spot(s, px, py, numeric(4))
  expect_bitwise(add_spot(s, px, py, once), once + once)
  expect_bitwise(add_spot(s, px, py, rep(5, 4)), once + 5)
})

test_that("DVK_PBR starts from +0 whatever result held", {
  held <- c(7, NaN, -Inf)
  expect_bitwise(pbr(spot()[0], c(1, 2, 3), c(1, 2, 3), result = held), c(0, 0, 0))
  s <- list(x = c(0, 1), y = c(0, 1), fwhm_x = c(1, 2), fwhm_y = c(1, 2),
            weight = c(1, -1))
  expect_bitwise(pbr(s, c(0, 1, 3), c(0, 1, 3), result = held),
                 ref_pbr(s, c(0, 1, 3), c(0, 1, 3)))
})

test_that("counts of zero or less write nothing", {
  held <- c(1.5, -2, NaN)
  s <- spot()
  for (n in c(0L, -1L, -.Machine$integer.max)) {
    expect_bitwise(pbr(s, 1:3, 1:3, result = held, n_points = n), held)
    expect_bitwise(add_spot(s, 1:3, 1:3, held, n_points = n), held)
    # A non-positive spot count still clears the points.
    expect_bitwise(pbr(s, 1:3, 1:3, result = held, n_spots = n), c(0, 0, 0))
  }
})

test_that("counts smaller than the arrays touch only the leading values", {
  held <- c(9, 9, 9, 9)
  s <- list(x = c(0, 100), y = c(0, 100), fwhm_x = c(1, 1), fwhm_y = c(1, 1),
            weight = c(1, 1))
  r <- pbr(s, c(0, 0, 100, 100), c(0, 0, 100, 100), result = held,
           n_spots = 1L, n_points = 2L)
  expect_bitwise(r, c(ref_pbr(lapply(s, `[`, 1), c(0, 0), c(0, 0)), 9, 9))
})
