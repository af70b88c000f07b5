print.spot_grid <- function(x, digits = getOption("digits") - 3L, ...) {
  z <- x$z
  fmt <- function(v) format(v, digits = digits)
  axis_line <- function(v, name) {
    step <- if (length(v) > 1L) {
      d <- diff(v)
      if (diff(range(d)) <= 1e-9 * max(abs(d))) paste0(", step ", fmt(d[1L]))
      else ", uneven steps"
    } else ""
    sprintf("  %s: %d nodes on [%s, %s]%s\n", name, length(v), fmt(v[1L]),
            fmt(v[length(v)]), step)
  }
  n_spots <- attr(x, "n_spots")
  integrated <- isTRUE(attr(x, "integrate"))
  mode <- if (integrated) "cell means (integrate = TRUE)"
          else if (isFALSE(attr(x, "exact"))) "fast mode" else "exact mode"
  tol <- attr(x, "tol")
  cat(sprintf("<spot_grid> %d x %d nodes%s, %s%s\n", nrow(z), ncol(z),
              if (is.null(n_spots)) ""
              else sprintf(" from %.0f spot%s", n_spots,
                           if (n_spots == 1) "" else "s"),
              mode,
              if (is.null(tol) || tol == 0) "" else paste0(", tol ", fmt(tol))))
  cat(axis_line(x$x, "x"), axis_line(x$y, "y"), sep = "")
  v <- value_summary(z)
  cat(sprintf("  z: values on [%s, %s]%s\n",
              if (v$finite > 0) fmt(v$min) else "NA",
              if (v$finite > 0) fmt(v$max) else "NA",
              if (v$finite == length(z)) "" else
                sprintf(", %.0f non-finite", length(z) - v$finite)))
  total <- attr(x, "total_weight")
  cat(sprintf("  %s: %s%s\n",
              if (integrated) "integral over the cells"
              else "integral over the grid (trapezoid rule)",
              fmt(grid_integral(x, cells = integrated)),
              if (is.null(total)) "" else
                sprintf(", total spot weight %s", fmt(total))))
  invisible(x)
}

# The smallest and largest finite values of z and how many are finite,
# without a copy of z: min(), max(), anyNA() and colSums() read it in
# place.  Only NA and NaN amid finite values cost a pass over the columns
# that hold them, and only infinite values amid finite ones a pass over
# the grid in blocks of columns.
value_summary <- function(z, block = 65536L) {
  lo <- min(z, Inf, na.rm = TRUE)
  hi <- max(z, -Inf, na.rm = TRUE)
  if (is.finite(lo) && is.finite(hi)) {
    if (!anyNA(z)) return(list(min = lo, max = hi, finite = length(z)))
    missing <- 0
    for (j in which(is.na(colSums(z)))) missing <- missing + sum(is.na(z[, j]))
    return(list(min = lo, max = hi, finite = length(z) - missing))
  }
  if (lo == Inf && hi == -Inf)  # nothing but NA and NaN
    return(list(min = NA_real_, max = NA_real_, finite = 0))
  lo <- Inf
  hi <- -Inf
  finite <- 0
  step <- max(1L, block %/% nrow(z))
  for (j in seq(1L, ncol(z), by = step)) {
    b <- z[, j:min(ncol(z), j + step - 1L)]
    ok <- is.finite(b)
    n_ok <- sum(ok)
    if (n_ok == 0) next
    finite <- finite + n_ok
    if (n_ok < length(b)) b <- b[ok]
    lo <- min(lo, b)
    hi <- max(hi, b)
  }
  list(min = lo, max = hi, finite = finite)
}

# The integral of z over the grid: by the trapezoid rule between the nodes
# (zero along an axis with a single node), or for cell means, the sum of
# each value times the area of its cell.
grid_integral <- function(g, cells = FALSE) {
  trapezoid <- function(v) {
    n <- length(v)
    if (n < 2L) return(0)
    d <- diff(v)
    c(d, 0) / 2 + c(0, d) / 2
  }
  weights <- if (cells) function(v) diff(cell_edges(v)) else trapezoid
  sum(weights(g$x) * (g$z %*% weights(g$y)))
}

# The edges of the cells around the nodes of an axis: halfway between
# neighbouring nodes, and beyond the outer nodes by half the neighbouring
# step.  An axis of a single node has no step of its own; `step` stands in.
cell_edges <- function(v, step = NA_real_) {
  n <- length(v)
  if (n < 2L) return(v + c(-0.5, 0.5) * step)
  c(v[1L] - 0.5 * (v[2L] - v[1L]), 0.5 * v[-n] + 0.5 * v[-1L],
    v[n] + 0.5 * (v[n] - v[n - 1L]))
}

plot.spot_grid <- function(x, scale = c("linear", "sqrt", "log", "asinh"),
                           zlim = NULL,
                           col = grDevices::hcl.colors(64, "viridis"),
                           breaks = NULL, na.col = "grey50", contours = FALSE,
                           key = NULL, softening = NULL, xlab = "x",
                           ylab = "y", main = NULL, asp = 1,
                           useRaster = NULL, log = "", ...) {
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
  check_flag(key, "key")
  if (is.null(useRaster))
    useRaster <- !nzchar(log) && even_axes(x) && raster_device()
  # Values beyond the limits take the end colours; non-finite ones na.col.
  shown <- pmin(pmax(sc$forward(z), sc$flim[1L]), sc$flim[2L])
  shown[!finite] <- NA
  if (key && !add) {
    old <- graphics::par(mar = pmax(graphics::par("mar"), c(4.5, 4.5, 3, 6)))
    on.exit(restore_margins(old))
  }
  args <- list(x$x, x$y, shown, zlim = sc$flim, col = col, xlab = xlab,
               ylab = ylab, main = main, asp = asp, useRaster = useRaster,
               log = log)
  if (!is.null(breaks)) args$breaks <- sc$fbreaks
  do.call(graphics::image, c(args, dots))
  if (!all(finite))
    graphics::image(x$x, x$y, ifelse(finite, NA_real_, 1), col = na.col,
                    add = TRUE, useRaster = useRaster)
  if (isTRUE(contours) || is.numeric(contours))
    graphics::contour(x$x, x$y, shown, add = TRUE,
                      nlevels = if (is.numeric(contours)) contours[1L] else 8L,
                      col = "white", drawlabels = FALSE, lwd = 0.6)
  if (key) colour_key(x, sc, col)
  invisible(x)
}

SCALES <- c("linear", "sqrt", "log", "asinh")

check_scale <- function(scale) {
  if (identical(scale, SCALES)) return("linear")
  if (!is.character(scale) || length(scale) != 1L || !scale %in% SCALES)
    abort("`scale` must be one of %s, not %s.",
          paste0("\"", SCALES, "\"", collapse = ", "),
          if (is.character(scale) && length(scale) == 1L) deparse(scale)
          else describe(scale))
  scale
}

# A display scale: the map from the field's values to the colour axis and
# the limits on both.  Under the log scale the default lower
# limit is the smallest positive value, but at most LOG_DECADES decades
# below the largest; values at or below zero then take the lowest colour.
LOG_DECADES <- 8

display_scale <- function(scale, z, finite, zlim, breaks, softening) {
  if (!is.null(breaks)) {
    if (!is_plain_numeric(breaks) || length(breaks) < 2L ||
        anyNA(breaks) || is.unsorted(breaks, strictly = TRUE))
      abort("`breaks` must be an increasing numeric vector, not %s.",
            describe(breaks))
    zlim <- range(breaks)
  }
  if (!is.null(zlim)) {
    if (!is_plain_numeric(zlim) || length(zlim) != 2L ||
        !all(is.finite(zlim)) || zlim[1L] >= zlim[2L])
      abort("`zlim` must be two finite increasing numbers, not %s.",
            if (is_plain_numeric(zlim) && length(zlim) == 2L)
              paste(format(zlim), collapse = " and ")
            else describe(zlim))
    if (scale == "log" && zlim[1L] <= 0)
      abort("`zlim` must be positive under the log scale, not %s and %s.",
            format(zlim[1L]), format(zlim[2L]))
  }
  values <- if (all(finite)) z else z[finite]
  if (scale == "log") {
    positive <- values[values > 0]
    if (is.null(zlim)) {
      if (length(positive)) {
        hi <- max(positive)
        zlim <- c(max(min(positive), hi / 10^LOG_DECADES), hi)
      } else zlim <- c(1, 1)
      if (zlim[1L] == zlim[2L]) zlim <- zlim * c(0.1, 10)
    }
    forward <- function(v) log10(pmax(v, 0))  # -Inf at and below zero
  } else {
    if (is.null(zlim)) {
      zlim <- range(values, 0)
      if (zlim[1L] == zlim[2L])
        zlim <- zlim + c(-1, 1) * max(1, abs(zlim[1L]))
    }
    if (scale == "linear") {
      forward <- function(v) v
    } else if (scale == "sqrt") {
      forward <- function(v) sign(v) * sqrt(abs(v))
    } else {
      if (is.null(softening)) {
        softening <- max(abs(zlim)) / 1000
      } else if (!is_plain_numeric(softening) || length(softening) != 1L ||
                 !is.finite(softening) || softening <= 0) {
        abort("`softening` must be one positive number, not %s.",
              if (is_plain_numeric(softening) && length(softening) == 1L)
                format(softening) else describe(softening))
      }
      a <- softening
      forward <- function(v) asinh(v / a)
    }
  }
  list(scale = scale, zlim = zlim, flim = forward(zlim), forward = forward,
       fbreaks = if (!is.null(breaks)) forward(breaks),
       softening = softening)
}

even_axes <- function(g) {
  even <- function(v) length(v) < 3L || {
    d <- diff(v)
    diff(range(d)) <= 1e-6 * mean(d)
  }
  even(g$x) && even(g$y)
}

raster_device <- function() {
  identical(grDevices::dev.capabilities("rasterImage")$rasterImage, "yes")
}

# Puts the caller's margins back, and the user coordinates with them, so
# that points(), lines() and text() still land where they belong on the
# image just drawn.
restore_margins <- function(old) {
  plt <- graphics::par("plt")
  usr <- graphics::par("usr")
  graphics::par(old)
  new <- graphics::par("plt")
  per_x <- (usr[2L] - usr[1L]) / (plt[2L] - plt[1L])
  per_y <- (usr[4L] - usr[3L]) / (plt[4L] - plt[3L])
  graphics::par(usr = c(usr[1L] - (plt[1L] - new[1L]) * per_x,
                        usr[2L] + (new[2L] - plt[2L]) * per_x,
                        usr[3L] - (plt[3L] - new[3L]) * per_y,
                        usr[4L] + (new[4L] - plt[4L]) * per_y))
}

# A colour key beside the image, its ticks labelled in the field's units.
colour_key <- function(g, sc, col) {
  usr <- graphics::par("usr")
  if (graphics::par("xlog")) usr[1:2] <- 10^usr[1:2]
  if (graphics::par("ylog")) usr[3:4] <- 10^usr[3:4]
  ex <- cell_edges(g$x, 0)
  ey <- cell_edges(g$y, 0)
  line <- graphics::grconvertX(1, "lines", "user") -
    graphics::grconvertX(0, "lines", "user")
  x0 <- min(usr[2L], ex[length(ex)]) + 0.8 * line
  x1 <- x0 + 0.9 * line
  y0 <- max(usr[3L], ey[1L])
  y1 <- min(usr[4L], ey[length(ey)])
  at <- function(t) y0 + (t - sc$flim[1L]) / diff(sc$flim) * (y1 - y0)
  edges <- if (is.null(sc$fbreaks))
    seq(sc$flim[1L], sc$flim[2L], length.out = length(col) + 1L)
  else sc$fbreaks
  graphics::rect(x0, at(edges[-length(edges)]), x1, at(edges[-1L]),
                 col = col, border = NA, xpd = NA)
  graphics::rect(x0, y0, x1, y1, border = "grey30", xpd = NA)
  ticks <- key_ticks(sc)
  graphics::axis(4, at = at(sc$forward(ticks)), labels = tick_labels(ticks, sc$scale),
                 pos = x1, las = 1, cex.axis = 0.8, tcl = -0.3, xpd = NA)
  if (sc$scale != "linear")
    graphics::text((x0 + x1) / 2, y1 + 0.6 * (graphics::grconvertY(1, "lines", "user") -
                                              graphics::grconvertY(0, "lines", "user")),
                   paste(sc$scale, "scale"), cex = 0.7, xpd = NA)
}

# Ticks of the key, in the field's units, within its limits and at least
# a twelfth of the key apart: zero first, then the largest in size.
key_ticks <- function(sc) {
  zlim <- sc$zlim
  ticks <- if (sc$scale == "log") {
    grDevices::axisTicks(log10(zlim), log = TRUE, nint = 6)
  } else if (sc$scale == "asinh") {
    # Zero and whole decades above the softening, where the scale is
    # logarithmic.
    k <- seq(ceiling(log10(sc$softening)), ceiling(log10(max(abs(zlim)))))
    c(0, -10^k, 10^k)
  } else pretty(zlim)
  ticks <- ticks[ticks >= zlim[1L] & ticks <= zlim[2L]]
  if (sc$scale == "asinh" && length(ticks) < 3L) {
    sc$scale <- "linear"
    return(key_ticks(sc))
  }
  ticks <- ticks[order(ticks != 0, -abs(ticks))]
  pos <- (sc$forward(ticks) - sc$flim[1L]) / diff(sc$flim)
  keep <- logical(length(ticks))
  for (i in seq_along(ticks))
    keep[i] <- all(abs(pos[i] - pos[keep]) >= 0.08)
  sort(ticks[keep])
}

# Labels in one format along a linear key; on the others each tick is
# formatted by itself, so that 0.01 and 1e+05 both read naturally.
tick_labels <- function(ticks, scale) {
  if (scale %in% c("linear", "sqrt"))
    return(format(ticks, digits = 3, trim = TRUE, scientific = 3))
  vapply(ticks, function(t) format(t, digits = 3), character(1))
}
