# NA or NaN: each path gives the value R's own expressions give, payload
# included, wherever the result is missing.

na_kind <- function(v) ifelse(is.nan(v), "NaN", ifelse(is.na(v), "NA", "number"))

test_that("where NaNs meet, every path keeps the payload R's arithmetic keeps", {
  weights <- list(c(Inf, NA), c(NA, Inf), c(NaN, NA), c(NA, NaN), c(-Inf, NA),
                  c(Inf, -Inf, NA), c(NA, 1, Inf))
  x <- c(0, 0.5, 3, 40, 100)
  for (w in weights) {
    s <- spots(0, 0, 1, weight = w)
    l <- as.list(s)
    # Five copies of each node: the kernel's blocks of four and its tail.
    px <- rep(x, each = 5)
    py <- rep(0, length(px))
    expected <- ref_pbr(l, px, py)
    label <- paste(format(w), collapse = " ")
    got <- suppressWarnings(spot_sum(s, cbind(px, py), tol = 0))
    expect_identical(na_kind(got), na_kind(expected), label = label)
    g <- suppressWarnings(spot_grid(s, x, c(-1, 0), exact = TRUE, tol = 0))$z[, 2]
    expect_identical(na_kind(g), na_kind(ref_pbr(l, x, rep(0, 5))), label = label)
    for (mode in list(list(exact = FALSE), list(integrate = TRUE))) {
      z <- suppressWarnings(do.call(spot_grid, c(list(s, x, c(-1, 0), tol = 0), mode)))$z[, 2]
      missing <- is.na(z)
      expect_identical(na_kind(z)[missing], na_kind(ref_pbr(l, x, rep(0, 5)))[missing],
                       label = paste(label, names(mode)))
    }
  }
})

test_that("a missing value, a NaN point and a NaN spot meet as in R", {
  s <- spots(c(0, 1), 0, 1, weight = c(1, NaN))
  l <- as.list(s)
  px <- c(NA, NaN, 0, 200, NA, 0, 0)
  py <- c(0, 0, NA, 0, NaN, 0, 0)
  values <- c(NaN, NA, NA, NA, NaN, NA, NaN)
  expected <- ref_add_spot(lapply(l, `[`, 2), px, py,
                           ref_add_spot(lapply(l, `[`, 1), px, py, values))
  got <- suppressWarnings(spot_add(values, s, cbind(px, py)))
  expect_identical(na_kind(got), na_kind(expected))
})
