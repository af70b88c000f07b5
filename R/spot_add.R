spot_add <- function(values, spots, x, y = NULL, cl = NULL, tol = 0) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  if (!is_plain_numeric(values) || length(values) != length(p$x))
    abort("`values` must be a numeric vector or array with one value per point (%.0f), not %s of length %.0f.",
          as.double(length(p$x)), describe(values), as.double(length(values)))
  workers <- as_workers(cl)
  check_tol(tol)
  warn_degenerate(s)
  v <- if (is.double(values)) values else as.double(values)
  progress <- if (is.null(workers)) progress_reporter("Adding spots", environment())
  parts <- over_chunks(length(p$x), workers, points_chunk, s, p$x, p$y, v,
                       tol, progress)
  r <- if (length(parts) == 1L) parts[[1L]] else unlist(parts, use.names = FALSE)
  attributes(r) <- attributes(values)
  r
}
