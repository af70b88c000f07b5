spot_sum <- function(spots, x, y = NULL, cl = NULL, tol = 0, weights = NULL,
                     by = NULL) {
  s <- as_weight_layers(as_spot_columns(spots), spots, weights, by)
  p <- as_points(x, y)
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  warn_degenerate(s)
  progress <- progress_reporter("Summing spots", environment())
  r <- over_points(p, workers, s, NULL, tol, progress)
  if (is.matrix(r)) dimnames(r) <- list(p$names, colnames(s$weight))
  else if (!is.null(p$names)) names(r) <- p$names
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
    c(point_chunk(p, i),
      list(values = if (is.matrix(values)) values[i, , drop = FALSE]
                    else if (!is.null(values)) values[i]))
  }
  layers <- n_layers(s)
  r <- if (layers > 0L) matrix(0, n, layers) else numeric(n)
  over_blocks(length(blocks), workers, part, points_block, list(s, tol),
              size = function(b)
                if (layers > 0L) c(length(blocks[[b]]), layers) else length(blocks[[b]]),
              keep = function(b, value)
                if (layers > 0L) r[blocks[[b]], ] <<- value else r[blocks[[b]]] <<- value,
              progress = progress)
  r
}

# Below this many points a block costs more to send and index than it
# saves the progress bar.
POINTS_PER_BLOCK <- 65536L

points_block <- function(q, s, tol) native_points(s, q$x, q$y, q$values, tol)
