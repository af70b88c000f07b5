# Argument checks shared by the exported functions.  Each names the
# argument it rejects and says what was expected.

abort <- function(...) stop(sprintf(...), call. = FALSE)

warn <- function(...) warning(sprintf(...), call. = FALSE)

MAX_COUNT <- .Machine$integer.max

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.matrix(x)) return(with_article(paste(typeof(x), "matrix")))
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (is.list(x)) return("a list")
  if (is.atomic(x)) return(with_article(paste(typeof(x), "vector")))
  sprintf("an object of type %s", typeof(x))
}

with_article <- function(words)
  paste(if (grepl("^[aeiou]", words)) "an" else "a", words)

is_plain_numeric <- function(x) is.numeric(x) && !is.object(x)

check_numeric <- function(x, arg) {
  if (!is_plain_numeric(x))
    abort("`%s` must be a numeric vector, not %s.", arg, describe(x))
  invisible(x)
}

check_count <- function(n, what, arg) {
  if (n > MAX_COUNT)
    abort("`%s` gives %.0f %s; at most %d fit in one call.", arg, n, what,
          MAX_COUNT)
  invisible(n)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    abort("`%s` must be TRUE or FALSE, not %s.", arg,
          if (length(x) == 1L) deparse(x) else describe(x))
  invisible(x)
}
