\name{spot_grid}
\alias{spot_grid}
\title{Render a Spot Field on a Grid}
\description{
  Evaluates a spot field on the nodes of a rectangular grid, for images, density maps and simulated detector frames.
}
\usage{
spot_grid(spots, x, y, exact = TRUE, cl = NULL)
}
\arguments{
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}.}
  \item{x, y}{strictly increasing, finite numeric vectors: the grid
    coordinates along each axis. They need not be evenly spaced.}
  \item{exact}{\code{TRUE} for values identical to \code{spot_sum()} at
    each node; \code{FALSE} for the faster separable evaluation.}
  \item{cl}{\code{NULL}, a number of local worker processes, or a cluster,
    as in \code{\link{spot_sum}}. Workers take blocks of grid columns.}
}
\value{
  An object of class \code{"spot_grid"}: a list with the axes \code{x} and
  \code{y} and the \code{length(x)} by \code{length(y)} matrix \code{z},
  \code{z[i, j]} being the value at \code{(x[i], y[j])}. It can be passed
  directly to \code{\link[graphics]{image}}, \code{\link[graphics]{contour}}
  and \code{\link[graphics]{persp}}; see also
  \code{\link{plot.spot_grid}}.
}
\details{
  Each spot only visits the grid nodes where its contribution can be
  non-zero: beyond \eqn{q > 1500}, with \eqn{q} the squared distance in
  units of sigma as in \code{\link{Dorvik-package}}, it is an exact
  \eqn{+0}. Spots with a non-finite centre, width or height visit the
  whole grid. The grid is never expanded into a list of points: beyond the
  result, a call needs \code{length(x) + length(y)} doubles of scratch
  space, plus the copies that \code{.C} makes of its arguments (so about
  twice the size of \code{z} at the peak).

  With \code{exact = TRUE}, \code{as.vector(z)} is identical, bit for bit,
  to \code{spot_sum(spots, expand.grid(x, y))}.

  With \code{exact = FALSE}, each spot uses the separability of the
  Gaussian, \eqn{e^{-(a+b)/2} = e^{-a/2} e^{-b/2}}{exp(-(a + b)/2) =
  exp(-a/2) exp(-b/2)}, so that it costs one exponential per grid
  coordinate of its window instead of one per node. Each spot's
  contribution then differs from the exact one by a few units in the last
  place near its centre, growing with \eqn{q} to at most about
  \eqn{10^{-13}}{1e-13} relative where the spot has decayed to
  \eqn{10^{-300}}{1e-300}: at most a relative \eqn{10^{-12}}{1e-12}
  wherever the exact value exceeds \eqn{10^{-300}}{1e-300} (for spots
  higher than 1, \eqn{10^{-300}}{1e-300} times the height). For spots of
  mixed signs the bound holds relative to the sum of the absolute
  contributions. Below that, where the factors or the exact exponential are
  subnormal, both modes lose precision to underflow and differ by a few
  multiples of the smallest subnormal times the height; where the exact
  value is \eqn{+0} the fast one may be a tiny non-zero number.
}
\seealso{\code{\link{plot.spot_grid}}, \code{\link{spot_sum}}}
\examples{
s <- spots(x = c(12, 30, 22), y = c(12, 25, 30), fwhm_x = c(3, 6, 2),
           fwhm_y = c(3, 2, 5), weight = c(100, 60, 40))
g <- spot_grid(s, x = 1:40, y = 1:40)
g
plot(g, contours = TRUE)

# The same field at the expanded points:
identical(as.vector(g$z), spot_sum(s, expand.grid(g$x, g$y)))

# The fast mode agrees to about 1e-14 here.
fast <- spot_grid(s, x = 1:40, y = 1:40, exact = FALSE)
max(abs(fast$z - g$z) / pmax(g$z, 1e-300))
}
