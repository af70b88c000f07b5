spot_sum <- function(spots, x, y = NULL, cl = NULL, tol = 0) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  check_tol(tol)
  warn_degenerate(s)
  progress <- if (is.null(workers)) progress_reporter("Summing spots", environment())
  parts <- over_chunks(length(p$x), workers, points_chunk, s, p$x, p$y, NULL,
                       tol, progress)
  r <- unlist(parts, use.names = FALSE)
  names(r) <- p$names
  r
}

# Serially i is NULL: the whole vectors, not copied.
points_chunk <- function(i, s, px, py, values, tol, progress = NULL) {
  if (is.null(i)) return(native_points(s, px, py, values, tol, progress))
  native_points(s, px[i], py[i], if (!is.null(values)) values[i], tol)
}
