s <- spots(x = c(0, 1.5, -2), y = c(0, 0.5, 1), fwhm_x = c(1, 2, 0.5),
           fwhm_y = c(1.5, 1, 0.7), weight = c(1, -2, 0.5))

test_that("spot_sum() is DVK_PBR", {
  set.seed(1)
  px <- runif(300, -4, 4)
  py <- runif(300, -4, 4)
  expect_bitwise(spot_sum(s, px, py), pbr(s, px, py))
  expect_bitwise(spot_sum(s, px, py), ref_pbr(s, px, py))
})

test_that("points may be given in any of base R's forms", {
  px <- c(0, 1, -1, 2)
  py <- c(0, 0.5, 1, -1)
  ref <- pbr(s, px, py)
  forms <- list(matrix = cbind(px, py), data_frame = data.frame(a = px, b = py),
                list = list(y = py, x = px), named_df = data.frame(y = py, x = px, z = 0),
                integer = cbind(as.integer(px), as.integer(py)))
  for (name in names(forms)) {
    expected <- if (name == "integer") pbr(s, trunc(px), trunc(py)) else ref
    expect_identical(spot_sum(s, forms[[name]]), expected, label = name)
  }
})

test_that("empty inputs give empty or zero answers", {
  expect_identical(spot_sum(s, numeric(), numeric()), double())
  expect_identical(spot_sum(s[0, ], c(1, 2), c(3, 4)), c(0, 0))
  expect_identical(spot_sum(s, matrix(numeric(), 0, 2)), double())
})

test_that("non-finite values flow through as IEEE arithmetic says", {
  r <- spot_sum(s, c(NA, NaN, Inf, 0), c(0, 0, 0, NA))
  expect_true(all(is.na(r[c(1, 2, 4)])))
  expect_identical(r[3], 0)
  bad <- s
  bad$fwhm_x[2] <- 0
  expect_true(all(is.nan(suppressWarnings(spot_sum(bad, c(0, 10), c(0, 10))))))
})
