# Layers of weights.  `weights` gives each spot several weights, one per
# layer: a numeric matrix with one row per spot, or the names of numeric
# columns of `spots`.  `by` is the shortcut for one layer per level of a
# factor, where each spot weighs its own weight in the layer of its level
# and zero in the others.  The native code takes the weight column of the
# spots as a matrix then, one column per layer, and evaluates each spot's
# Gaussian once for all of them.
#
# Returns `s`, the list of five spot columns from as_spot_columns(), with
# its weight replaced by a double matrix with the layer names as column
# names, or `s` as it was when neither is given.
as_weight_layers <- function(s, spots, weights = NULL, by = NULL) {
  if (is.null(weights) && is.null(by)) return(s)
  if (!is.null(weights) && !is.null(by))
    abort("Give `weights` or `by`, not both.")
  m <- length(s$x)
  w <- if (!is.null(by)) by_layers(by, s$weight, m)
       else weight_matrix(weights, spots, m)
  check_layer_names(colnames(w), if (is.null(by)) "weights" else "by")
  s$weight <- w
  s
}

weight_matrix <- function(weights, spots, m) {
  if (is.character(weights)) {
    if (length(weights) == 0L || anyNA(weights))
      abort("`weights` must name at least one column of `spots`, without NA.")
    missing <- setdiff(weights, names(spots))
    if (length(missing))
      abort("`weights` names %s, which `spots` lacks.",
            paste0("`", missing, "`", collapse = ", "))
    cols <- lapply(weights, function(name) {
      v <- spots[[name]]
      if (!is_plain_numeric(v) || !is.null(dim(v)))
        abort("Column `%s` of `spots`, named in `weights`, must be a numeric vector, not %s.",
              name, describe(v))
      as.double(v)
    })
    return(matrix(unlist(cols, use.names = FALSE), m, length(cols),
                  dimnames = list(NULL, weights)))
  }
  if (is.data.frame(weights)) weights <- as.matrix(weights)
  if (!is_plain_numeric(weights) || length(dim(weights)) != 2L)
    abort("`weights` must be a numeric matrix with one row per spot, or names of numeric columns of `spots`, not %s.",
          describe(weights))
  if (nrow(weights) != m)
    abort("`weights` must have one row per spot (%.0f), not %.0f.",
          as.double(m), as.double(nrow(weights)))
  if (ncol(weights) == 0L)
    abort("`weights` must have at least one column.")
  names <- colnames(weights)
  if (is.null(names)) names <- paste0("layer", seq_len(ncol(weights)))
  matrix(as.double(weights), m, ncol(weights), dimnames = list(NULL, names))
}

by_layers <- function(by, weight, m) {
  if (!is.null(dim(by)) || !(is.factor(by) || is.character(by) ||
                              is.numeric(by) || is.logical(by)))
    abort("`by` must be a factor (or a vector taken as one) with one value per spot, not %s.",
          describe(by))
  if (length(by) != m)
    abort("`by` must have one value per spot (%.0f), not %.0f.",
          as.double(m), as.double(length(by)))
  f <- if (is.factor(by)) by else factor(by)
  if (anyNA(f))
    abort("`by` must not be NA; spot %.0f has no layer.", as.double(which(is.na(f))[1L]))
  if (nlevels(f) == 0L)
    abort("`by` must have at least one level.")
  w <- matrix(0, m, nlevels(f), dimnames = list(NULL, levels(f)))
  w[cbind(seq_len(m), as.integer(f))] <- weight
  w
}

# How many layers the spots carry: 0 for one plain weight column.
n_layers <- function(s) if (is.matrix(s$weight)) ncol(s$weight) else 0L

# The total weight of each layer, named, or the total weight.
layer_totals <- function(s) {
  if (is.matrix(s$weight)) colSums(s$weight) else sum(s$weight)
}
