# The only callers of the native code.  Every count passed is the length
# of the vector it describes, so no array is read or written past its end.

native_sum <- function(s, px, py) {
  .C("DVK_PBR", length(s$x), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight,
     length(px), px, py, result = double(length(px)),
     NAOK = TRUE, PACKAGE = "Dorvik")$result
}

native_add <- function(s, px, py, values) {
  .C("DVK_add_spots", length(s$x), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight,
     length(px), px, py, result = values,
     NAOK = TRUE, PACKAGE = "Dorvik")$result
}

native_grid <- function(s, gx, gy, exact) {
  nx <- length(gx)
  ny <- length(gy)
  # .C keeps the dim attribute of the copy it returns, so the matrix is not
  # copied once more to shape it.
  .C("DVK_sum_grid", length(s$x), s$x, s$y, s$fwhm_x, s$fwhm_y,
     s$weight, nx, gx, ny, gy, as.integer(exact), double(nx + ny),
     result = matrix(0, nx, ny), NAOK = TRUE, PACKAGE = "Dorvik")$result
}
