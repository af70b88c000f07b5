# Degenerate spots.  The arithmetic decides what a spot gives, and these
# spots give no field worth having: a NaN (or NA) in any of its values, a
# zero width or an infinite weight makes every value of the result NaN or
# infinite, and an infinite width makes a spot of height zero.  A negative
# width is no width at all, yet the arithmetic takes it: it flips the sign
# of the spot, which is rarely what was meant, so it is named here too.
# Spots that are merely far from every point are fine.
#
# `s` is the list of five double columns from as_spot_columns(), its
# weight a matrix when the spots carry layers of weights.  Warns
# once, naming how many spots are degenerate and the first few of their
# rows, and returns those rows invisibly.
warn_degenerate <- function(s) {
  if (all_sound(s)) return(invisible(integer()))
  # With layers of weights, a spot spoils every layer it has a bad weight in.
  bad_weight <- !is.finite(s$weight)
  if (is.matrix(bad_weight)) bad_weight <- rowSums(bad_weight) > 0
  spoils <- is.na(s$x) | is.na(s$y) | is.na(s$fwhm_x) | is.na(s$fwhm_y) |
    s$fwhm_x == 0 | s$fwhm_y == 0 | bad_weight
  flat <- !spoils & (is.infinite(s$fwhm_x) | is.infinite(s$fwhm_y))
  flipped <- !spoils & !flat & (s$fwhm_x < 0 | s$fwhm_y < 0)
  rows <- which(spoils | flat | flipped)
  if (length(rows) == 0L) return(invisible(rows))
  why <- c(
    if (any(spoils))
      "a NaN value, a zero width or an infinite weight makes every value NaN or infinite",
    if (any(flat))
      "an infinite width gives a spot of height zero",
    if (any(flipped))
      "a negative width flips the sign of the spot (negative widths on both axes flip it back)"
  )
  n <- length(rows)
  warn("%s degenerate (%s %s of `spots`): %s.",
       if (n == 1L) "1 spot is" else sprintf("%.0f spots are", as.double(n)),
       if (n == 1L) "row" else "rows", format_rows(rows),
       paste(why, collapse = ", and "))
  invisible(rows)
}

# "3", "3 and 7", "3, 7 and 9", or "3, 7, 9, 12, 15, ..." beyond five.
format_rows <- function(rows, first = 5L) {
  if (length(rows) > first)
    return(paste0(paste(rows[seq_len(first)], collapse = ", "), ", ..."))
  if (length(rows) == 1L) return(as.character(rows))
  paste(paste(rows[-length(rows)], collapse = ", "), "and",
        rows[length(rows)])
}

# Whether every spot is sound, the common case: finite centres and
# weights, positive finite widths, found natively in one pass over each
# column.
all_sound <- function(s) .Call("DVK_spots_sound", s, PACKAGE = "Dorvik")
