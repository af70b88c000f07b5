# The axes of a grid: whether their nodes are evenly spaced, and the
# edges of the pixels around the nodes.

# Steps that differ by a millionth of the step count as even.  Rounding
# alone leaves more than image()'s tolerance between the steps of an axis
# far from zero (those of 1e6 + 0:4 * 1e-3 differ by 1.2e-7 of the step),
# and a millionth of a pixel shows in no picture or raster.
EVEN_TOL <- 1e-6

even_axis <- function(v, tol = EVEN_TOL) {
  n <- length(v)
  if (n < 3L) return(TRUE)
  step <- (v[n] - v[1L]) / (n - 1)
  all(abs(diff(v) - step) <= tol * step)
}

# The edges of the pixels around the nodes of an axis: halfway between
# neighbouring nodes, and beyond the outer nodes by half the neighbouring
# step.  An axis of a single node has no step of its own; `step` stands in.
cell_edges <- function(v, step = NA_real_) {
  n <- length(v)
  if (n < 2L) return(v + c(-0.5, 0.5) * step)
  c(v[1L] - 0.5 * (v[2L] - v[1L]), 0.5 * v[-n] + 0.5 * v[-1L],
    v[n] + 0.5 * (v[n] - v[n - 1L]))
}

# The pixel edges of both axes of a grid as a picture shows them.  A
# single node along one axis takes the mean step of the other, so that a
# row of nodes shows as a row of square pixels; a single node along both
# takes a pixel of one unit.
grid_edges <- function(g) {
  mean_step <- function(v) {
    n <- length(v)
    if (n < 2L) NA_real_ else (v[n] - v[1L]) / (n - 1)
  }
  sx <- mean_step(g$x)
  sy <- mean_step(g$y)
  if (is.na(sx) && is.na(sy)) sx <- sy <- 1
  list(x = cell_edges(g$x, if (is.na(sx)) sy else sx),
       y = cell_edges(g$y, if (is.na(sy)) sx else sy))
}
