# Layered grids: several fields over the same spots and nodes, one per
# weight, rendered in one pass.  A layered grid is a "spot_grid" like any
# other, with these differences, which spot_grid(weights = , by = ) must
# produce and stack_layers() produces until it does:
#
#   z             a double array of dim c(length(x), length(y), K), K >= 1,
#                 z[i, j, k] being layer k at (x[i], y[j]), with
#                 dimnames(z) = list(NULL, NULL, names): the layer names,
#                 unique, not empty and not NA (the weight columns' names,
#                 or the levels of `by`);
#   total_weight  a double vector of length K named by the layers: the sum
#                 of each layer's weights;
#   n_spots, exact, tol, integrate  as for one layer.
#
# A grid rendered without weights keeps z a matrix, so that everything
# written for one field goes on working.

# Single-layer grids over the same nodes, stacked as one layered grid.
stack_layers <- function(grids) {
  if (!is.list(grids) || length(grids) == 0L ||
      !all(vapply(grids, inherits, logical(1), "spot_grid")))
    abort("`grids` must be a non-empty list of \"spot_grid\" objects.")
  names <- names(grids)
  check_layer_names(names, "grids")
  first <- grids[[1L]]
  for (g in grids[-1L])
    if (!identical(g$x, first$x) || !identical(g$y, first$y))
      abort("`grids` must share their nodes: every grid needs the same `x` and `y`.")
  if (any(vapply(grids, is_layered, logical(1))))
    abort("`grids` must hold single-layer grids.")
  z <- array(unlist(lapply(grids, `[[`, "z"), use.names = FALSE),
             c(length(first$x), length(first$y), length(grids)),
             dimnames = list(NULL, NULL, names))
  total <- vapply(grids, function(g) {
    w <- attr(g, "total_weight")
    if (is.null(w)) NA_real_ else as.double(w)
  }, double(1))
  structure(list(x = first$x, y = first$y, z = z), class = "spot_grid",
            n_spots = attr(first, "n_spots"),
            total_weight = if (!anyNA(total)) total,
            exact = attr(first, "exact"), tol = attr(first, "tol"),
            integrate = attr(first, "integrate"))
}

check_layer_names <- function(names, arg) {
  if (is.null(names) || anyNA(names) || any(names == "") ||
      anyDuplicated(names))
    abort("`%s` must have unique names, none empty: they name the layers.",
          arg)
  invisible(names)
}

is_layered <- function(g) length(dim(g$z)) == 3L

layer_names <- function(g) dimnames(g$z)[[3L]]

# The indices of the layers that `which` gives, by name or by index;
# `n` is how many it must give.
pick_layers <- function(g, which, arg, n = 1L) {
  if (!is_layered(g))
    abort("`%s` picks layers of a layered grid, but this grid has a single field.",
          arg)
  names <- layer_names(g)
  K <- length(names)
  if (length(which) != n) {
    abort("`%s` must give %s, not %s.", arg,
          if (n == 1L) "one layer" else if (n == 3L)
            "three layers, for red, green and blue" else sprintf("%d layers", n),
          if (is.function(which)) "a function" else
            sprintf("%d", length(which)))
  }
  known <- sprintf("%s (%s) or %s from 1 to %d",
                   if (n == 1L) "the name of a layer" else "names of layers",
                   paste0("\"", names, "\"", collapse = ", "),
                   if (n == 1L) "its index" else "indices", K)
  if (is.character(which) && !anyNA(which)) {
    k <- match(which, names)
    if (anyNA(k))
      abort("`%s` must give %s, but the grid has no layer %s.", arg, known,
            paste0("\"", which[is.na(k)], "\"", collapse = ", "))
    return(k)
  }
  if (is_plain_numeric(which) && all(is.finite(which)) &&
      all(which == round(which)) && all(which >= 1 & which <= K))
    return(as.integer(which))
  abort("`%s` must give %s, not %s.", arg, known,
        if (is_plain_numeric(which)) paste(format(which), collapse = ", ")
        else describe(which))
}

# Layer k as a grid of its own, as spot_grid() renders a single weight.
one_layer <- function(g, k) {
  total <- attr(g, "total_weight")
  g$z <- g$z[, , k]
  dim(g$z) <- c(length(g$x), length(g$y))
  if (!is.null(total)) attr(g, "total_weight") <- unname(total[k])
  g
}

# The per-layer figures that print() shows, read where the layers lie.
# The integral sums each value times the area of its pixel, as for a
# single layer.
layer_summaries <- function(g, k = seq_len(dim(g$z)[3L])) {
  v <- native_field_summary(g$z, length(g$x), length(g$y),
                            diff(cell_edges(g$x, 0)), diff(cell_edges(g$y, 0)))
  lapply(k, function(k) as.list(v[k, ]))
}
