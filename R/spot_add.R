spot_add <- function(values, spots, x, y = NULL) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  if (!is_plain_numeric(values) || length(values) != length(p$x))
    abort("`values` must be a numeric vector with one value per point (%.0f), not %s of length %.0f.",
          as.double(length(p$x)), describe(values), as.double(length(values)))
  native_add(s, p$x, p$y, as.double(values))
}
