spot_sum <- function(spots, x, y = NULL, cl = NULL, tol = 0) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  warn_degenerate(s)
  progress <- if (n_workers(workers) <= 1L) progress_reporter("Summing spots", environment())
  r <- over_points(p, workers, s, NULL, tol, progress)
  if (!is.null(p$names)) names(r) <- p$names
  r
}

# The native result itself when serial, so that setting its attributes
# does not copy it.
over_points <- function(p, workers, s, values, tol, progress) {
  n <- point_count(p)
  if (n_workers(workers) <= 1L || n <= 1L)
    return(native_points(s, p$x, p$y, values, tol, progress))
  unlist(over_chunks(n, workers, points_chunk, s, p, values, tol),
         use.names = FALSE)
}

points_chunk <- function(i, s, p, values, tol) {
  q <- point_chunk(p, i)
  native_points(s, q$x, q$y, if (!is.null(values)) values[i], tol)
}
