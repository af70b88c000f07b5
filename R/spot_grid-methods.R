print.spot_grid <- function(x, digits = getOption("digits") - 3L, ...) {
  z <- x$z
  fmt <- function(v) format(v, digits = digits)
  axis_line <- function(v, name) {
    n <- length(v)
    step <- if (n < 2L) ""
            else if (even_axis(v)) paste0(", step ", fmt((v[n] - v[1L]) / (n - 1)))
            else ", uneven steps"
    sprintf("  %s: %d nodes on [%s, %s]%s\n", name, length(v), fmt(v[1L]),
            fmt(v[length(v)]), step)
  }
  n_spots <- attr(x, "n_spots")
  integrated <- isTRUE(attr(x, "integrate"))
  mode <- if (integrated) "cell means (integrate = TRUE)"
          else if (isFALSE(attr(x, "exact"))) "fast mode" else "exact mode"
  tol <- attr(x, "tol")
  layered <- is_layered(x)
  cat(sprintf("<spot_grid> %d x %d nodes%s%s, %s%s\n", length(x$x), length(x$y),
              if (!layered) ""
              else sprintf(", %d layer%s", dim(z)[3L],
                           if (dim(z)[3L] == 1L) "" else "s"),
              if (is.null(n_spots)) ""
              else sprintf(" from %.0f spot%s", n_spots,
                           if (n_spots == 1) "" else "s"),
              mode,
              if (is.null(tol) || tol == 0) "" else paste0(", tol ", fmt(tol))))
  cat(axis_line(x$x, "x"), axis_line(x$y, "y"), sep = "")
  if (layered) {
    print_layers(x, fmt)
    return(invisible(x))
  }
  v <- value_summary(z)
  cat(sprintf("  z: values on [%s, %s]%s\n",
              if (v$finite > 0) fmt(v$min) else "NA",
              if (v$finite > 0) fmt(v$max) else "NA",
              if (v$finite == length(z)) "" else
                sprintf(", %.0f non-finite", length(z) - v$finite)))
  total <- attr(x, "total_weight")
  single <- c(x = length(x$x), y = length(x$y)) < 2L
  cat(sprintf("  integral over the pixels (values times pixel areas): %s%s\n",
              if (any(single))
                sprintf("none, one node along %s", names(single)[single][1L])
              else fmt(grid_integral(x)),
              if (is.null(total)) "" else
                sprintf(", total spot weight %s", fmt(total))))
  invisible(x)
}

# Per layer of a layered grid, a line of its values, its integral over the
# pixels and its total weight.
print_layers <- function(x, fmt) {
  single <- c(x = length(x$x), y = length(x$y)) < 2L
  names <- layer_names(x)
  total <- attr(x, "total_weight")
  cat(sprintf("  layers %s; per layer the values and %s:\n",
              paste(names, collapse = ", "),
              if (any(single))
                sprintf("no integral (one node along %s)", names(single)[single][1L])
              else "the integral over the pixels (values times pixel areas)"))
  label <- format(paste0(names, ":"))
  n <- length(x$x) * length(x$y)
  sums <- layer_summaries(x)
  for (k in seq_along(names)) {
    v <- sums[[k]]
    cat(sprintf("    %s values on [%s, %s]%s%s%s\n", label[k],
                if (v$finite > 0) fmt(v$min) else "NA",
                if (v$finite > 0) fmt(v$max) else "NA",
                if (v$finite == n) "" else
                  sprintf(", %.0f non-finite", n - v$finite),
                if (any(single)) "" else paste0(", integral ", fmt(v$integral)),
                if (is.null(total)) "" else
                  paste0(", total weight ", fmt(total[[k]]))))
  }
}

# The smallest and largest finite values of z and how many are finite,
# read where z lies.
value_summary <- function(z) {
  v <- native_field_summary(z, nrow(z), ncol(z))
  list(min = v[1L, "min"], max = v[1L, "max"], finite = v[1L, "finite"])
}

# The integral of z over the pixels of the grid, the sum of each value
# times the area of its pixel, as terra and spatstat hold the grid: the
# pixels reach halfway to the neighbouring nodes and half a step beyond
# the outer nodes.  For cell means (integrate = TRUE) it is the integral
# of the field over that extent.  Only vectors along the axes are made.
grid_integral <- function(g) {
  native_field_summary(g$z, length(g$x), length(g$y), diff(cell_edges(g$x, 0)),
                       diff(cell_edges(g$y, 0)))[[1L, "integral"]]
}

plot.spot_grid <- function(x, scale = c("linear", "sqrt", "log", "asinh"),
                           zlim = NULL,
                           col = grDevices::hcl.colors(256, "viridis"),
                           breaks = NULL, na.col = "grey50", contours = FALSE,
                           key = NULL, softening = NULL, xlab = "x",
                           ylab = "y", main = NULL, asp = 1,
                           useRaster = NULL, log = "", layer = NULL,
                           rgb = NULL, property = NULL, density = NULL,
                           plim = NULL, ...) {
  # `log = TRUE` asks for the log scale; a string gives log axes, as in
  # image().
  if (is.logical(log) && length(log) == 1L && !is.na(log)) {
    if (log) {
      if (!missing(scale) && !identical(scale, "log"))
        abort("`log = TRUE` asks for the log scale, but `scale` is %s.",
              deparse(scale))
      scale <- "log"
    }
    log <- ""
  } else if (!is.character(log) || length(log) != 1L || is.na(log)) {
    abort("`log` must be TRUE or FALSE for the log scale, or a string of axes as in image(), not %s.",
          describe(log))
  }
  scale <- check_scale(scale)
  check_contours(contours)
  check_asp(asp)
  if (!is.null(useRaster)) check_flag(useRaster, "useRaster")
  if (!is.null(key)) check_flag(key, "key")
  view <- layer_view(x, layer, rgb, property, density)
  if (view == "single") {
    plot_field(x, scale, zlim, col, breaks, na.col, contours, key, softening,
               xlab, ylab, main, asp, useRaster, log, ...)
  } else if (view == "layer") {
    k <- pick_layers(x, layer, "layer")
    plot_field(one_layer(x, k), scale, zlim, col, breaks, na.col, contours,
               key, softening, xlab, ylab,
               if (is.null(main)) layer_names(x)[k] else main, asp,
               useRaster, log, ...)
  } else if (view == "panels") {
    if (isTRUE(list(...)$add))
      abort("`add = TRUE` needs a single picture of a layered grid: pick one with `layer`, `rgb` or `property`.")
    names <- layer_names(x)
    edges <- grid_edges(x)
    ratio <- abs(diff(range(edges$x))) /
      (if (is.finite(asp)) asp else 1) / abs(diff(range(edges$y)))
    # The layout is put back afterwards, as plot.ts() does with its
    # panels, so that the next plot fills the device again.
    old <- graphics::par(mfrow = panel_layout(length(names), ratio))
    on.exit(graphics::par(old))
    for (k in seq_along(names))
      plot_field(one_layer(x, k), scale, zlim, col, breaks, na.col, contours,
                 key, softening, xlab, ylab,
                 if (is.null(main)) names[k] else main, asp, useRaster, log,
                 ...)
  } else if (view == "rgb") {
    colours <- rgb_colours(x, rgb, scale, zlim, softening, na.col)
    plot_colours(x, colours, NULL, xlab, ylab, main, asp, useRaster, log, ...)
  } else {
    hues <- if (missing(col)) PROPERTY_COLOURS() else col
    pc <- property_colours(x, property, density, scale, zlim, plim, hues,
                           na.col, softening)
    if (is.null(key)) key <- !isTRUE(list(...)$add)
    draw_key <- if (key) list(
      need = function() key_lines(pc$hue) + key_lines(pc$brightness),
      draw = function() {
        colour_key(pc$hue, hues, title = pc$names[1L])
        colour_key(pc$brightness, BRIGHTNESS_COLOURS,
                   offset = key_lines(pc$hue),
                   title = if (scale == "linear") pc$names[2L]
                           else paste0(pc$names[2L], ", ", scale))
      })
    plot_colours(x, pc$colours, draw_key, xlab, ylab, main, asp, useRaster,
                 log, ...)
  }
  invisible(x)
}

# One field, a single-layer grid or one layer of a layered grid.
plot_field <- function(x, scale, zlim, col, breaks, na.col, contours, key,
                       softening, xlab, ylab, main, asp, useRaster, log, ...) {
  z <- x$z
  finite <- is.finite(z)
  sc <- display_scale(scale, z, finite, zlim, breaks, softening)
  if (!is.null(breaks) && length(breaks) != length(col) + 1L)
    abort("`breaks` must have one more value than `col` has colours (%.0f), not %.0f.",
          as.double(length(col)) + 1, as.double(length(breaks)))
  if (length(col) == 0L)
    abort("`col` must hold at least one colour.")
  dots <- list(...)
  add <- isTRUE(dots$add)
  if (is.null(key)) key <- !add
  if (sc$empty) {
    warn("The log scale shows positive values, but every value of the grid is %s; the image is drawn empty, without a colour key.",
         non_positive_kinds(z, finite))
    key <- FALSE
  }
  edges <- grid_edges(x)
  useRaster <- choose_raster(edges, useRaster, log)
  # Values beyond the limits take the end colours; non-finite ones na.col.
  shown <- if (sc$empty) array(NA_real_, dim(z))
           else pmin(pmax(sc$forward(z), sc$flim[1L]), sc$flim[2L])
  shown[!finite] <- NA
  fit <- open_frame(edges, if (key) key_lines(sc) else 0, asp, log, dots)
  if (!add) on.exit(leave_region(fit$found))
  args <- list(edges$x, edges$y, shown, zlim = sc$flim, col = col,
               xlab = xlab, ylab = ylab, main = main,
               asp = if (fit$fit) NA else asp, useRaster = useRaster, log = log)
  if (!is.null(breaks)) args$breaks <- sc$fbreaks
  do.call(graphics::image, c(args, dots))
  if (!all(finite))
    graphics::image(edges$x, edges$y, ifelse(finite, NA_real_, 1),
                    col = na.col, add = TRUE, useRaster = useRaster)
  # Contours need two nodes along each axis and a finite value to trace.
  if (!isFALSE(contours) && all(dim(z) >= 2L) && !all(is.na(shown)))
    graphics::contour(x$x, x$y, shown, add = TRUE,
                      nlevels = if (isTRUE(contours)) 8L else contours,
                      col = "white", drawlabels = FALSE, lwd = 0.6)
  if (key) colour_key(sc, col)
  invisible(x)
}

# A picture already in colours, one per node, drawn as plot_field() draws
# a field, with the key that `key` draws, if any.
plot_colours <- function(x, colours, key, xlab, ylab, main, asp, useRaster,
                         log, ...) {
  dots <- list(...)
  add <- isTRUE(dots$add)
  edges <- grid_edges(x)
  useRaster <- choose_raster(edges, useRaster, log)
  fit <- open_frame(edges, if (is.null(key)) 0 else key$need(), asp, log, dots)
  if (!add) on.exit(leave_region(fit$found))
  # image() colours a value by the interval it falls in: give each colour
  # the interval around its index.
  palette <- unique(as.vector(colours))
  index <- match(colours, palette)
  dim(index) <- dim(colours)
  args <- list(edges$x, edges$y, index, col = palette,
               breaks = seq(0.5, length(palette) + 0.5),
               xlab = xlab, ylab = ylab, main = main,
               asp = if (fit$fit) NA else asp, useRaster = useRaster, log = log)
  do.call(graphics::image, c(args, dots))
  if (!is.null(key)) key$draw()
  invisible(x)
}

choose_raster <- function(edges, useRaster, log) {
  raster_ok <- even_axis(edges$x, RASTER_TOL) && even_axis(edges$y, RASTER_TOL)
  if (is.null(useRaster))
    return(!nzchar(log) && raster_ok && raster_device())
  if (useRaster && !raster_ok)
    abort("`useRaster = TRUE` needs evenly spaced axes, to within the rounding that image() allows; pass `useRaster = FALSE` for this grid.")
  useRaster
}

# Starts the picture, unless it is added to one: room in the right margin
# for a key `need` lines wide, and a fixed aspect ratio shrinking the plot
# region to the image rather than widening the user coordinates past it,
# so that the frame and the axes end where the data do.
open_frame <- function(edges, need, asp, log, dots) {
  add <- isTRUE(dots$add)
  fit <- !add && is.finite(asp) && !nzchar(log)
  if (add) return(list(fit = fit, found = NULL))
  restore_left_region()
  found <- graphics::par("mar")
  graphics::plot.new()
  if (need > 0) {
    mar <- graphics::par("mar")
    if (mar[4L] < need) graphics::par(mar = c(mar[1:3], need))
  }
  if (fit) {
    xlim <- if (is.null(dots$xlim)) range(edges$x) else dots$xlim
    ylim <- if (is.null(dots$ylim)) range(edges$y) else dots$ylim
    graphics::par(plt = fit_region(abs(diff(xlim)), abs(diff(ylim)), asp))
  }
  graphics::par(new = TRUE)
  list(fit = fit, found = found)
}

# image() draws a bitmap only where all.equal() finds the steps between
# the pixel edges equal, a test far stricter than EVEN_TOL: axes that
# rounding alone makes uneven by more (those far from zero) are drawn
# cell by cell.  Half of all.equal()'s tolerance, as even_axis() measures
# each step from the mean step rather than the mean difference from the
# first.
RASTER_TOL <- 0.5 * sqrt(.Machine$double.eps)

# plot() leaves the image's plot region in par(), narrowed for the key and
# the aspect ratio, so that what is added lands on the image.  The next
# plot() on the same device, as in the next panel of par(mfrow = ), starts
# from the margins that the last one found rather than from the region it
# left, which would shrink panel after panel.
left_regions <- new.env(parent = emptyenv())

leave_region <- function(found) {
  assign(as.character(grDevices::dev.cur()),
         list(plt = graphics::par("plt"), mar = found), envir = left_regions)
}

restore_left_region <- function() {
  left <- left_regions[[as.character(grDevices::dev.cur())]]
  if (!is.null(left) && isTRUE(all.equal(graphics::par("plt"), left$plt)))
    graphics::par(mar = left$mar)
}

raster_device <- function() {
  identical(grDevices::dev.capabilities("rasterImage")$rasterImage, "yes")
}

# The largest part of the plot region that holds data ranges of width xr
# by height yr at aspect ratio asp, centred in it.
fit_region <- function(xr, yr, asp) {
  plt <- graphics::par("plt")
  pin <- graphics::par("pin")
  s <- min(pin[1L] / xr, pin[2L] / (asp * yr))
  w <- s * xr / pin[1L] * (plt[2L] - plt[1L])
  h <- s * asp * yr / pin[2L] * (plt[4L] - plt[3L])
  cx <- (plt[1L] + plt[2L]) / 2
  cy <- (plt[3L] + plt[4L]) / 2
  c(cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2)
}

check_contours <- function(contours) {
  ok <- isTRUE(contours) || isFALSE(contours) ||
    (is_plain_numeric(contours) && length(contours) == 1L &&
       is.finite(contours) && contours >= 1 && contours == round(contours))
  if (!ok)
    abort("`contours` must be TRUE, FALSE or a whole number of levels, not %s.",
          if (length(contours) == 1L) deparse(contours) else describe(contours))
  invisible(contours)
}

check_asp <- function(asp) {
  ok <- length(asp) == 1L && (identical(asp, NA) ||
    (is_plain_numeric(asp) && (is.na(asp) || (is.finite(asp) && asp > 0))))
  if (!ok)
    abort("`asp` must be one positive number, or NA for none, not %s.",
          if (length(asp) == 1L) deparse(asp) else describe(asp))
  invisible(asp)
}
