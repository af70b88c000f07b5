spot_add <- function(values, spots, x, y = NULL, cl = NULL, tol = 0,
                     chunk = 1e6, weights = NULL, by = NULL) {
  check_chunk(chunk)
  # A grid takes its spots on its own axes and in its own mode.
  if (inherits(values, "spot_grid")) {
    if (!is.null(weights) || !is.null(by))
      abort("`weights` and `by` are for values at points; a grid keeps the layers it was made with.")
    return(add_onto_grid(values, spots, x, y, cl, tol, chunk,
                         c(x = !missing(x), y = !missing(y), tol = !missing(tol))))
  }
  s <- as_weight_layers(as_spot_columns(spots), spots, weights, by)
  p <- as_points(x, y)
  layers <- n_layers(s)
  if (layers == 0L) {
    if (!is_plain_numeric(values) || length(values) != point_count(p))
      abort("`values` must be a numeric vector or array with one value per point (%.0f), not %s of length %.0f.",
            as.double(point_count(p)), describe(values), as.double(length(values)))
  } else if (!is_plain_numeric(values) || !identical(as.double(dim(values)),
                                                     as.double(c(point_count(p), layers)))) {
    abort("`values` must be a numeric matrix of one row per point and one column per layer (%.0f by %d), not %s.",
          as.double(point_count(p)), layers,
          if (is.null(dim(values))) sprintf("%s of length %.0f", describe(values),
                                            as.double(length(values)))
          else sprintf("%s of dimensions %s", describe(values),
                       paste(dim(values), collapse = " by ")))
  }
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  warn_degenerate(s)
  v <- if (is.double(values)) values
       else if (layers > 0L) matrix(as.double(values), nrow(values))
       else as.double(values)
  progress <- progress_reporter("Adding spots", environment())
  r <- over_points(p, workers, s, v, tol, progress)
  attributes(r) <- attributes(values)
  # As values + spot_sum(...) would: the points' names, and the layers',
  # where values has none.
  if (layers > 0L) {
    if (is.null(dimnames(r))) dimnames(r) <- list(p$names, colnames(s$weight))
  } else if (is.null(names(r)) && is.null(dim(r)) && !is.null(p$names)) {
    names(r) <- p$names
  }
  r
}
