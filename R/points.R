# Points follow base R: x and y of equal length, or with y = NULL a
# two-column matrix or data frame, or a list with elements x and y.
as_points <- function(x, y = NULL) {
  if (is.null(y)) {
    if (is.list(x) && all(c("x", "y") %in% names(x))) {
      y <- x[["y"]]
      x <- x[["x"]]
      arg_x <- "x$x"
      arg_y <- "x$y"
    } else if ((is.matrix(x) || is.data.frame(x)) && ncol(x) == 2L) {
      if (is.data.frame(x)) {
        y <- x[[2L]]
        x <- x[[1L]]
      } else {
        check_numeric(x, "x")
        y <- x[, 2L]
        x <- x[, 1L]
      }
      arg_x <- "x[, 1]"
      arg_y <- "x[, 2]"
    } else if (is.matrix(x) || is.data.frame(x)) {
      abort("`x` must have two columns when `y` is NULL, not %d.", ncol(x))
    } else {
      abort(paste("`y` is missing: give `x` and `y` of equal length, or",
                  "`x` as a two-column matrix or data frame, or as a list",
                  "with elements `x` and `y`; `x` is %s."), describe(x))
    }
  } else {
    arg_x <- "x"
    arg_y <- "y"
  }
  check_numeric(x, arg_x)
  check_numeric(y, arg_y)
  if (length(x) != length(y))
    abort("`%s` and `%s` must have the same length, not %.0f and %.0f.",
          arg_x, arg_y, as.double(length(x)), as.double(length(y)))
  check_count(length(x), "points", arg_x)
  list(x = as.double(x), y = as.double(y))
}
