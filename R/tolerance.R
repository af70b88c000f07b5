# `tol`: contributions whose Gaussian factor exp(-q / 2) lies below it are
# dropped.  The native code turns it into the cut on q, once per call, and
# takes only a double, so an integer such as 0L is made one here.
check_tol <- function(tol) {
  if (!is_plain_numeric(tol) || length(tol) != 1L || is.na(tol) ||
      tol < 0 || tol >= 1)
    abort("`tol` must be one number in [0, 1), not %s.",
          if (is_plain_numeric(tol) && length(tol) == 1L) format(tol)
          else describe(tol))
  as.double(tol)
}
