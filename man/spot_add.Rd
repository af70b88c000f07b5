\name{spot_add}
\alias{spot_add}
\title{Add Spots onto Existing Values}
\description{
  Adds the contributions of spots onto values the caller already holds, one value per point.
}
\usage{
spot_add(values, spots, x, y = NULL, cl = NULL, tol = 0)
}
\arguments{
  \item{values}{a numeric vector or array with one value per point, the
    values to add onto, for instance a background or an earlier field.}
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}.}
  \item{x, y}{the points, as in \code{\link{spot_sum}}.}
  \item{cl}{\code{NULL}, a number of local worker processes, or a
    cluster, as in \code{\link{spot_sum}}.}
  \item{tol}{one number in \eqn{[0, 1)}, as in \code{\link{spot_sum}}:
    the default 0 keeps far tails; \code{tol = 1e-12} is much faster and
    changes no value by more than \code{1e-12} times the summed spot
    heights.}
}
\value{
  \code{values} plus the contribution of each spot at each point, added
  in row order exactly as the native entry point \code{DVK_add_spot} adds
  one spot, as doubles and with the attributes of \code{values} (such as
  its dimensions and names). \code{values} itself is not changed.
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
\seealso{\code{\link{spot_sum}}}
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
}
