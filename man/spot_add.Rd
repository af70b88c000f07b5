\name{spot_add}
\alias{spot_add}
\title{Add Spots onto Existing Values}
\description{
  Adds the contributions of spots onto values the caller already holds, one value per point.
}
\usage{
spot_add(values, spots, x, y = NULL)
}
\arguments{
  \item{values}{a numeric vector with one value per point, the values to
    add onto, for instance a background or an earlier field.}
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}.}
  \item{x, y}{the points, as in \code{\link{spot_sum}}.}
}
\value{
  A double vector: \code{values} plus the contribution of each spot at
  each point, added in row order by the native entry point
  \code{DVK_add_spot}. \code{values} itself is not changed.
}
\details{
  \code{spot_add(numeric(n), spots, x, y)} equals \code{spot_sum(spots,
  x, y)} bit for bit, and adding the spots in two batches gives the same
  bits as adding them all at once.
}
\seealso{\code{\link{spot_sum}}}
\examples{
pts <- cbind(c(0, 1, 2), c(0, 0, 0))
background <- c(0.1, 0.1, 0.1)
s <- spots(x = 1, y = 0, fwhm_x = 1)
spot_add(background, s, pts)
}
