# Several layers of weights in one native pass: each layer holds, bit for
# bit, what a call with that layer's weights alone gives.

points_call <- function(s, px, py, values = NULL, tol = 0)
  .Call("DVK_points_call", s, px, py, values, tol, NULL, PACKAGE = "Dorvik")

with_weights <- function(s, w) {
  s[[5]] <- w
  s
}

# The bits of every layer against the single-weight call with its column.
expect_layers_bitwise <- function(s, w, call_layer, call_all, label) {
  all <- call_all(with_weights(s, w))
  k <- ncol(w)
  expect_identical(dim(all)[length(dim(all))], k, label = label)
  per_layer <- length(all) / k
  for (l in seq_len(k)) {
    one <- call_layer(with_weights(s, w[, l]), l)
    got <- all[(l - 1) * per_layer + seq_len(per_layer)]
    expect_identical(writeBin(got, raw()), writeBin(as.vector(one), raw()),
                     label = sprintf("%s, layer %d of %d", label, l, k))
  }
}

set.seed(23)
# Weights of both signs, zeros of both signs, and whole layers that are
# negative or -0 (so that a -0 passed in must stay), beside one that holds
# an NA and an Inf.
layer_weights <- function(m, k) {
  w <- matrix(rnorm(m * k), m, k)
  w[sample.int(m, max(1, m %/% 7)), 1] <- 0
  w[sample.int(m, max(1, m %/% 7)), 1] <- -0
  if (k >= 3) {
    w[, 2] <- -abs(w[, 2])
    w[, 3] <- -0
  }
  if (k >= 4) w[c(1, m), 4] <- c(NA, Inf)
  if (k >= 5) w[, 5] <- 0
  w
}

spot_cols <- function(m, extent, widths = c(1, 3))
  list(runif(m, 0, extent), runif(m, 0, extent), runif(m, widths[1], widths[2]),
       runif(m, widths[1], widths[2]), rep(1, m))

start_values <- function(n, k) {
  v <- matrix(rnorm(n * k), n, k)
  v[sample.int(n * k, n * k %/% 3)] <- -0
  v[sample.int(n * k, n * k %/% 5)] <- 0
  v[sample.int(n * k, 5)] <- NA
  v[sample.int(n * k, 5)] <- NaN
  v
}

test_that("each layer of the points is the single-weight call's, bit for bit", {
  few <- spot_cols(12, 30)
  n_few <- 500
  few_px <- runif(n_few, 0, 30)
  few_py <- runif(n_few, 0, 30)
  # ~2000 spots on 1e5 points: the index takes the chunk.
  many <- spot_cols(2000, 1000)
  n_many <- 1e5
  many_px <- runif(n_many, 0, 1000)
  many_py <- runif(n_many, 0, 1000)
  indexed <- .C("DVK_add_spots_indexed", 2000L, many[[1]], many[[2]], many[[3]],
                many[[4]], rep(1, 2000), as.integer(n_many), many_px, many_py, 0,
                integer(4 * n_many), double(4 * n_many), result = double(n_many),
                chunks = 0L, as.integer(4 * n_many), as.integer(4 * n_many),
                PACKAGE = "Dorvik")$chunks
  expect_identical(indexed, 1L)
  # An NA passed in at a point no window reaches comes out as the plain
  # loop leaves it, quieted, so that no layer's bits depend on whether its
  # call took the index.
  v <- rep(c(NA, 1), length.out = n_many)
  plain <- .C("DVK_add_spots_tol", 2000L, many[[1]], many[[2]], many[[3]], many[[4]],
              rep(1, 2000), as.integer(n_many), many_px, many_py, 1e-9,
              result = v, NAOK = TRUE, PACKAGE = "Dorvik")$result
  expect_identical(writeBin(points_call(many, many_px, many_py, v, 1e-9), raw()),
                   writeBin(plain, raw()))
  sets <- list(few = list(s = few, px = few_px, py = few_py),
               many = list(s = many, px = many_px, py = many_py))
  cases <- expand.grid(set = names(sets), k = c(1L, 3L, 8L), tol = c(0, 1e-9),
                       values = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    set <- sets[[cases$set[r]]]
    k <- cases$k[r]
    tol <- cases$tol[r]
    n <- length(set$px)
    w <- layer_weights(length(set$s[[1]]), k)
    v <- if (cases$values[r]) start_values(n, k)
    expect_layers_bitwise(
      set$s, w,
      function(s, l) points_call(s, set$px, set$py, if (!is.null(v)) v[, l], tol),
      function(s) points_call(s, set$px, set$py, v, tol),
      label = paste(cases$set[r], "k", k, "tol", tol, "values", cases$values[r]))
  }
})

test_that("a one-column weight matrix gives an n by 1 matrix, a vector a vector", {
  s <- spot_cols(5, 10)
  px <- runif(20, 0, 10)
  py <- runif(20, 0, 10)
  w <- matrix(rnorm(5), 5, 1)
  v <- rnorm(20)
  one <- points_call(with_weights(s, w), px, py, v)
  expect_identical(dim(one), c(20L, 1L))
  expect_identical(as.vector(one), points_call(with_weights(s, w[, 1]), px, py, v))
  expect_identical(one, points_call(with_weights(s, w), px, py, matrix(v)))
  expect_null(dim(points_call(with_weights(s, w[, 1]), px, py)))
  # No spots, or no points: the values as they were, in their shape.
  none <- lapply(1:5, function(i) numeric(0))
  expect_identical(points_call(with_weights(none, matrix(0, 0, 3)), px, py),
                   matrix(0, 20, 3))
  expect_identical(points_call(with_weights(s, matrix(1, 5, 2)), numeric(0), numeric(0)),
                   matrix(0, 0, 2))
})

test_that("weights and values of the wrong shape are refused", {
  s <- spot_cols(4, 10)
  px <- runif(6)
  py <- runif(6)
  w <- matrix(1, 4, 3)
  expect_error(points_call(with_weights(s, matrix(1, 3, 3)), px, py), "one row per spot")
  expect_error(points_call(with_weights(s, matrix(1, 4, 0)), px, py), "at least one column")
  expect_error(points_call(with_weights(s, array(1, c(4, 3, 1))), px, py), "not an array")
  expect_error(points_call(with_weights(s, matrix(1L, 4, 3)), px, py), "double vector or matrix")
  expect_error(points_call(with_weights(s, w), px, py, double(6)), "one column per layer")
  expect_error(points_call(with_weights(s, w), px, py, matrix(0, 6, 2)), "one column per layer")
  expect_error(points_call(with_weights(s, w), px, py, matrix(0, 3, 6)), "one column per layer")
  expect_error(points_call(with_weights(s, w), px, py, matrix(0L, 6, 3)), "one column per layer")
})

grid_call <- function(s, gx, gy, cols, mode, tol, values = NULL)
  .Call("DVK_grid_call", s, gx, gy, as.integer(cols), as.integer(mode), tol, NULL,
        values, PACKAGE = "Dorvik")

test_that("each layer of a grid is the single-weight grid's, bit for bit", {
  # Narrow spots and wide ones (the tiles), on uneven axes.
  s <- spot_cols(160, 60)
  wide <- sample.int(160, 12)
  s[[3]][wide] <- runif(12, 15, 30)
  s[[4]][wide] <- runif(12, 15, 30)
  gx <- sort(c(runif(70, -5, 65), 0, 60))
  gy <- cumsum(runif(53, 0.4, 1.9)) - 5
  cases <- expand.grid(mode = 0:2, tol = c(0, 1e-9, 1e-12), k = c(1L, 3L, 8L),
                       cols = c("all", "left", "middle"), stringsAsFactors = FALSE)
  ranges <- list(all = c(0, 53), left = c(0, 9), middle = c(17, 40))
  for (r in seq_len(nrow(cases))) {
    cols <- ranges[[cases$cols[r]]]
    w <- layer_weights(160, cases$k[r])
    expect_layers_bitwise(
      s, w,
      function(s, l) grid_call(s, gx, gy, cols, cases$mode[r], cases$tol[r]),
      function(s) grid_call(s, gx, gy, cols, cases$mode[r], cases$tol[r]),
      label = paste("mode", cases$mode[r], "tol", cases$tol[r], "k", cases$k[r],
                    "cols", cases$cols[r]))
  }
  one <- grid_call(with_weights(s, matrix(s[[5]])), gx, gy, c(0, 53), 1, 0)
  expect_identical(dim(one), c(72L, 53L, 1L))
  expect_identical(dim(grid_call(s, gx, gy, c(0, 53), 1, 0)), c(72L, 53L))
})

test_that("each layer of a grid of narrow spots is the single-weight grid's, bit for bit", {
  # No spot is wide enough for the tiles, so a fresh grid is set to +0 as
  # the spots reach it, and they fill several panels, leaving nodes that
  # none reaches.  Spot 2 spans every row, too much for one panel of eight
  # layers; spot 3 reaches no node.
  s <- spot_cols(600, 500, c(1, 3.5))
  s[[2]] <- s[[2]] * 0.32
  s[[1]][2:3] <- c(250, -40)
  s[[3]][2] <- 2000
  s[[4]][2] <- 3
  gx <- as.double(0:599)
  gy <- cumsum(runif(160, 0.8, 1.2)) - 2
  cases <- expand.grid(mode = 0:2, k = c(3L, 8L), cols = c("all", "middle"),
                       values = c(FALSE, TRUE), stringsAsFactors = FALSE)
  ranges <- list(all = c(0, 160), middle = c(37, 121))
  for (r in seq_len(nrow(cases))) {
    cols <- ranges[[cases$cols[r]]]
    k <- cases$k[r]
    v <- if (cases$values[r]) start_values(600 * diff(cols), k)
    expect_layers_bitwise(
      s, layer_weights(600, k),
      function(s, l) grid_call(s, gx, gy, cols, cases$mode[r], 1e-9, if (!is.null(v)) v[, l]),
      function(s) grid_call(s, gx, gy, cols, cases$mode[r], 1e-9, v),
      label = paste("narrow, mode", cases$mode[r], "k", k, "cols", cases$cols[r],
                    "values", cases$values[r]))
  }
})
