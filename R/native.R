# The only callers of the native code.  The C side checks the type and
# length of everything it is given as well, so no array is read or
# written past its end.  Spots arrive as the list of five double columns
# of as_spot_columns(), points and axes as double vectors.

native_points <- function(s, px, py, values = NULL, tol = 0, progress = NULL) {
  .Call("DVK_points_call", s, px, py, values, tol, progress,
        PACKAGE = "Dorvik")
}

GRID_MODES <- c(exact = 0L, fast = 1L, integrate = 2L)

# Columns [from, to) of the grid on the whole axes gx and gy, from +0 or
# added onto `values` (a double vector of one value per node of them).
native_grid <- function(s, gx, gy, cols, mode, tol = 0, progress = NULL,
                        values = NULL) {
  .Call("DVK_grid_call", s, gx, gy, as.integer(cols), GRID_MODES[[mode]],
        tol, progress, values, PACKAGE = "Dorvik")
}

# Per layer of z (nx by ny values each): the smallest and largest finite
# values, how many are finite and, given the pixel widths wx and wy, the
# integral over the pixels; read in place, without a copy of z.
native_field_summary <- function(z, nx, ny, wx = NULL, wy = NULL) {
  s <- .Call("DVK_field_summary", z, as.integer(nx), as.integer(ny),
             if (!is.null(wx)) as.double(wx), if (!is.null(wy)) as.double(wy),
             PACKAGE = "Dorvik")
  dimnames(s) <- list(NULL, c("min", "max", "finite", "integral"))
  s
}
