SPOT_COLUMNS <- c("x", "y", "fwhm_x", "fwhm_y", "weight")

spots <- function(x, y, fwhm_x, fwhm_y = fwhm_x, weight = 1) {
  cols <- list(x = x, y = y, fwhm_x = fwhm_x, fwhm_y = fwhm_y, weight = weight)
  for (name in SPOT_COLUMNS) check_numeric(cols[[name]], name)
  lens <- lengths(cols)
  # As in R's arithmetic, a zero-length argument makes the result empty.
  n <- if (any(lens == 0L)) 0L else max(lens)
  bad <- lens != n & lens != 1L
  if (any(bad)) {
    name <- SPOT_COLUMNS[bad][1L]
    abort("`%s` must have length 1 or %.0f, not %.0f.", name, as.double(n),
          as.double(lens[[name]]))
  }
  check_count(n, "spots", "x")
  cols <- lapply(cols, function(v) rep_len(as.double(v), n))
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
