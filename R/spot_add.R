spot_add <- function(values, spots, x, y = NULL, cl = NULL, tol = 0,
                     chunk = 1e6) {
  check_chunk(chunk)
  # A grid takes its spots on its own axes and in its own mode.
  if (inherits(values, "spot_grid"))
    return(add_onto_grid(values, spots, x, y, cl, tol, chunk,
                         c(x = !missing(x), y = !missing(y), tol = !missing(tol))))
  s <- as_spot_columns(spots)
  p <- as_points(x, y)
  if (!is_plain_numeric(values) || length(values) != point_count(p))
    abort("`values` must be a numeric vector or array with one value per point (%.0f), not %s of length %.0f.",
          as.double(point_count(p)), describe(values), as.double(length(values)))
  workers <- as_workers(cl)
  tol <- check_tol(tol)
  warn_degenerate(s)
  v <- if (is.double(values)) values else as.double(values)
  progress <- progress_reporter("Adding spots", environment())
  r <- over_points(p, workers, s, v, tol, progress)
  attributes(r) <- attributes(values)
  # As values + spot_sum(...) would: the points' names when values has none.
  if (is.null(names(r)) && is.null(dim(r)) && !is.null(p$names)) names(r) <- p$names
  r
}
