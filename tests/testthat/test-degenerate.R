test_that("spots that spoil every value get one warning naming them", {
  ok <- list(x = 0, y = 0, fwhm_x = 1, fwhm_y = 2, weight = 3)
  cases <- list(
    list(x = NaN), list(y = NA), list(fwhm_x = NaN), list(fwhm_y = NA),
    list(weight = NaN), list(fwhm_x = 0), list(fwhm_y = -0),
    list(weight = Inf), list(weight = -Inf),
    list(fwhm_x = Inf, weight = Inf)
  )
  for (case in cases) {
    s <- modifyList(ok, case)
    s <- lapply(s, function(v) c(1, v, 2))
    expect_warning(rows <- warn_degenerate(s),
                   "^1 spot is degenerate \\(row 2 of `spots`\\): a NaN value, a zero width or an infinite weight makes every value NaN or infinite\\.$",
                   label = deparse(case))
    expect_identical(rows, 2L)
  }
})

test_that("an infinite width is named as a spot of height zero", {
  s <- as.list(spots(1:3, 0, c(1, Inf, 1), c(1, 1, -Inf)))
  expect_warning(warn_degenerate(s),
                 "^2 spots are degenerate \\(rows 2 and 3 of `spots`\\): an infinite width gives a spot of height zero\\.$")
  s$weight[1] <- NaN
  expect_warning(warn_degenerate(s),
                 "rows 1, 2 and 3 of `spots`\\): a NaN value, a zero width or an infinite weight makes every value NaN or infinite, and an infinite width gives a spot of height zero")
})

test_that("many degenerate spots are counted and the first five rows named", {
  s <- as.list(spots(1:2000, 0, 1, weight = rep(c(1, NaN), 1000)))
  expect_warning(warn_degenerate(s),
                 "^1000 spots are degenerate \\(rows 2, 4, 6, 8, 10, \\.\\.\\. of `spots`\\)")
})

test_that("a negative width is named as flipping the spot's sign", {
  s <- as.list(spots(1:4, 0, c(1, -2, 1, -1), c(1, 1, -3, -1)))
  expect_warning(rows <- warn_degenerate(s),
                 "^3 spots are degenerate \\(rows 2, 3 and 4 of `spots`\\): a negative width flips the sign of the spot \\(negative widths on both axes flip it back\\)\\.$")
  expect_identical(rows, 2:4)
  # One warning for every kind at once; -Inf stays a spot of height zero.
  s <- as.list(spots(1:3, 0, c(-1, -Inf, 0), 1))
  expect_warning(warn_degenerate(s),
                 "\\(rows 1, 2 and 3 of `spots`\\): a NaN value.*, and an infinite width gives a spot of height zero, and a negative width flips")
})

test_that("far, negative-weight, tiny and huge spots are no cause for a warning", {
  s <- as.list(spots(x = c(1e300, -Inf, 0, 0, 0), y = c(0, 0, Inf, 0, 0),
                     fwhm_x = c(1, 1, 1, 2, 1e-300), fwhm_y = c(1, 1, 1, 1, 1e300),
                     weight = c(1, 1, 1, -1e308, 0)))
  expect_no_warning(rows <- warn_degenerate(s))
  expect_identical(rows, integer())
  expect_no_warning(warn_degenerate(as.list(spots(numeric(), 0, 1))))
})

test_that("each function warns once and still returns what the arithmetic gives", {
  s <- spots(x = c(0, 5), y = 0, fwhm_x = c(1, 0))
  calls <- list(
    quote(spot_sum(s, c(0, 100), c(0, 100))),
    quote(spot_add(c(1, 2), s, c(0, 100), c(0, 100))),
    quote(spot_grid(s, 0:3, 0:2)),
    quote(spot_grid(s, 0:3, 0:2, integrate = TRUE))
  )
  for (call in calls) {
    warnings <- character()
    out <- withCallingHandlers(eval(call), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1L)
    expect_match(warnings, "1 spot is degenerate (row 2 of `spots`)", fixed = TRUE)
    z <- if (inherits(out, "spot_grid")) out$z else out
    expect_true(all(is.nan(z)), label = deparse(call))
  }
  far <- spots(x = c(0, 1e6), y = 0, fwhm_x = 1)
  expect_no_warning(spot_grid(far, 0:3, 0:2))
  expect_no_warning(spot_sum(far, 0, 0))
})
