# Three layers over a small grid: two spots, one of weight 2 and one of
# weight -1 in "b", and a hand-made layer "c".
lx <- 0:4
ly <- 0:2
la <- spot_grid(spots(1, 1, 1), lx, ly, exact = TRUE, tol = 0)
lb <- spot_grid(spots(c(1, 3), 1, 1, weight = c(2, -1)), lx, ly, exact = TRUE, tol = 0)
lc <- la
lc$z[] <- seq_along(lc$z)
lg <- stack_layers(list(a = la, b = lb, c = lc))


test_that("a layered grid has the structure that spot_grid(weights = ) gives", {
  expect_identical(dim(lg$z), c(5L, 3L, 3L))
  expect_identical(dimnames(lg$z), list(NULL, NULL, c("a", "b", "c")))
  expect_identical(lg$z[, , "b"], lb$z)
  expect_identical(attr(lg, "total_weight"), c(a = 1, b = 1, c = 1))
  expect_error(stack_layers(list(la, lb)), "`grids` must have unique names")
  expect_error(stack_layers(list(a = la, b = spot_grid(spots(1, 1, 1), 0:3, ly))),
               "`grids` must share their nodes")
})

test_that("print() names the layers and gives each its range and integral", {
  out <- capture.output(res <- print(lg))
  expect_identical(res, lg)
  expect_match(out[1], "5 x 3 nodes, 3 layers from 1 spot, exact mode", fixed = TRUE)
  expect_match(out[4], "layers a, b, c; per layer the values and the integral over the pixels")
  for (k in 1:3) {
    z <- lg$z[, , k]
    expect_match(out[4 + k], sprintf("^    %s: values on \\[%s, %s\\], integral %s, total weight 1$",
                                      letters[k], format(min(z), digits = 4),
                                      format(max(z), digits = 4),
                                      format(grid_integral(one_layer(lg, k)), digits = 4)))
  }
  # Per-layer figures come out as for the whole layer, non-finite values
  # counted.
  h <- lg
  h$z[2, 3, 2] <- NaN
  s <- layer_summaries(h)
  expect_identical(unlist(s[[2]][c("min", "max", "finite")]),
                   c(min = min(lb$z[-12]), max = max(lb$z[-12]), finite = 14))
  expect_equal(layer_summaries(lg)[[3]]$integral, sum(lc$z))
})

test_that("plot() draws a panel per layer and puts the layout back", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  par(mfrow = c(1, 1))
  d <- drawn(plot(lg))
  titles <- vapply(calls_named(d, "C_title"), function(e) e$args[[1]], character(1))
  expect_identical(titles, c("a", "b", "c"))
  expect_length(calls_named(d, "C_raster"), 3L)
  plot(lg)
  expect_identical(par("mfrow"), c(1L, 1L))
  expect_error(plot(lg, add = TRUE), "`add = TRUE` needs a single picture")
})

test_that("plot(layer = ) draws that layer as a grid of its own", {
  for (layer in list("b", 2L)) {
    expect_identical(drawn(plot(lg, layer = layer, scale = "sqrt")),
                     drawn(plot(lb, scale = "sqrt", main = "b")))
  }
  pdf(NULL)
  on.exit(dev.off())
  plot(lg, layer = "c")
  expect_equal(par("usr"), c(-0.5, 4.5, -0.5, 2.5))
})

test_that("an rgb composite scales each layer to its own limits", {
  # Default limits run from the smallest value or zero to the largest.
  scaled <- function(z, v) (v - min(z, 0)) / (max(z) - min(z, 0))
  r <- as.matrix(as.raster(lg, rgb = c("c", "a", "b")))
  expect_identical(dim(r), c(3L, 5L))
  top_left <- grDevices::col2rgb(r[1, 1])  # (x[1], y[3]), node 11
  expect_equal(as.vector(top_left),
               round(255 * c(11 / 15, scaled(la$z, la$z[1, 3]),
                             scaled(lb$z, lb$z[1, 3]))))
  # The spot of negative weight is the lowest value of "b": no blue.
  expect_identical(grDevices::col2rgb(r[2, 4])[3], 0L)
  # The same colours on the plot, and a function of the array may colour it.
  d <- drawn(plot(lg, rgb = c("c", "a", "b"), useRaster = TRUE))
  expect_identical(as.vector(as.matrix(calls_named(d, "C_raster")[[1]]$args[[1]])),
                   as.vector(as.matrix(r)))
  grey_c <- function(z) grDevices::grey(z[, , "c"] / 15)
  expect_identical(as.vector(t(as.matrix(as.raster(lg, rgb = grey_c)))[, 3:1]),
                   grDevices::grey(1:15 / 15))
  # Limits per layer, and non-finite values in na.col.
  h <- lg
  h$z[1, 3, 1] <- NA
  r <- as.matrix(as.raster(h, rgb = 1:3, zlim = list(c(0, 2), NULL, c(0, 4)),
                           na.col = "pink"))
  expect_identical(r[1, 1], "pink")
  expect_equal(grDevices::col2rgb(r[3, 4])[c(1, 3)],
               round(255 * c(la$z[4, 1] / 2, 4 / 4)))
  expect_equal(grDevices::col2rgb(r[2, 2])[c(1, 3)],
               round(255 * c(la$z[2, 2] / 2, 1)))  # beyond the limit: full
})

test_that("colour by property: the hue from the local mean, the brightness from the density", {
  # Density 0, 1, 2, 4 and a property whose mean is 0, 0.5 or 1.
  f <- spot_grid(spots(0, 0, 1), 1:2, 1:2)
  dens <- f
  dens$z[] <- c(0, 1, 2, 4)
  prop <- f
  prop$z[] <- c(0, 0, 1, 4)
  h <- stack_layers(list(n = dens, z_sum = prop))
  cols <- c("#FF0000", "#00FF00", "#0000FF")
  r <- as.matrix(as.raster(h, property = "z_sum", density = "n", col = cols))
  # nodes (1, 1), (2, 1), (1, 2), (2, 2); the raster's first row is y = 2
  got <- c(r[2, 1], r[2, 2], r[1, 1], r[1, 2])
  expect_identical(got, c("#000000", "#400000", "#008000", "#0000FF"))
  expect_identical(as.matrix(as.raster(h, property = "z_sum", density = "n",
                                       col = cols, scale = "sqrt"))[2, 2],
                   grDevices::rgb(0.5, 0, 0))
  expect_identical(as.matrix(as.raster(h, property = "z_sum", density = "n",
                                       col = cols, plim = c(0, 2)))[1, 2],
                   "#00FF00")
  # On the plot: two keys, labelled with the layers' names.
  d <- drawn(plot(h, property = "z_sum", density = "n", col = cols))
  expect_length(calls_named(d, "C_rect"), 4L)
  texts <- vapply(calls_named(d, "C_mtext"), function(e) e$args[[1]], character(1))
  expect_identical(texts, c("z_sum", "n"))
})

test_that("bad layer arguments get an error that names them", {
  pdf(NULL)
  on.exit(dev.off())
  bad <- list(
    list(list(layer = "d"), "`layer` must give the name of a layer \\(\"a\", \"b\", \"c\"\\) or its index from 1 to 3, but the grid has no layer \"d\""),
    list(list(layer = 4), "`layer` must give the name of a layer .* not 4"),
    list(list(layer = c("a", "b")), "`layer` must give one layer, not 2"),
    list(list(rgb = c("a", "b")), "`rgb` must give three layers, for red, green and blue, not 2"),
    list(list(rgb = c("a", "b", "x")), "`rgb` must give names of layers .* no layer \"x\""),
    list(list(rgb = function(z) 1), "`rgb`, a function, must return one colour per node \\(15\\), not a double vector"),
    list(list(rgb = 1:3, zlim = list(NULL)), "`zlim` must be one pair of limits for all three layers"),
    list(list(property = "b"), "`property` needs `density`"),
    list(list(density = "a"), "`density` goes with `property`"),
    list(list(property = "a", density = "a"), "`property` and `density` must be two different layers"),
    list(list(property = "b", density = "a", plim = 1), "`plim` must be two finite increasing numbers"),
    list(list(layer = 1, rgb = 1:3), "Give one of `layer`, `rgb` and `property`, not `layer` and `rgb`")
  )
  for (case in bad) {
    expect_error(do.call(plot, c(list(lg), case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
    expect_error(do.call(as.raster, c(list(lg), case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
  }
  expect_error(plot(la, layer = 1), "`layer` picks layers of a layered grid, but this grid has a single field")
  expect_error(as.raster(la, rgb = 1:3), "`rgb` picks layers of a layered grid")
  expect_error(as.raster(lg), "`x` has 3 layers \\(\"a\", \"b\", \"c\"\\): pick one with `layer`")
})
