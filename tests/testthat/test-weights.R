test_that("weights come as a matrix, as column names or through by", {
  s0 <- spots(1:4, 0, 2, weight = c(1, 2, 3, 4))
  s0$z <- c(10, 20, 30, 40)
  s0$band <- c(-1, 0, 1, 2)
  s <- as_spot_columns(s0)
  m <- as_weight_layers(s, s0, weights = cbind(a = 1, b = s0$z))$weight
  expect_identical(m, cbind(a = c(1, 1, 1, 1), b = s0$z))
  named <- as_weight_layers(s, s0, weights = c("z", "band"))$weight
  expect_identical(named, cbind(z = s0$z, band = s0$band))
  unnamed <- as_weight_layers(s, s0, weights = matrix(1:8, 4))$weight
  expect_identical(colnames(unnamed), c("layer1", "layer2"))
  expect_type(unnamed, "double")
  by <- as_weight_layers(s, s0, by = factor(c("u", "v", "u", "w"), levels = c("w", "v", "u")))$weight
  expect_identical(by, cbind(w = c(0, 0, 0, 4), v = c(0, 2, 0, 0), u = c(1, 0, 3, 0)))
  expect_identical(as_weight_layers(s, s0), s)
})

test_that("bad weights and by are refused, naming the argument", {
  s0 <- spots(1:3, 0, 2)
  s0$label <- letters[1:3]
  s <- as_spot_columns(s0)
  cases <- list(
    list(list(weights = matrix(1, 2, 2)), "`weights` must have one row per spot \\(3\\), not 2"),
    list(list(weights = "nope"), "`weights` names `nope`, which `spots` lacks"),
    list(list(weights = "label"), "Column `label` of `spots`, named in `weights`, must be a numeric vector"),
    list(list(weights = list(1, 2)), "`weights` must be a numeric matrix with one row per spot"),
    list(list(weights = matrix(1, 3, 2, dimnames = list(NULL, c("a", "a")))), "`weights` must have unique names, none empty"),
    list(list(weights = matrix(1, 3, 0)), "`weights` must have at least one column"),
    list(list(by = c("a", NA, "b")), "`by` must not be NA; spot 2 has no layer"),
    list(list(by = 1:2), "`by` must have one value per spot \\(3\\), not 2"),
    list(list(by = list(1, 2, 3)), "`by` must be a factor"),
    list(list(weights = matrix(1, 3, 1), by = 1:3), "Give `weights` or `by`, not both")
  )
  for (case in cases)
    expect_error(do.call(as_weight_layers, c(list(s, s0), case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
})

test_that("a bad weight in any layer names the spot as degenerate", {
  s <- as_spot_columns(spots(1:3, 0, 2))
  s$weight <- cbind(a = c(1, 1, 1), b = c(1, NA, 1), c = c(Inf, 1, 1))
  expect_warning(rows <- warn_degenerate(s), "rows 1 and 2 of `spots`")
  expect_identical(rows, 1:2)
})

test_that("each layer is the call with its weights alone, in every mode", {
  set.seed(19)
  s <- spots(runif(150, -5, 45), runif(150, -5, 35), runif(150, 0.8, 9),
             runif(150, 0.8, 9), runif(150, 0.2, 2))
  s$depth <- runif(150, -1, 1)
  w <- cbind(density = s$weight, depth = s$weight * s$depth, zero = 0)
  x <- c(0, 1.5, 2, 4:40)
  y <- 0:30
  modes <- list(exact = list(exact = TRUE, tol = 0), exact_tol = list(exact = TRUE, tol = 1e-9),
                fast = list(exact = FALSE, tol = 0), default = list(),
                cells = list(integrate = TRUE, tol = 0), cells_tol = list(integrate = TRUE))
  for (name in names(modes)) for (cl in list(NULL, 2L)) {
    call <- function(...) do.call(spot_grid, c(list(..., cl = cl), modes[[name]]))
    g <- call(s, x, y, weights = w)
    expect_identical(dimnames(g$z), list(NULL, NULL, colnames(w)))
    for (k in colnames(w))
      expect_bitwise(as.vector(g$z[, , k]),
                     as.vector(call(transform(s, weight = w[, k]), x, y)$z))
  }
  g <- spot_grid(s, x, y, weights = w)
  expect_identical(attr(g, "total_weight"), colSums(w))
  p <- cbind(x = runif(500, 0, 40), y = runif(500, 0, 30))
  for (tol in c(0, 1e-9)) for (cl in list(NULL, 2L)) {
    v <- spot_sum(s, p, weights = w, tol = tol, cl = cl)
    expect_identical(dimnames(v), list(NULL, colnames(w)))
    for (k in colnames(w))
      expect_bitwise(v[, k], spot_sum(transform(s, weight = w[, k]), p, tol = tol))
    start <- matrix(c(-0, 0, NA, 1), 500, 3)
    a <- spot_add(start, s, p, weights = w, tol = tol, cl = cl)
    for (k in 1:3)
      expect_bitwise(a[, k], spot_add(start[, k], transform(s, weight = w[, k]), p, tol = tol))
  }
})

test_that("by gives the layers of the matching weights matrix", {
  s <- spots(c(3, 9, 15, 21), 5, 3, weight = c(1, 2, 3, 4))
  f <- factor(c("b", "a", "b", "c"))
  w <- cbind(a = c(0, 2, 0, 0), b = c(1, 0, 3, 0), c = c(0, 0, 0, 4))
  expect_identical(spot_grid(s, 0:24, 0:10, by = f), spot_grid(s, 0:24, 0:10, weights = w))
  expect_identical(spot_sum(s, 0:24, rep(5, 25), by = f),
                   spot_sum(s, 0:24, rep(5, 25), weights = w))
})

test_that("layers need values and sources that can hold them", {
  s <- spots(1:3, 0, 2)
  expect_error(spot_add(numeric(4), s, 1:4, 1:4, weights = cbind(a = 1:3, b = 1)),
               "`values` must be a numeric matrix of one row per point and one column per layer \\(4 by 2\\)")
  g <- spot_grid(s, 0:4, 0:2)
  expect_error(spot_add(g, s, weights = cbind(a = 1:3)), "a grid keeps the layers it was made with")
  expect_error(spot_grid(function() NULL, 0:4, 0:2, by = 1:3), "a chunked source gives one weight per spot")
})
