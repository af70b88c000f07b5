spot_grid <- function(spots, x, y, exact = FALSE, cl = NULL, tol = 1e-12,
                      integrate = FALSE) {
  s <- as_spot_columns(spots)
  check_axis(x, "x")
  check_axis(y, "y")
  check_flag(exact, "exact")
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  check_flag(integrate, "integrate")
  nodes <- as.double(length(x)) * length(y)
  if (nodes > MAX_COUNT)
    abort("`x` and `y` span %.0f by %.0f = %.0f grid nodes; at most %d fit in one grid.",
          as.double(length(x)), as.double(length(y)), nodes, MAX_COUNT)
  if (integrate) {
    for (arg in c("x", "y"))
      if (length(get(arg)) < 2L)
        abort("`%s` must hold at least two grid coordinates when `integrate = TRUE`, so that its cells have a width.",
              arg)
  }
  warn_degenerate(s)
  x <- as.double(x)
  y <- as.double(y)
  mode <- if (integrate) "integrate" else if (exact) "exact" else "fast"
  progress <- progress_reporter("Rendering spots", environment())
  z <- grid_values(s, x, y, mode, tol, workers, progress)
  structure(list(x = x, y = y, z = z), class = "spot_grid",
            n_spots = length(s$x), total_weight = sum(s$weight),
            exact = exact && !integrate, tol = tol, integrate = integrate)
}

# Workers take blocks of grid columns, whole spans of y; in the fast
# mode, blocks of whole tiles.  Each node is summed the same way in any
# block.
grid_values <- function(s, x, y, mode, tol, workers, progress) {
  unit <- if (mode == "fast") TILE_COLUMNS else 1L
  units <- ceiling(length(y) / unit)
  k <- min(n_workers(workers), units)
  if (k <= 1L)
    return(native_grid(s, x, y, c(0L, length(y)), mode, tol, progress))
  cols <- lapply(split_blocks(units, k, unit_bytes = 8 * length(x) * unit), function(j)
    c((j[1L] - 1L) * unit, min(j[length(j)] * unit, length(y))))
  z <- matrix(0, length(x), length(y))
  over_blocks(length(cols), workers, function(b) cols[[b]], grid_block,
              list(s, x, y, mode, tol),
              size = function(b) c(length(x), diff(cols[[b]])),
              keep = function(b, value)
                z[, seq.int(cols[[b]][1L] + 1L, cols[[b]][2L])] <<- value,
              progress = progress)
  z
}

# The columns of a tile of the fast grid (TILE_Y in src/grid_tiles.h).
TILE_COLUMNS <- 24L

# The grid on columns [cols[1], cols[2]), on a worker.
grid_block <- function(cols, s, x, y, mode, tol) native_grid(s, x, y, cols, mode, tol)

check_axis <- function(v, arg) {
  check_numeric(v, arg)
  if (length(v) == 0L)
    abort("`%s` must hold at least one grid coordinate.", arg)
  check_count(length(v), "grid coordinates", arg)
  if (!all(is.finite(v)))
    abort("`%s` must be finite; it holds %s.", arg,
          paste(unique(format(v[!is.finite(v)])), collapse = ", "))
  # In double, so that steps of integer axes cannot overflow.
  steps <- diff(as.double(v))
  if (length(v) > 1L && !all(steps > 0)) {
    k <- which(!(steps > 0))[1L]
    abort("`%s` must be strictly increasing, but `%s[%d]` is %s and `%s[%d]` is %s.",
          arg, arg, k, format(v[k]), arg, k + 1L, format(v[k + 1L]))
  }
  invisible(v)
}
