# Conversions of a rendered grid.  z[i, j] is the value at (x[i], y[j]);
# each node is the centre of a pixel, whose edges lie halfway to the
# neighbouring nodes, so an image reaches half a step beyond the outer
# nodes.  Pictures and rasters are stored row by row from the top, so
# their first row is the largest y.

as.data.frame.spot_grid <- function(x, row.names = NULL, optional = FALSE,
                                    ...) {
  nx <- length(x$x)
  ny <- length(x$y)
  data.frame(x = rep.int(x$x, ny), y = rep(x$y, each = nx),
             z = as.vector(x$z), row.names = row.names)
}

as.matrix.spot_grid <- function(x, ...) x$z

as.raster.spot_grid <- function(x, scale = c("linear", "sqrt", "log", "asinh"),
                                zlim = NULL,
                                col = grDevices::hcl.colors(256, "viridis"),
                                na.col = "grey50", softening = NULL, ...) {
  scale <- check_scale(scale)
  if (length(col) == 0L) abort("`col` must hold at least one colour.")
  z <- x$z
  finite <- is.finite(z)
  sc <- display_scale(scale, z, finite, zlim, NULL, softening)
  # The colour of each value as in plot() and image(): the colour of the
  # interval (a, b] it falls in, values beyond the limits the end colours.
  pos <- (sc$forward(z) - sc$flim[1L]) / diff(sc$flim)
  k <- pmin(pmax(ceiling(pos * length(col)), 1), length(col))
  colours <- col[k]
  colours[!finite] <- na.col
  dim(colours) <- dim(z)
  grDevices::as.raster(t(colours)[rev(seq_len(ncol(z))), , drop = FALSE])
}

# The pixel grid of `g` for a format that needs evenly spaced nodes:
# the number of nodes, the step and the outer pixel edges of each axis.
pixel_grid <- function(g, what) {
  axis <- function(v, name) {
    n <- length(v)
    if (n < 2L)
      abort("The grid must have at least two nodes along x and along y to become %s, so that a pixel has a size; along %s it has one.",
            what, name)
    if (!even_axis(v))
      abort("The grid must have evenly spaced nodes to become %s; its %s axis has uneven steps.",
            what, name)
    step <- (v[n] - v[1L]) / (n - 1)
    list(n = n, step = step,
         range = c(v[1L] - 0.5 * step, v[n] + 0.5 * step))
  }
  list(x = axis(g$x, "x"), y = axis(g$y, "y"))
}

# terra: rast() turns an object of a class it does not know into a
# SpatRaster with as(x, "SpatRaster"), so a coercion method makes
# terra::rast(g) work.  One layer named "z", no coordinate reference.
as_spatraster <- function(from) {
  if (!requireNamespace("terra", quietly = TRUE))
    abort("Converting a grid to a SpatRaster needs the terra package.")
  p <- pixel_grid(from, "a SpatRaster")
  r <- terra::rast(nrows = p$y$n, ncols = p$x$n,
                   xmin = p$x$range[1L], xmax = p$x$range[2L],
                   ymin = p$y$range[1L], ymax = p$y$range[2L], crs = "",
                   names = "z")
  # Cell values run along each row from the left, rows from the top.
  terra::values(r) <- as.vector(from$z[, rev(seq_len(p$y$n)), drop = FALSE])
  r
}

methods::setOldClass("spot_grid")
methods::setAs("spot_grid", "SpatRaster", function(from) as_spatraster(from))

# spatstat: as.im() is an S3 generic of spatstat.geom; the method is
# registered when that package is loaded.  An im holds its matrix with
# rows along y and columns along x.
as.im.spot_grid <- function(X, ...) {
  pixel_grid(X, "an im")
  spatstat.geom::im(t(X$z), xcol = X$x, yrow = X$y)
}
