SPOT_COLUMNS <- c("x", "y", "fwhm_x", "fwhm_y", "weight")

# The FWHM of a Gaussian over its standard deviation, 2 sqrt(2 log 2): the
# same double as the native code divides by.
FWHM_PER_SIGMA <- 2.3548200450309493

spots <- function(x, y, fwhm_x, fwhm_y = fwhm_x, weight = 1,
                  sigma_x = NULL, sigma_y = sigma_x) {
  # The widths are given either as FWHM or as standard deviations; `args`
  # holds the names the caller used, for the messages.
  args <- SPOT_COLUMNS
  if (!is.null(sigma_x)) {
    if (!missing(fwhm_x) || !missing(fwhm_y))
      abort("Give the widths as `fwhm_x` and `fwhm_y` or as `sigma_x` and `sigma_y`, not both.")
    fwhm_x <- sigma_x
    fwhm_y <- sigma_y
    args[3:4] <- c("sigma_x", "sigma_y")
  } else if (!is.null(sigma_y)) {
    abort("`sigma_y` needs `sigma_x`; give both widths as standard deviations.")
  } else if (missing(fwhm_x)) {
    abort("`fwhm_x` is missing: give the widths as `fwhm_x` (and `fwhm_y`) or as `sigma_x` (and `sigma_y`).")
  }
  cols <- list(x = x, y = y, fwhm_x = fwhm_x, fwhm_y = fwhm_y, weight = weight)
  for (i in seq_along(cols)) check_numeric(cols[[i]], args[i])
  lens <- lengths(cols)
  # As in R's arithmetic, a zero-length argument makes the result empty.
  n <- if (any(lens == 0L)) 0L else max(lens)
  bad <- lens != n & lens != 1L
  if (any(bad)) {
    i <- which(bad)[1L]
    abort("`%s` must have length 1 or %.0f, not %.0f.", args[i], as.double(n),
          as.double(lens[[i]]))
  }
  check_count(n, "spots", "x")
  cols <- lapply(cols, function(v) rep_len(as.double(v), n))
  if (!is.null(sigma_x)) {
    cols$fwhm_x <- cols$fwhm_x * FWHM_PER_SIGMA
    cols$fwhm_y <- cols$fwhm_y * FWHM_PER_SIGMA
  }
  list2DF(cols, nrow = n)
}

# The five spot columns as plain double vectors of one length.
as_spot_columns <- function(spots, arg = "spots") {
  if (!is.list(spots) || is.object(spots) && !is.data.frame(spots))
    abort("`%s` must be a data frame or list with columns %s, not %s.",
          arg, paste(SPOT_COLUMNS, collapse = ", "), describe(spots))
  missing <- setdiff(SPOT_COLUMNS, names(spots))
  if (length(missing))
    abort("`%s` lacks the column%s %s.", arg,
          if (length(missing) > 1L) "s" else "",
          paste0("`", missing, "`", collapse = ", "))
  cols <- lapply(SPOT_COLUMNS, function(name) {
    v <- spots[[name]]
    if (!is_plain_numeric(v) || !is.null(dim(v)) && length(dim(v)) > 1L)
      abort("Column `%s` of `%s` must be a numeric vector, not %s.",
            name, arg, describe(v))
    v
  })
  names(cols) <- SPOT_COLUMNS
  lens <- lengths(cols)
  if (any(lens != lens[1L]))
    abort("The columns of `%s` must have one length, not %s.", arg,
          paste(lens, collapse = ", "))
  check_count(lens[1L], "spots", arg)
  lapply(cols, as.double)
}
