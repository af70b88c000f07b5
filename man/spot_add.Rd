\name{spot_add}
\alias{spot_add}
\title{Add Spots onto Existing Values}
\description{
  Adds the contributions of spots onto values the caller already holds, one value per point.
}
\usage{
spot_add(values, spots, x, y = NULL, cl = NULL, tol = 0,
         chunk = 1e6, weights = NULL, by = NULL)
}
\arguments{
  \item{values}{a numeric vector or array with one value per point, the
    values to add onto, for instance a background or an earlier field; or
    a grid made by \code{\link{spot_grid}}, to add more spots onto it.
    With \code{weights} or \code{by}, a numeric matrix of one row per
    point and one column per layer.}
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}. Onto a grid, also a chunked source, as in
    \code{\link{spot_grid}}.}
  \item{x, y}{the points, as in \code{\link{spot_sum}}. Left out for a
    grid, which keeps its own axes (given, they must be those axes).}
  \item{cl}{\code{NULL}, a number of local worker processes, a
    cluster, or \code{"future"}, as in \code{\link{spot_sum}} and
    \code{\link{spot_grid}}.}
  \item{tol}{one number in \eqn{[0, 1)}, as in \code{\link{spot_sum}}:
    the default 0 keeps far tails; \code{tol = 1e-12} is much faster and
    changes no value by more than \code{1e-12} times the summed spot
    heights. Left out for a grid, which keeps the \code{tol} it was made
    with (given, it must be that one).}
  \item{chunk}{the rows read at a time from a chunked source, as in
    \code{\link{spot_grid}}.}
  \item{weights, by}{several weights per spot, one layer each, as in
    \code{\link{spot_sum}}: \code{weights} a numeric matrix with one row
    per spot or the names of numeric columns of \code{spots}; \code{by} a
    factor with one value per spot, one layer per level. Not for a grid,
    which keeps the layers it was made with.}
}
\value{
  \code{values} plus the contribution of each spot at each point, added
  in row order exactly as the native entry point \code{DVK_add_spot} adds
  one spot, as doubles and with the attributes of \code{values} (such as
  its dimensions and names). \code{values} itself is not changed. With
  \code{weights} or \code{by}, the matrix \code{values} plus each layer's
  spots in its column: each column is, bit for bit, \code{spot_add()} of
  that column with the layer's column alone as the weight, and the
  columns are named after the layers where \code{values} has no
  \code{dimnames}.
}
\details{
  \code{spot_add(numeric(n), spots, x, y)} equals \code{spot_sum(spots,
  x, y)} bit for bit, and adding the spots in two batches gives the same
  bits as adding them all at once. The result is a single copy of
  \code{values}; a call can be interrupted at any time, as described for
  \code{\link{spot_grid}}. The points are indexed as for
  \code{\link{spot_sum}}, with the same memory, and the result is the
  same, bit for bit, as without the index, signed zeros in \code{values}
  included.
}
\section{Adding onto a grid}{
  With a grid from \code{\link{spot_grid}} as \code{values}, the spots
  are added on its axes and in its mode (\code{exact}, \code{tol},
  \code{integrate} as it was made); an \code{x}, \code{y} or \code{tol}
  that contradicts the grid is an error. The result is the grid with the
  new spots added, its \code{n_spots} and \code{total_weight} brought up
  to date. In the exact mode, a grid made from some spots and then given
  the rest with \code{spot_add()}, in one call or chunk after chunk, has
  the same bits as \code{spot_grid()} over all of them in that order. In
  the fast and integrated modes each call sums its spots on its own
  (tiles first), so the result is within the bound of those modes (see
  \code{\link{spot_grid}}), not bit for bit. A call that fails returns
  nothing and leaves \code{values} as it was.
}
\seealso{\code{\link{spot_sum}}, \code{\link{spot_grid}}}
\examples{
pts <- cbind(c(0, 1, 2), c(0, 0, 0))
background <- c(0.1, 0.1, 0.1)
s <- spots(x = 1, y = 0, fwhm_x = 1)
spot_add(background, s, pts)

# A background image keeps its shape.
frame <- matrix(0.1, 3, 2)
spot_add(frame, s, expand.grid(0:2, 0:1))

# Faster, where tails below 1e-12 of the spot's height do not matter:
spot_add(frame, s, expand.grid(0:2, 0:1), tol = 1e-12)

# Onto a grid: two batches give the bits of one.
a <- spots(x = c(3, 8), y = c(4, 6), fwhm_x = 2)
b <- spots(x = 5, y = 5, fwhm_x = 3)
g <- spot_add(spot_grid(a, 1:10, 1:10, exact = TRUE), b)
identical(g$z, spot_grid(rbind(a, b), 1:10, 1:10, exact = TRUE)$z)

# Layers: one column of values per layer.
two <- spot_add(matrix(0.1, 3, 2), spots(x = c(0, 2), y = 0, fwhm_x = 1),
                pts, by = c("left", "right"))
two
}
