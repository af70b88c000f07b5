spot_grid <- function(spots, x, y, exact = FALSE, cl = NULL, tol = 1e-12,
                      integrate = FALSE, chunk = 1e6, weights = NULL, by = NULL) {
  chunked <- is_chunk_source(spots)
  if (chunked && (!is.null(weights) || !is.null(by)))
    abort("`weights` and `by` need a table of spots; a chunked source gives one weight per spot.")
  if (!chunked) s <- as_weight_layers(as_spot_columns(spots), spots, weights, by)
  check_axis(x, "x")
  check_axis(y, "y")
  check_flag(exact, "exact")
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  check_flag(integrate, "integrate")
  check_chunk(chunk)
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
  x <- as.double(x)
  y <- as.double(y)
  mode <- if (integrate) "integrate" else if (exact) "exact" else "fast"
  if (chunked) {
    src <- as_chunk_source(spots, chunk)
    on.exit(src$close())
    r <- grid_from_source(src, x, y, mode, tol, workers)
  } else {
    warn_degenerate(s)
    progress <- progress_reporter("Rendering spots", environment())
    r <- list(z = grid_add(NULL, s, x, y, mode, tol, workers, progress),
              n_spots = length(s$x), total_weight = layer_totals(s))
    if (n_layers(s) > 0L)
      dimnames(r$z) <- list(NULL, NULL, colnames(s$weight))
  }
  structure(list(x = x, y = y, z = r$z), class = "spot_grid",
            n_spots = r$n_spots, total_weight = r$total_weight,
            exact = exact && !integrate, tol = tol, integrate = integrate)
}

# Workers take blocks of grid columns, whole spans of y, with the spots
# that reach them (grid_add() in R/accumulate.R); in the fast mode,
# blocks of whole tiles.  Each node is summed the same way in any block.
# The columns of a tile of the fast grid (TILE_Y in src/grid_tiles.h).
TILE_COLUMNS <- 24L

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
