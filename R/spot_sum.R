spot_sum <- function(spots, x, y = NULL, cl = NULL) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  parts <- over_chunks(length(p$x), workers, sum_chunk, s, p$x, p$y)
  unlist(parts, use.names = FALSE)
}

sum_chunk <- function(i, s, px, py) {
  if (is.null(i)) native_sum(s, px, py) else native_sum(s, px[i], py[i])
}
