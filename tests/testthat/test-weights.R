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
