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
  cat(sprintf("<spot_grid> %d x %d nodes%s, %s mode\n", nrow(z), ncol(z),
              if (is.null(n_spots)) "" else sprintf(" from %d spots", n_spots),
              if (isFALSE(attr(x, "exact"))) "fast" else "exact"))
  cat(axis_line(x$x, "x"), axis_line(x$y, "y"), sep = "")
  finite <- is.finite(z)
  cat(sprintf("  z: values on [%s, %s]%s\n",
              if (any(finite)) fmt(min(z[finite])) else "NA",
              if (any(finite)) fmt(max(z[finite])) else "NA",
              if (all(finite)) "" else
                sprintf(", %d non-finite", sum(!finite))))
  total <- attr(x, "total_weight")
  cat(sprintf("  integral over the grid (trapezoid rule): %s%s\n",
              fmt(grid_integral(x)),
              if (is.null(total)) "" else
                sprintf(", total spot weight %s", fmt(total))))
  invisible(x)
}

# Trapezoid-rule integral of z over the grid.  Zero along an axis with a
# single node.
grid_integral <- function(g) {
  trapezoid <- function(v) {
    n <- length(v)
    if (n < 2L) return(0)
    d <- diff(v)
    c(d, 0) / 2 + c(0, d) / 2
  }
  sum(trapezoid(g$x) * (g$z %*% trapezoid(g$y)))
}

plot.spot_grid <- function(x, contours = FALSE,
                           col = grDevices::hcl.colors(64, "viridis"),
                           xlab = "x", ylab = "y", main = NULL, asp = 1,
                           ...) {
  z <- x$z
  zlim <- range(z[is.finite(z)], 0, finite = TRUE)
  if (zlim[1L] == zlim[2L]) zlim <- zlim + c(-1, 1) * max(1, abs(zlim[1L]))
  old <- graphics::par(mar = pmax(graphics::par("mar"), c(4.5, 4.5, 3, 6)))
  on.exit(graphics::par(old))
  graphics::image(x$x, x$y, z, col = col, zlim = zlim, xlab = xlab,
                  ylab = ylab, main = main, asp = asp, useRaster = even_axes(x),
                  ...)
  if (isTRUE(contours) || is.numeric(contours))
    graphics::contour(x$x, x$y, z, add = TRUE,
                      nlevels = if (is.numeric(contours)) contours[1L] else 8L,
                      col = "white", drawlabels = FALSE, lwd = 0.6)
  colour_key(zlim, col)
  invisible(x)
}

even_axes <- function(g) {
  even <- function(v) length(v) < 3L || {
    d <- diff(v)
    diff(range(d)) <= 1e-6 * mean(d)
  }
  even(g$x) && even(g$y)
}

# A colour key in the right margin of the current plot.
colour_key <- function(zlim, col) {
  usr <- graphics::par("usr")
  width <- graphics::grconvertX(1, "lines", "user") -
    graphics::grconvertX(0, "lines", "user")
  x0 <- usr[2L] + 0.8 * width
  x1 <- x0 + 0.9 * width
  breaks <- seq(usr[3L], usr[4L], length.out = length(col) + 1L)
  graphics::rect(x0, breaks[-length(breaks)], x1, breaks[-1L], col = col,
                 border = NA, xpd = NA)
  graphics::rect(x0, usr[3L], x1, usr[4L], border = "grey30", xpd = NA)
  ticks <- pretty(zlim)
  ticks <- ticks[ticks >= zlim[1L] & ticks <= zlim[2L]]
  at <- usr[3L] + (ticks - zlim[1L]) / diff(zlim) * (usr[4L] - usr[3L])
  graphics::axis(4, at = at, labels = format(ticks), pos = x1, las = 1,
                 cex.axis = 0.8, tcl = -0.3, xpd = NA)
}
