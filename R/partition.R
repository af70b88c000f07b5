# Spots to the blocks of grid columns they can reach, so that a worker is
# sent its block's spots and not all of them.  A block given a spot that
# misses it gets nothing from that spot, so the sets here may be loose;
# they must never leave out a spot that adds to the block, or one that
# changes how the block is summed.  With those sets, the native code sums
# every node of a block exactly as it does on the whole grid.

# The reach of a spot's window either side of its centre, in sigmas: the
# sampled modes keep nodes with q <= cut, cut = -2 log(tol) capped at
# 1500 (cut_for() in src/spot_math.h; past 1500 the term is an exact +0);
# the integrated mode keeps cells within the distance that leaves at
# most tol / 4 of the mass in each tail (mass_reach() in src/cell_mass.h).
# Widened by a relative 1e-6, far more than the roundings of either.
window_sigmas <- function(mode, tol) {
  cut <- if (tol > 0) min(-2 * log(tol), 1500) else 1500
  r <- if (mode == "integrate" && tol > 0)
    min(stats::qnorm(0.25 * tol, lower.tail = FALSE), 40)
  else sqrt(cut)
  list(reach = r * (1 + 1e-6), cut = cut)
}

# Spots as wide as this at least, on both axes, may take the tiles of the
# fast and integrated modes.  Whether they do is settled by a census of
# all such spots over the whole grid, so every block must see all of them
# to settle it the same way.  The bar sits at 24 nodes of the smallest
# step for the fast mode and 48 for the integrated one (WIDE_NODES and
# WIDE_CELLS in src/tuning.h, the lowest bars there are) across the
# window; it is lowered by a relative 1e-6 so as never to lie above them.
census_widths <- function(x, y, mode, tol) {
  if (mode == "exact") return(c(Inf, Inf))
  w <- window_sigmas(mode, tol)
  # The reach used for the bar: the smallest it can be, so the bar is low.
  reach <- if (mode == "integrate") w$reach else sqrt(w$cut)
  nodes <- if (mode == "integrate") 48 else 24
  step <- function(v) if (length(v) > 1L) min(diff(v)) else Inf
  per_node <- FWHM_PER_SIGMA / (2 * reach)
  nodes * per_node * c(step(x), step(y)) * (1 - 1e-6)
}

# The columns that a typical spot's window spans, from the median width
# of up to 10,000 spots spread over the table.  Blocks twice as wide send
# a spot to one block and a half on average, and a worker its share of
# the spots and half as many again; narrower blocks, which make more
# rounds, would send each spot to more of them.
window_columns <- function(s, y, mode, tol) {
  n <- length(s$fwhm_y)
  if (length(y) < 2L || n == 0L) return(1)
  pick <- s$fwhm_y[unique(round(seq(1, n, length.out = min(n, 1e4))))]
  sigma <- stats::median(abs(pick), na.rm = TRUE) / FWHM_PER_SIGMA
  step <- (y[length(y)] - y[1L]) / (length(y) - 1L)
  cols <- 2 * window_sigmas(mode, tol)$reach * sigma / step
  if (!is.finite(cols)) return(1)
  min(length(y), max(1, ceiling(cols)))
}

# For the blocks of columns cols[[b]] = c(from, to), 0-based and half
# open, on the axes x and y: the rows of the spot columns s that each
# block is to get, in their order in s.  Spots whose window cannot be
# placed (a non-finite value, a zero, tiny or huge width, a huge weight)
# and spots over the census bar go to every block; the others to the
# blocks their window reaches, and to none when it misses the grid in x.
spot_blocks <- function(s, x, y, cols, mode, tol) {
  n_blocks <- length(cols)
  n <- length(s$x)
  if (n == 0L) return(rep(list(integer()), n_blocks))
  w <- window_sigmas(mode, tol)
  sigma_x <- abs(s$fwhm_x) / FWHM_PER_SIGMA
  sigma_y <- abs(s$fwhm_y) / FWHM_PER_SIGMA
  # A matrix of weights holds a layer in each column.
  small <- abs(s$weight) < 1e100
  if (is.matrix(small)) small <- rowSums(!small) == 0
  placed <- is.finite(s$x) & is.finite(s$y) & small &
    sigma_x > 1e-100 & sigma_y > 1e-100 & sigma_x < 1e100 & sigma_y < 1e100
  placed[is.na(placed)] <- FALSE
  bar <- census_widths(x, y, mode, tol)
  everywhere <- !placed | abs(s$fwhm_x) >= bar[1L] & abs(s$fwhm_y) >= bar[2L]
  # Spots that share a width pair may take the lattice of the fast and
  # integrated modes (with tol >= 1e-13, LATTICE_TOL_MIN in src/lattice.h),
  # which decides by the size of each group over the whole grid; so every
  # block needs every spot of such a group to decide alike.
  if (mode != "exact" && tol > 0) {
    pair <- complex(real = s$fwhm_x, imaginary = s$fwhm_y)
    everywhere <- everywhere | duplicated(pair) | duplicated(pair, fromLast = TRUE)
  }
  rx <- w$reach * sigma_x
  ry <- w$reach * sigma_y
  # The extent each block's nodes (or, integrated, cells) cover: for
  # cells, out to the neighbouring nodes, and beyond the outer nodes
  # without end, a loose bound on cells that reach halfway to them.
  from <- vapply(cols, `[`, 0, 1L)
  to <- vapply(cols, `[`, 0, 2L)
  if (mode == "integrate") {
    x_lo <- -Inf
    x_hi <- Inf
    starts <- c(-Inf, y[from[-1L]])
    ends <- c(y[to[-n_blocks] + 1L], Inf)
  } else {
    x_lo <- x[1L]
    x_hi <- x[length(x)]
    starts <- y[from + 1L]
    ends <- y[to]
  }
  misses <- !everywhere & (s$x + rx < x_lo | s$x - rx > x_hi)
  first <- findInterval(s$y - ry, ends, left.open = TRUE) + 1L
  last <- findInterval(s$y + ry, starts)
  first[everywhere] <- 1L
  last[everywhere] <- n_blocks
  count <- pmax(0L, last - first + 1L)
  count[misses] <- 0L
  rows <- rep.int(seq_len(n), count)
  block <- sequence(count, from = first)
  unname(split(rows, factor(block, levels = seq_len(n_blocks))))
}

# The spots each worker would be sent for the grid of `spots` on x and
# y with `workers` workers, summed over the blocks it takes (block b of
# each round of k goes to worker b), with the counts by block as the
# attribute "blocks": for tests and benchmarks.
worker_shares <- function(spots, x, y, exact = FALSE, tol = 1e-12,
                          integrate = FALSE, workers = 2L) {
  s <- as_spot_columns(spots)
  mode <- if (integrate) "integrate" else if (exact) "exact" else "fast"
  x <- as.double(x)
  y <- as.double(y)
  cols <- grid_blocks(length(x), length(y), mode, workers,
                      2 * window_columns(s, y, mode, tol))
  by_block <- lengths(spot_blocks(s, as.double(x), as.double(y), cols, mode,
                                  as.double(tol)))
  k <- min(workers, length(cols))
  shares <- vapply(seq_len(k), function(w)
    sum(by_block[seq(w, length(by_block), by = k)]), 0)
  structure(shares, blocks = by_block)
}
