spot_sum <- function(spots, x, y = NULL, cl = NULL, tol = 0) {
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  warn_degenerate(s)
  progress <- progress_reporter("Summing spots", environment())
  r <- over_points(p, workers, s, NULL, tol, progress)
  if (!is.null(p$names)) names(r) <- p$names
  r
}

# The native result itself when serial, so that setting its attributes
# does not copy it.  Workers take blocks of contiguous points, each sent
# only its own points.
over_points <- function(p, workers, s, values, tol, progress) {
  n <- point_count(p)
  k <- min(n_workers(workers), n)
  if (k <= 1L)
    return(native_points(s, p$x, p$y, values, tol, progress))
  blocks <- split_blocks(n, k, least = POINTS_PER_BLOCK, unit_bytes = 32)
  part <- function(b) {
    i <- blocks[[b]]
    c(point_chunk(p, i), list(values = if (!is.null(values)) values[i]))
  }
  r <- numeric(n)
  over_blocks(length(blocks), workers, part, points_block, list(s, tol),
              size = function(b) length(blocks[[b]]),
              keep = function(b, value) r[blocks[[b]]] <<- value,
              progress = progress)
  r
}

# Below this many points a block costs more to send and index than it
# saves the progress bar.
POINTS_PER_BLOCK <- 65536L

points_block <- function(q, s, tol) native_points(s, q$x, q$y, q$values, tol)
