\name{spots}
\alias{spots}
\title{Describe Gaussian Spots}
\description{
  Builds the table of spots that the other functions take: one row per spot, with its centre, its widths along x and y and its weight.
}
\usage{
spots(x, y, fwhm_x, fwhm_y = fwhm_x, weight = 1,
      sigma_x = NULL, sigma_y = sigma_x)
}
\arguments{
  \item{x, y}{numeric vectors: the coordinates of the spot centres.}
  \item{fwhm_x, fwhm_y}{numeric vectors: the full widths at half maximum
    along x and along y. \code{fwhm_y} defaults to \code{fwhm_x}, giving
    round spots.}
  \item{weight}{numeric vector: the weight of each spot, its integral
    over the plane for positive widths.}
  \item{sigma_x, sigma_y}{numeric vectors: the widths as standard
    deviations instead, for a call that gives neither \code{fwhm_x} nor
    \code{fwhm_y}. \code{sigma_y} defaults to \code{sigma_x}.}
}
\value{
  A data frame with the double columns \code{x}, \code{y}, \code{fwhm_x},
  \code{fwhm_y} and \code{weight}, one row per spot. Arguments of length
  one are recycled; any other length must match the longest argument.
  Widths given as \code{sigma_x} and \code{sigma_y} are stored as FWHM,
  multiplied by \eqn{2\sqrt{2\log 2}}{2 sqrt(2 log 2)} (the double
  \code{2.3548200450309493}).
}
\details{
  Every function of the package takes as \code{spots} any data frame or
  list with these five numeric columns; other columns are ignored.
  Values are not checked: zero, negative and non-finite widths, weights
  and centres give what IEEE arithmetic makes of them (see
  \code{\link{Dorvik-package}}); a call of \code{\link{spot_sum}},
  \code{\link{spot_add}} or \code{\link{spot_grid}} warns about spots
  that spoil every value.
}
\seealso{\code{\link{spot_sum}}, \code{\link{spot_grid}}}
\examples{
spots(x = 1:3, y = c(2, 5, 1), fwhm_x = 2, fwhm_y = c(1, 2, 3),
      weight = c(10, 5, 1))

# The same widths as standard deviations:
spots(x = 0, y = 0, sigma_x = 2, sigma_y = 1)
}
