# Conversions of a rendered grid.  z[i, j] is the value at (x[i], y[j]);
# each node is the centre of a pixel, whose edges lie halfway to the
# neighbouring nodes, so an image reaches half a step beyond the outer
# nodes.  Pictures and rasters are stored row by row from the top, so
# their first row is the largest y.

as.data.frame.spot_grid <- function(x, row.names = NULL, optional = FALSE,
                                    layers = c("long", "wide"), ...) {
  nx <- length(x$x)
  ny <- length(x$y)
  if (!is_layered(x))
    return(data.frame(x = rep.int(x$x, ny), y = rep(x$y, each = nx),
                      z = as.vector(x$z), row.names = row.names))
  layers <- check_choice(layers, c("long", "wide"), "layers")
  names <- layer_names(x)
  K <- length(names)
  if (layers == "long")
    return(data.frame(x = rep.int(x$x, ny * K),
                      y = rep.int(rep(x$y, each = nx), K),
                      layer = factor(rep(names, each = nx * ny), levels = names),
                      z = as.vector(x$z), row.names = row.names))
  clash <- intersect(names, c("x", "y"))
  if (length(clash))
    abort("`layers = \"wide\"` makes a column of each layer, but the layer %s would clash with the node column of that name; use `layers = \"long\"`.",
          paste0("\"", clash, "\"", collapse = " and "))
  values <- lapply(seq_len(K), function(k) as.vector(x$z[, , k]))
  names(values) <- names
  data.frame(x = rep.int(x$x, ny), y = rep(x$y, each = nx), values,
             row.names = row.names, check.names = FALSE)
}

# A matrix holds one field: a layered grid gives the layer it is asked for.
as.matrix.spot_grid <- function(x, layer = NULL, ...) {
  if (!is_layered(x) && is.null(layer)) return(x$z)
  if (is.null(layer))
    abort("`layer` must pick the layer to make a matrix of: the grid has %d (%s).",
          dim(x$z)[3L], paste0("\"", layer_names(x), "\"", collapse = ", "))
  one_layer(x, pick_layers(x, layer, "layer"))$z
}

as.raster.spot_grid <- function(x, scale = c("linear", "sqrt", "log", "asinh"),
                                zlim = NULL,
                                col = grDevices::hcl.colors(256, "viridis"),
                                na.col = "grey50", softening = NULL,
                                layer = NULL, rgb = NULL, property = NULL,
                                density = NULL, plim = NULL, ...) {
  scale <- check_scale(scale)
  view <- layer_view(x, layer, rgb, property, density)
  colours <- switch(view,
    single = field_colours(x$z, scale, zlim, col, na.col, softening),
    layer = field_colours(one_layer(x, pick_layers(x, layer, "layer"))$z,
                          scale, zlim, col, na.col, softening),
    panels = abort("`x` has %d layers (%s): pick one with `layer`, three with `rgb`, or a `property` and its `density`.",
                   dim(x$z)[3L],
                   paste0("\"", layer_names(x), "\"", collapse = ", ")),
    rgb = rgb_colours(x, rgb, scale, zlim, softening, na.col),
    property = property_colours(x, property, density, scale, zlim, plim,
                                if (missing(col)) PROPERTY_COLOURS() else col,
                                na.col, softening)$colours)
  grDevices::as.raster(t(colours)[rev(seq_len(ncol(colours))), , drop = FALSE])
}

# The colour of each value as in plot() and image(): the colour of the
# interval (a, b] it falls in, values beyond the limits the end colours.
field_colours <- function(z, scale, zlim, col, na.col, softening) {
  if (length(col) == 0L) abort("`col` must hold at least one colour.")
  finite <- is.finite(z)
  sc <- display_scale(scale, z, finite, zlim, NULL, softening)
  pos <- (sc$forward(z) - sc$flim[1L]) / diff(sc$flim)
  k <- pmin(pmax(ceiling(pos * length(col)), 1), length(col))
  colours <- col[k]
  colours[!finite] <- na.col
  dim(colours) <- dim(z)
  colours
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
# terra::rast(g) work.  A layer named "z" for a single field, one layer
# per layer of a layered grid, no coordinate reference.
as_spatraster <- function(from) {
  if (!requireNamespace("terra", quietly = TRUE))
    abort("Converting a grid to a SpatRaster needs the terra package.")
  p <- pixel_grid(from, "a SpatRaster")
  names <- if (is_layered(from)) layer_names(from) else "z"
  r <- terra::rast(nrows = p$y$n, ncols = p$x$n, nlyrs = length(names),
                   xmin = p$x$range[1L], xmax = p$x$range[2L],
                   ymin = p$y$range[1L], ymax = p$y$range[2L], crs = "",
                   names = names)
  # Cell values run along each row from the left, rows from the top; a
  # column per layer.
  rows <- rev(seq_len(p$y$n))
  values <- if (is_layered(from)) from$z[, rows, , drop = FALSE]
            else from$z[, rows, drop = FALSE]
  dim(values) <- c(p$x$n * p$y$n, length(names))
  terra::values(r) <- values
  r
}

methods::setOldClass("spot_grid")
methods::setAs("spot_grid", "SpatRaster", function(from) as_spatraster(from))

# spatstat: as.im() is an S3 generic of spatstat.geom; the method is
# registered when that package is loaded.  An im holds its matrix with
# rows along y and columns along x.  A layered grid gives a named list of
# images, as spatstat's own as.im() does for a data frame of several
# value columns, unless `layer` picks one.
as.im.spot_grid <- function(X, layer = NULL, ...) {
  pixel_grid(X, "an im")
  if (!is_layered(X) && is.null(layer))
    return(spatstat.geom::im(t(X$z), xcol = X$x, yrow = X$y))
  if (!is.null(layer)) {
    z <- one_layer(X, pick_layers(X, layer, "layer"))$z
    return(spatstat.geom::im(t(z), xcol = X$x, yrow = X$y))
  }
  images <- lapply(seq_along(layer_names(X)), function(k)
    spatstat.geom::im(t(X$z[, , k]), xcol = X$x, yrow = X$y))
  names(images) <- layer_names(X)
  spatstat.geom::as.imlist(images)
}

check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || !x %in% choices)
    abort("`%s` must be one of %s, not %s.", arg,
          paste0("\"", choices, "\"", collapse = ", "),
          if (is.character(x) && length(x) == 1L) deparse(x) else describe(x))
  x
}
