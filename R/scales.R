# Display scales: the map from a field's values to the colour axis, the
# limits on both, and the ticks of a key labelled in the field's units.
# plot() and as.raster() colour a grid through them.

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

# Under the log scale the default lower limit is the smallest positive
# value, but at most LOG_DECADES decades below the largest; values at or
# below zero then take the lowest colour.  A field with no positive finite
# value has nothing to show on it: `empty` says so, and its limits are
# only placeholders.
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
  empty <- FALSE
  if (scale == "log") {
    if (is.null(zlim)) {
      positive <- values[values > 0]
      if (length(positive)) {
        hi <- max(positive)
        zlim <- c(max(min(positive), hi / 10^LOG_DECADES), hi)
      } else {
        empty <- TRUE
        zlim <- c(1, 1)
      }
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
       softening = softening, empty = empty)
}

# What a field holds in place of positive values, in words, for the
# warning of an empty log-scale picture.
non_positive_kinds <- function(z, finite) {
  values <- if (all(finite)) z else z[finite]
  kinds <- c(zero = any(values == 0), negative = any(values < 0),
             "NaN, NA or infinite" = !all(finite))
  paste(names(kinds)[kinds], collapse = " or ")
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
