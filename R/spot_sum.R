spot_sum <- function(spots, x, y = NULL, cl = NULL, tol = 0) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  check_tol(tol)
  warn_degenerate(s)
  progress <- if (n_workers(workers) <= 1L) progress_reporter("Summing spots", environment())
  r <- over_points(length(p$x), workers, s, p$x, p$y, NULL, tol, progress)
  if (!is.null(p$names)) names(r) <- p$names
  r
}

# The native result itself when serial, so that setting its attributes
# does not copy it.
over_points <- function(n, workers, s, px, py, values, tol, progress) {
  if (n_workers(workers) <= 1L || n <= 1L)
    return(points_chunk(NULL, s, px, py, values, tol, progress))
  unlist(over_chunks(n, workers, points_chunk, s, px, py, values, tol),
         use.names = FALSE)
}

# Serially i is NULL: the whole vectors, not copied.
points_chunk <- function(i, s, px, py, values, tol, progress = NULL) {
  if (is.null(i)) return(native_points(s, px, py, values, tol, progress))
  native_points(s, px[i], py[i], if (!is.null(values)) values[i], tol)
}
