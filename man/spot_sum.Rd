\name{spot_sum}
\alias{spot_sum}
\title{Evaluate a Spot Field at Points}
\description{
  Evaluates the sum of all spots at each of a list of points.
}
\usage{
spot_sum(spots, x, y = NULL, cl = NULL, tol = 0)
}
\arguments{
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}.}
  \item{x, y}{the points: numeric vectors of equal length, or, with
    \code{y = NULL}, \code{x} as a two-column matrix or data frame (whose
    columns named \code{x} and \code{y} are matched by name), or a list
    with elements \code{x} and \code{y}.}
  \item{cl}{\code{NULL} to evaluate in this process, a positive whole
    number of local worker processes (forked on Unix), or a cluster made
    by the \pkg{parallel} package, for instance a socket cluster across
    hosts on which \pkg{Dorvik} is installed.}
  \item{tol}{one number in \eqn{[0, 1)}: a spot's contribution is dropped
    where its Gaussian factor \eqn{e^{-q/2}}{exp(-q / 2)} is below
    \code{tol}; see \code{\link{spot_grid}}. The default 0 drops only
    exact zeros.}
}
\value{
  A double vector with the summed value of all spots at each point,
  named after the points when they have names.
}
\details{
  Each value is the sum of the spots' contributions at its point, added
  in row order from \eqn{+0}; with \code{tol = 0} it is identical, bit for
  bit, to what the native entry point \code{DVK_PBR} gives. With
  \code{tol > 0} each value differs from that by at most \code{tol} times
  the sum of the spots' heights. With workers, the points are split into
  one contiguous chunk per worker and the answer is identical, bit for
  bit, to the serial one. Non-finite values flow through as described in
  \code{\link{Dorvik-package}}.

  The coordinates are not copied when they are double vectors already,
  and the result is allocated once. A call can be interrupted at any time
  and shows a progress bar when it runs long in an interactive session,
  as described for \code{\link{spot_grid}}.
}
\seealso{\code{\link{spot_add}}, \code{\link{spot_grid}}}
\examples{
s <- spots(x = c(0, 2), y = c(0, 1), fwhm_x = c(1, 2), weight = c(1, 2))
spot_sum(s, x = c(0, 1, 2), y = c(0, 0.5, 1))
spot_sum(s, cbind(c(0, 1, 2), c(0, 0.5, 1)))

# Dropping what lies below 1e-6 of each spot's height:
spot_sum(s, x = c(0, 1, 2, 9), y = c(0, 0.5, 1, 9), tol = 1e-6)

# Two local worker processes give the same answer.
pts <- cbind(runif(1000, -2, 4), runif(1000, -2, 3))
identical(spot_sum(s, pts), spot_sum(s, pts, cl = 2))
}
