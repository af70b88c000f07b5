\name{spot_grid}
\alias{spot_grid}
\title{Render a Spot Field on a Grid}
\description{
  Evaluates a spot field on the nodes of a rectangular grid, for images,
  density maps and simulated detector frames: sampled at each node, or
  integrated over each node's pixel.
}
\usage{
spot_grid(spots, x, y, exact = TRUE, cl = NULL, tol = 0, integrate = FALSE)
}
\arguments{
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}.}
  \item{x, y}{strictly increasing, finite numeric vectors: the grid
    coordinates along each axis. They need not be evenly spaced.}
  \item{exact}{\code{TRUE} for values identical to \code{spot_sum()} at
    each node; \code{FALSE} for the faster separable evaluation. Ignored
    when \code{integrate = TRUE}.}
  \item{cl}{\code{NULL}, a number of local worker processes, or a cluster,
    as in \code{\link{spot_sum}}. Workers take blocks of grid columns; the
    answer is identical to the serial one.}
  \item{tol}{one number in \eqn{[0, 1)}: a spot's contribution is dropped
    where its Gaussian factor \eqn{e^{-q/2}}{exp(-q / 2)} is below
    \code{tol}. The default 0 drops only exact zeros.}
  \item{integrate}{\code{TRUE} for the mean of the field over each node's
    cell (the pixel) instead of its value at the node.}
}
\value{
  An object of class \code{"spot_grid"}: a list with the axes \code{x} and
  \code{y} and the \code{length(x)} by \code{length(y)} matrix \code{z},
  \code{z[i, j]} being the value at \code{(x[i], y[j])}, or the mean over
  its cell with \code{integrate = TRUE}. The attributes \code{n_spots},
  \code{total_weight}, \code{exact}, \code{tol} and \code{integrate}
  record how it was made. It can be passed directly to
  \code{\link[graphics]{image}}, \code{\link[graphics]{contour}} and
  \code{\link[graphics]{persp}}; see also \code{\link{plot.spot_grid}}.
}
\section{Conventions}{
  The nodes are pixel centres. Node \code{(x[i], y[j])} owns the cell
  that reaches halfway to its neighbours along each axis, and as far
  beyond the first and last nodes as the neighbouring half step; on the
  unit grid \code{0:(n - 1)} the cell of node \code{i} is
  \eqn{[i - 1/2, i + 1/2]}. \code{z} has one row per \code{x} and one
  column per \code{y}, as \code{\link{outer}} and
  \code{\link[graphics]{image}} expect: \code{image()} draws \code{z[1, 1]}
  at the bottom left and \code{x} increasing to the right.
}
\section{Tolerance}{
  With \code{tol > 0} a spot adds nothing at a node where
  \eqn{q > c}, with \eqn{q} the squared distance in units of sigma (see
  \code{\link{Dorvik-package}}) and the cut \eqn{c = -2 \log(tol)}{c = -2
  log(tol)}, rounded up so that \eqn{e^{-c/2} \le tol}{exp(-c / 2) <= tol},
  and never beyond \eqn{c = 1500}, past which every contribution is an
  exact \eqn{+0}. Everywhere else the contribution is exactly what it is
  with \code{tol = 0}. Hence:
  \itemize{
    \item with \code{exact = TRUE}, \code{as.vector(z)} is identical, bit
      for bit, to \code{spot_sum(spots, expand.grid(x, y), tol = tol)};
    \item at every node the value differs from the one with \code{tol = 0}
      by at most \code{tol} times the sum of the spots' heights
      \eqn{|w| / (2 \pi \sigma_x \sigma_y)}{|w| / (2 pi sx sy)} (give or
      take the rounding of the last bits);
    \item in the continuous plane the region dropped holds the fraction
      \eqn{e^{-c/2} \le tol}{exp(-c / 2) <= tol} of each spot's weight.
  }
  Each spot visits only the nodes of its window, so the cost falls with
  \code{tol}: at \code{tol = 1e-12} a window reaches 7.4 sigma, against
  38.7 sigma at \code{tol = 0}. In the fast mode the window is the
  rectangle that bounds the ellipse \eqn{q \le c}{q <= c}.
}
\section{Fast mode}{
  With \code{exact = FALSE}, each spot uses the separability of the
  Gaussian, \eqn{e^{-(a+b)/2} = e^{-a/2} e^{-b/2}}{exp(-(a + b)/2) =
  exp(-a/2) exp(-b/2)}, over the rectangle that bounds its window, so that
  it costs one exponential per grid coordinate of its window instead of
  one per node. At every node the result is within
  \eqn{10^{-12}}{1e-12} of the exact one relative to the sum of the
  absolute contributions of the spots at that node (measured: below
  \eqn{10^{-15}}{1e-15}), plus, with \code{tol > 0}, at most \code{tol}
  times the summed spot heights; with weights of one sign that is a
  relative \eqn{10^{-12}}{1e-12} of the value itself. Where values
  underflow to subnormal numbers both modes lose precision and may differ
  by a few multiples of the smallest subnormal times the spot height.

  Spots whose windows span a few dozen nodes or more are summed tile by
  tile with a register-blocked kernel, each node adding them in spot
  order with one fused multiply-add each; the others follow node by node.
  The result depends only on the spots and the grid, never on \code{cl}
  or on how the columns are split. It can differ in the last bits between
  machines: x86-64 processors with AVX2 and FMA fuse each product and sum,
  other processors round them separately; both are within the bound.
  \code{integrate = TRUE} uses the same tiles and the same ordering.
}
\section{Integrated pixels}{
  With \code{integrate = TRUE}, each value is the field integrated over
  the node's cell and divided by the cell's area: the mean over the
  pixel. On a unit grid that is the flux falling on each pixel, so that
  \code{sum(z)} of a spot well inside the grid is its weight. Each axis
  contributes a difference of the normal distribution function, formed
  without cancellation (from the upper tail on either side of the centre,
  from \eqn{\mathrm{erf}}{erf} across it, and from a series about the
  cell's centre for cells narrow beside sigma), and the value is the
  weight times the two axis factors. Near a spot each value is accurate to a few
  units in the last place; \eqn{u} sigmas out the relative error grows
  like \eqn{u^2} times the rounding of the cell's position, as for any
  evaluation of a tail from rounded coordinates. Adaptive quadrature of
  the density agrees to better than \eqn{10^{-12}}{1e-12} relative
  wherever the value exceeds \eqn{10^{-290}}{1e-290} (measured: at most
  \eqn{4 \times 10^{-13}}{4e-13}, on cells a few thousandths of a sigma
  wide, where the reference's own rounding dominates), and \code{sum(z)} times the cell areas
  equals the weight held by the grid's extent within
  \eqn{10^{-13}}{1e-13} relative (measured: about
  \eqn{10^{-15}}{1e-15}). With \code{tol > 0} each spot's window
  stops where each tail holds \code{tol / 4} of the mass, so at most the
  fraction \code{tol} of each spot's weight is dropped. \code{exact} plays
  no part. Each axis needs at least two nodes, so that its cells have a
  width. Spots with a non-finite value or a zero width are evaluated on
  the whole grid and give what the arithmetic gives: \code{NaN} (or
  infinite values for an infinite weight).
}
\section{Cost, interrupts and progress}{
  The grid is never expanded into a list of points. The result is
  allocated once; beyond it, a call needs \code{4 * (length(x) +
  length(y))} doubles of scratch space. A call can be interrupted at any
  time (within a fraction of a second) and then returns nothing. In
  interactive sessions a call that runs for more than two seconds shows
  a progress bar from \pkg{cli}; \code{options(dorvik.progress = FALSE)}
  turns it off, \code{TRUE} turns it on in non-interactive sessions too,
  and \pkg{cli}'s own options (such as \code{cli.progress_show_after})
  apply.

  Spots with a non-finite centre, width or height visit the whole grid.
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

# A tolerance: contributions below 1e-9 of each spot's height are dropped,
# which changes no value by more than 1e-9 times the summed heights.
quick <- spot_grid(s, x = 1:40, y = 1:40, tol = 1e-9)
max(abs(quick$z - g$z))

# Pixel means: a spot narrower than a pixel keeps its weight.
star <- spots(x = 20.3, y = 19.8, fwhm_x = 0.7, weight = 1000)
sum(spot_grid(star, 1:40, 1:40, integrate = TRUE)$z)
sum(spot_grid(star, 1:40, 1:40)$z)
}
