\name{plot.spot_grid}
\alias{plot.spot_grid}
\alias{print.spot_grid}
\title{Show a Rendered Spot Field}
\description{
  Draws a rendered field as an image with a colour key, or prints a short summary of it.
}
\usage{
\method{plot}{spot_grid}(x, contours = FALSE,
     col = grDevices::hcl.colors(64, "viridis"), xlab = "x", ylab = "y",
     main = NULL, asp = 1, ...)

\method{print}{spot_grid}(x, digits = getOption("digits") - 3L, ...)
}
\arguments{
  \item{x}{a \code{"spot_grid"} object from \code{\link{spot_grid}}.}
  \item{contours}{\code{TRUE} to draw contour lines over the image, or a
    number of contour levels.}
  \item{col}{the colour palette of the image and its key.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{asp}{the aspect ratio, 1 for equal scales on both axes.}
  \item{digits}{significant digits of the printed figures.}
  \item{\dots}{further arguments passed to \code{\link[graphics]{image}}
    by \code{plot}; ignored by \code{print}.}
}
\value{\code{x}, invisibly.}
\details{
  \code{plot} draws the field as an image with a colour key in the right
  margin. \code{print} describes the grid in a few lines: its size, the
  ranges of the axes and values, and the trapezoid-rule integral of the
  field over the grid beside the total weight of the spots, which it
  approaches when the grid covers the spots and resolves them.
}
\examples{
g <- spot_grid(spots(x = 0, y = 0, fwhm_x = 2, fwhm_y = 1),
               x = seq(-3, 3, by = 0.1), y = seq(-2, 2, by = 0.1))
print(g)
plot(g, contours = 6)
}
