s <- spots(x = c(0, 1.5), y = c(0, 0.5), fwhm_x = c(1, 2), weight = c(1, -2))
px <- c(0, 1, 2, 30)
py <- c(0, 0.5, 1, 30)

test_that("spot_add() adds each spot in row order with DVK_add_spot", {
  values <- c(5, -1, 0.25, 1e-300)
  expected <- add_spot(lapply(s, `[`, 2), px, py,
                       add_spot(lapply(s, `[`, 1), px, py, values))
  expect_bitwise(spot_add(values, s, px, py), expected)
  expect_bitwise(spot_add(numeric(4), s, px, py), spot_sum(s, px, py))
  expect_bitwise(spot_add(spot_add(values, s[1, ], px, py), s[2, ], px, py),
                 expected)
})

test_that("spot_add() leaves the caller's vector alone", {
  values <- c(1, 2, 3, 4)
  copy <- values
  out <- spot_add(values, s, cbind(px, py))
  expect_identical(values, copy)
  expect_false(identical(out, values))
  ints <- 1:4
  expect_identical(spot_add(ints, s[0, ], px, py), c(1, 2, 3, 4))
  expect_identical(ints, 1:4)
})
