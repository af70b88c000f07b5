s <- spots(c(0, 1), c(0, 1), 1)
px <- c(0, 1, 2)
py <- c(2, 1, 0)
huge <- 1:(2^31)  # a compact sequence: its length is never materialised

bad_input <- list(
  # spots()
  list(quote(spots("a", 0, 1)), "`x` must be a numeric vector, not a character vector"),
  list(quote(spots(0, factor(1), 1)), "`y` must be a numeric vector, not a factor"),
  list(quote(spots(1:3, 0, 1:2)), "`fwhm_x` must have length 1 or 3, not 2"),
  list(quote(spots(0, 0, 1, weight = TRUE)), "`weight` must be a numeric vector, not a logical"),
  # spots that are not a table, or lack a column
  list(quote(spot_sum(1:5, px, py)), "`spots` must be a data frame or list with columns x, y, fwhm_x, fwhm_y, weight, not an integer vector"),
  list(quote(spot_sum(NULL, px, py)), "`spots` must be a data frame or list .*not NULL"),
  list(quote(spot_sum(s[-5], px, py)), "`spots` lacks the column `weight`"),
  list(quote(spot_sum(list(x = 1), px, py)), "lacks the columns `y`, `fwhm_x`, `fwhm_y`, `weight`"),
  list(quote(spot_sum(transform(s, fwhm_y = "1"), px, py)), "Column `fwhm_y` of `spots` must be a numeric vector, not a character vector"),
  list(quote(spot_sum(transform(s, x = factor(x)), px, py)), "Column `x` of `spots` must be a numeric vector, not a factor"),
  list(quote(spot_sum(list(x = 1:2, y = 1, fwhm_x = 1, fwhm_y = 1, weight = 1), px, py)), "columns of `spots` must have one length, not 2, 1, 1, 1, 1"),
  list(quote(spot_grid(as.matrix(s), 1:3, 1:3)), "`spots` must be a data frame or list"),
  # points
  list(quote(spot_sum(s, c("0", "1"), c(0, 1))), "`x` must be a numeric vector, not a character vector"),
  list(quote(spot_sum(s, px, factor(py))), "`y` must be a numeric vector, not a factor"),
  list(quote(spot_sum(s, px, py[-1])), "`x` and `y` must have the same length, not 3 and 2"),
  list(quote(spot_sum(s, px)), "`y` is missing: give `x` and `y` of equal length"),
  list(quote(spot_sum(s, cbind(px, py, px))), "`x` must have two columns when `y` is NULL, not 3"),
  list(quote(spot_sum(s, data.frame(a = px, b = letters[1:3]))), "`x\\[, 2\\]` must be a numeric vector, not a character vector"),
  list(quote(spot_sum(s, list(x = px, y = "a"))), "`x\\$y` must be a numeric vector, not a character vector"),
  list(quote(spot_sum(s, cbind(a = "1", b = "2"))), "`x` must be a numeric vector, not a character matrix"),
  list(quote(spot_add(numeric(3), s, px, py[1:2])), "same length"),
  list(quote(spot_sum(s, huge, huge)), "`x` gives 2147483648 points; at most 2147483647 fit in one call"),
  # values
  list(quote(spot_add(numeric(2), s, px, py)), "`values` must be a numeric vector or array with one value per point \\(3\\), not a double vector of length 2"),
  list(quote(spot_add(c("1", "2", "3"), s, px, py)), "`values` must be .* not a character vector of length 3"),
  list(quote(spot_add(NULL, s, px, py)), "`values` must be .* not NULL"),
  list(quote(spot_add(factor(1:3), s, px, py)), "`values` must be .* not a factor"),
  # grid axes and mode
  list(quote(spot_grid(s, c(1, 3, 2), 1:3)), "`x` must be strictly increasing, but `x\\[2\\]` is 3 and `x\\[3\\]` is 2"),
  list(quote(spot_grid(s, 1:3, c(1, 2, 2))), "`y` must be strictly increasing, but `y\\[2\\]` is 2 and `y\\[3\\]` is 2"),
  list(quote(spot_grid(s, c(1, NA, 3), 1:3)), "`x` must be finite; it holds NA"),
  list(quote(spot_grid(s, 1:3, c(1, Inf))), "`y` must be finite; it holds Inf"),
  list(quote(spot_grid(s, numeric(), 1:3)), "`x` must hold at least one grid coordinate"),
  list(quote(spot_grid(s, letters, 1:3)), "`x` must be a numeric vector, not a character vector"),
  list(quote(spot_grid(s, 1:70000, 1:70000)), "`x` and `y` span 70000 by 70000 = 4900000000 grid nodes; at most 2147483647 fit in one grid"),
  list(quote(spot_grid(s, 1:3, 1:3, exact = NA)), "`exact` must be TRUE or FALSE, not NA"),
  list(quote(spot_grid(s, 1:3, 1:3, exact = "yes")), "`exact` must be TRUE or FALSE, not \"yes\""),
  list(quote(spot_grid(s, 1:3, 1:3, exact = c(TRUE, FALSE))), "`exact` must be TRUE or FALSE, not a logical vector"),
  # tolerance and integration
  list(quote(spot_sum(s, px, py, tol = 1)), "`tol` must be one number in \\[0, 1\\), not 1"),
  list(quote(spot_grid(s, 1:3, 1:3, tol = -1e-9)), "`tol` must be one number in \\[0, 1\\), not -1e-09"),
  list(quote(spot_add(numeric(3), s, px, py, tol = NA_real_)), "`tol` must be .* not NA"),
  list(quote(spot_grid(s, 1:3, 1:3, tol = c(0, 0.1))), "`tol` must be .* not a double vector"),
  list(quote(spot_grid(s, 1:3, 1:3, tol = "0")), "`tol` must be .* not a character vector"),
  list(quote(spot_grid(s, 1:3, 1:3, integrate = NA)), "`integrate` must be TRUE or FALSE, not NA"),
  list(quote(spot_grid(s, 5, 1:3, integrate = TRUE)), "`x` must hold at least two grid coordinates when `integrate = TRUE`"),
  list(quote(spot_grid(s, 1:3, 2, integrate = TRUE)), "`y` must hold at least two grid coordinates when `integrate = TRUE`"),
  # workers
  list(quote(spot_sum(s, px, py, cl = 0)), "`cl` must be NULL, a positive whole number of worker processes, a cluster from the parallel package, or \"future\", not 0"),
  list(quote(spot_sum(s, px, py, cl = 1.5)), "`cl` must be NULL, .* not 1.5"),
  list(quote(spot_sum(s, px, py, cl = NA_real_)), "`cl` must be NULL, .* not NA"),
  list(quote(spot_grid(s, 1:3, 1:3, cl = "localhost")), "`cl` must be NULL, .* not a character vector"),
  list(quote(spot_grid(s, 1:3, 1:3, cl = list(1, 2))), "`cl` must be NULL, .* not a list")
)

test_that("bad input gets an error that names the argument", {
  for (case in bad_input) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})
