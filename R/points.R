# Points follow base R: x and y of equal length, or with y = NULL a
# two-column matrix or data frame, or a list with elements x and y.
# Columns named x and y are matched by name, in a matrix as in a data
# frame; otherwise the first column is x and the second y.
#
# Returns the coordinates as doubles (or a double matrix and the indices
# of its two columns, see point_count()) and the names of the points, or NULL:
# the names of `x` (or else of `y`), as x + y would keep them, the row
# names of a matrix, or the row names of a data frame unless they are the
# automatic 1, 2, ...
as_points <- function(x, y = NULL) {
  if (!is.null(y)) {
    arg_x <- "x"
    arg_y <- "y"
    names <- if (is.null(names(x))) names(y) else names(x)
  } else if (is.data.frame(x)) {
    names <- if (.row_names_info(x) > 0L) row.names(x)
    if (all(c("x", "y") %in% names(x))) {
      y <- x[["y"]]
      x <- x[["x"]]
      arg_x <- "x$x"
      arg_y <- "x$y"
    } else if (ncol(x) == 2L) {
      y <- x[[2L]]
      x <- x[[1L]]
      arg_x <- "x[, 1]"
      arg_y <- "x[, 2]"
    } else {
      abort("`x` must have two columns when `y` is NULL, not %d.", ncol(x))
    }
  } else if (is.matrix(x)) {
    check_numeric(x, "x")
    names <- rownames(x)
    cols <- if (all(c("x", "y") %in% colnames(x)))
      match(c("x", "y"), colnames(x))
    else if (ncol(x) == 2L) 1:2
    else abort("`x` must have two columns when `y` is NULL, not %d.", ncol(x))
    check_count(nrow(x), "points", "x")
    # A double matrix is read where it lies: y holds the 0-based indices
    # of the two columns.
    if (is.double(x))
      return(list(x = x, y = cols - 1L, names = names))
    y <- x[, cols[2L]]
    x <- x[, cols[1L]]
    arg_x <- "x"
    arg_y <- "x"
  } else if (is.list(x) && all(c("x", "y") %in% names(x))) {
    y <- x[["y"]]
    x <- x[["x"]]
    arg_x <- "x$x"
    arg_y <- "x$y"
    names <- if (is.null(names(x))) names(y) else names(x)
  } else {
    abort(paste("`y` is missing: give `x` and `y` of equal length, or",
                "`x` as a two-column matrix or data frame, or as a list",
                "with elements `x` and `y`; `x` is %s."), describe(x))
  }
  check_numeric(x, arg_x)
  check_numeric(y, arg_y)
  if (length(x) != length(y))
    abort("`%s` and `%s` must have the same length, not %.0f and %.0f.",
          arg_x, arg_y, as.double(length(x)), as.double(length(y)))
  check_count(length(x), "points", arg_x)
  list(x = as_double(x), y = as_double(y), names = names)
}

# Double vectors go to the native code as they are, attributes and all,
# so that they are not copied.
as_double <- function(v) if (is.double(v)) v else as.double(v)

# The number of points that as_points() found.
point_count <- function(p) if (is.integer(p$y)) nrow(p$x) else length(p$x)

# The coordinates of points i as two double vectors, for a worker's chunk.
point_chunk <- function(p, i) {
  if (is.integer(p$y))
    list(x = p$x[i, p$y[1L] + 1L], y = p$x[i, p$y[2L] + 1L])
  else list(x = p$x[i], y = p$y[i])
}
