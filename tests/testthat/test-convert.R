# One narrow spot off the centre of a grid with different steps and node
# counts along x and y: it lights the node (x[7], y[2]) and no other.
gx <- seq(0, 12, by = 1.5)
gy <- seq(-1, 2, by = 0.5)
g <- spot_grid(spots(gx[7], gy[2], 0.3, weight = 2), gx, gy, exact = TRUE, tol = 0)
peak <- max(g$z)
# On unevenly spaced axes, the node (x[3], y[4]).
uneven <- spot_grid(spots(3, 5, 0.2), c(0, 1, 3, 7, 8), c(0, 2, 3, 5, 9, 10),
                     exact = TRUE, tol = 0)

test_that("as.data.frame() has a row per node, x varying fastest", {
  d <- as.data.frame(g)
  expect_identical(names(d), c("x", "y", "z"))
  expect_identical(nrow(d), length(gx) * length(gy))
  expect_identical(d$x[1:9], gx)
  expect_identical(unique(d$y), gy)
  expect_identical(d$z, as.vector(g$z))
  expect_identical(unlist(d[which.max(d$z), c("x", "y")]), c(x = 9, y = -0.5))
  u <- as.data.frame(uneven)
  expect_identical(unlist(u[which.max(u$z), c("x", "y")]), c(x = 3, y = 5))
  expect_identical(as.matrix(g), g$z)
})

test_that("as.raster() is the right way up: its first row is the largest y", {
  cases <- list(list(g, c(6L, 7L)), list(uneven, c(3L, 3L)))
  for (case in cases) {
    r <- as.raster(case[[1]], col = c("black", "white"))
    expect_s3_class(r, "raster")
    expect_identical(dim(r), rev(dim(case[[1]]$z)))
    expect_identical(which(as.matrix(r) == "white", arr.ind = TRUE),
                     matrix(case[[2]], 1, dimnames = list(NULL, c("row", "col"))))
  }
})

test_that("as.raster() colours values as plot() does", {
  f <- spot_grid(spots(0, 0, 1), 1:3, 1:2)
  f$z[] <- c(-5, 0.5, 2, 20, NaN, 2000)
  cols <- c("red", "yellow", "white")
  cases <- list(
    list(list(), c("red", "red", "red", "red", "grey50", "white")),
    list(list(scale = "log", zlim = c(1, 1000)),
         c("red", "red", "red", "yellow", "grey50", "white")),
    list(list(zlim = c(0, 3), na.col = "blue"),
         c("red", "red", "yellow", "white", "blue", "white"))
  )
  for (case in cases) {
    r <- do.call(as.raster, c(list(f, col = cols), case[[1]]))
    expect_identical(as.vector(t(as.matrix(r)[2:1, ])), case[[2]],
                     label = deparse(case[[1]]))
  }
  expect_error(as.raster(f, scale = "cube"), "`scale` must be one of")
})

test_that("rast() makes a SpatRaster whose pixels are centred on the nodes", {
  skip_if_not_installed("terra")
  r <- terra::rast(g)
  expect_s4_class(r, "SpatRaster")
  expect_equal(dim(r), c(length(gy), length(gx), 1))
  expect_equal(as.vector(terra::ext(r)), c(xmin = -0.75, xmax = 12.75, ymin = -1.25, ymax = 2.25))
  expect_equal(terra::res(r), c(1.5, 0.5))
  expect_equal(terra::xFromCol(r), gx)
  expect_equal(terra::yFromRow(r), rev(gy))
  # The spot is in the pixel that holds its centre: row 6 from the top.
  expect_identical(terra::rowColFromCell(r, which.max(terra::values(r))), cbind(6, 7))
  expect_equal(terra::extract(r, cbind(9.6, -0.3))$z, peak)
  # Back to the nodes.
  back <- terra::as.data.frame(r, xy = TRUE)
  back <- back[order(back$y, back$x), ]
  expect_equal(unname(as.matrix(back)), unname(as.matrix(as.data.frame(g))))
  expect_identical(terra::as.matrix(r, wide = TRUE), t(g$z)[length(gy):1, ])
})

test_that("as.im() makes a spatstat image with the nodes as pixel centres", {
  skip_if_not_installed("spatstat.geom")
  im <- spatstat.geom::as.im(g)
  expect_s3_class(im, "im")
  expect_equal(im$xrange, c(-0.75, 12.75))
  expect_equal(im$yrange, c(-1.25, 2.25))
  expect_equal(im$xcol, gx)
  expect_equal(im$yrow, gy)
  expect_identical(im$v, t(g$z))
  expect_equal(im[list(x = 9.6, y = -0.3)], peak)
  back <- as.data.frame(im)
  back <- back[order(back$y, back$x), ]
  expect_equal(unname(as.matrix(back)), unname(as.matrix(as.data.frame(g))))
})

test_that("only evenly spaced grids of two nodes or more become rasters", {
  skip_if_not_installed("terra")
  skip_if_not_installed("spatstat.geom")
  line <- spot_grid(spots(0, 0, 1), 1:4, 2)
  expect_error(terra::rast(uneven),
               "The grid must have evenly spaced nodes to become a SpatRaster; its x axis has uneven steps")
  expect_error(spatstat.geom::as.im(uneven), "evenly spaced nodes to become an im")
  expect_error(terra::rast(line),
               "at least two nodes along x and along y to become a SpatRaster, so that a pixel has a size; along y it has one")
  expect_error(spatstat.geom::as.im(line), "along y it has one")
  # Steps that differ by rounding only are even.
  fine <- spot_grid(spots(0.5, 0.5, 0.1), seq(0, 1, by = 0.1), seq(0, 1, length.out = 7))
  expect_equal(terra::res(terra::rast(fine)), c(0.1, 1 / 6))
})

# Two layers over the grid of `g`: the spot, and a layer of node numbers.
numbered <- g
numbered$z[] <- seq_along(g$z)
layered <- stack_layers(list(spot = g, n = numbered))

test_that("as.data.frame() of a layered grid is long by default, wide on request", {
  long <- as.data.frame(layered)
  expect_identical(names(long), c("x", "y", "layer", "z"))
  expect_identical(levels(long$layer), c("spot", "n"))
  expect_identical(long[long$layer == "n", c("x", "y", "z")],
                   as.data.frame(numbered), ignore_attr = TRUE)
  expect_identical(long$z[long$layer == "spot"], as.vector(g$z))
  wide <- as.data.frame(layered, layers = "wide")
  expect_identical(wide, data.frame(x = as.data.frame(g)$x, y = as.data.frame(g)$y,
                                    spot = as.vector(g$z), n = as.vector(numbered$z)))
  # A single field is as it was, whatever `layers` says.
  expect_identical(as.data.frame(g, layers = "wide"), as.data.frame(g))
  expect_error(as.data.frame(layered, layers = "tall"),
               "`layers` must be one of \"long\", \"wide\", not \"tall\"")
  clash <- stack_layers(list(x = g, n = numbered))
  expect_error(as.data.frame(clash, layers = "wide"), "the layer \"x\" would clash")
})

test_that("as.matrix() of a layered grid gives the layer that `layer` picks", {
  expect_identical(as.matrix(layered, layer = "n"), numbered$z)
  expect_identical(as.matrix(layered, layer = 1), g$z)
  expect_error(as.matrix(layered), "`layer` must pick the layer to make a matrix of: the grid has 2 \\(\"spot\", \"n\"\\)")
  expect_error(as.matrix(layered, layer = "z"), "`layer` must give the name of a layer")
  expect_error(as.matrix(g, layer = 1), "`layer` picks layers of a layered grid")
  expect_identical(as.matrix(as.raster(layered, layer = "spot")), as.matrix(as.raster(g)))
})

test_that("a layered grid becomes a SpatRaster of its layers and a named list of images", {
  skip_if_not_installed("terra")
  skip_if_not_installed("spatstat.geom")
  r <- terra::rast(layered)
  expect_equal(terra::nlyr(r), 2)
  expect_identical(names(r), c("spot", "n"))
  expect_equal(as.vector(terra::ext(r)), as.vector(terra::ext(terra::rast(g))))
  expect_identical(terra::as.matrix(r[["n"]], wide = TRUE), t(numbered$z)[length(gy):1, ])
  expect_equal(terra::extract(r, cbind(9.6, -0.3))$spot, peak)
  ims <- spatstat.geom::as.im(layered)
  expect_s3_class(ims, "imlist")
  expect_identical(names(ims), c("spot", "n"))
  expect_identical(ims$n$v, t(numbered$z))
  expect_identical(ims$spot, spatstat.geom::as.im(g))
  expect_identical(spatstat.geom::as.im(layered, layer = "n"), ims$n)
})
