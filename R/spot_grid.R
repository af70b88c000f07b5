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
  progress <- if (n_workers(workers) <= 1L) progress_reporter("Rendering spots", environment())
  # Workers take blocks of grid columns, whole spans of y; in the fast
  # mode, blocks of whole tiles.  Each node is summed the same way in any
  # block.
  unit <- if (mode == "fast") TILE_COLUMNS else 1L
  parts <- over_chunks(ceiling(length(y) / unit), workers, grid_chunk, s, x, y,
                       mode, tol, progress, unit)
  z <- if (length(parts) == 1L) parts[[1L]] else do.call(cbind, parts)
  structure(list(x = x, y = y, z = z), class = "spot_grid",
            n_spots = length(s$x), total_weight = sum(s$weight),
            exact = exact && !integrate, tol = tol, integrate = integrate)
}

# The columns of a tile of the fast grid (TILE_Y in src/grid_tiles.h).
TILE_COLUMNS <- 24L

# The grid on the blocks j of unit columns, all of them when j is NULL.
grid_chunk <- function(j, s, x, y, mode, tol, progress = NULL, unit = 1L) {
  cols <- if (is.null(j)) c(0L, length(y))
          else c((j[1L] - 1L) * unit, min(j[length(j)] * unit, length(y)))
  native_grid(s, x, y, cols, mode, tol, progress)
}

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
