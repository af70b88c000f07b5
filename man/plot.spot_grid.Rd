\name{plot.spot_grid}
\alias{plot.spot_grid}
\alias{print.spot_grid}
\title{Show a Rendered Spot Field}
\description{
  Draws a rendered field as an image with a colour key, on a linear,
  square-root, log or asinh scale, or prints a short summary of it.
}
\usage{
\method{plot}{spot_grid}(x, scale = c("linear", "sqrt", "log", "asinh"),
     zlim = NULL, col = grDevices::hcl.colors(256, "viridis"),
     breaks = NULL, na.col = "grey50", contours = FALSE, key = NULL,
     softening = NULL, xlab = "x", ylab = "y", main = NULL, asp = 1,
     useRaster = NULL, log = "", ...)

\method{print}{spot_grid}(x, digits = getOption("digits") - 3L, ...)
}
\arguments{
  \item{x}{a \code{"spot_grid"} object from \code{\link{spot_grid}}.}
  \item{scale}{the display scale: \code{"linear"}, \code{"sqrt"} (a
    signed square root, \eqn{\mathrm{sign}(z)\sqrt{|z|}}{sign(z) sqrt(|z|)}),
    \code{"log"} (base 10) or \code{"asinh"}
    (\eqn{\mathrm{asinh}(z / a)}{asinh(z / a)} with \eqn{a} the
    \code{softening}).}
  \item{zlim}{the values at the two ends of the colour key, in the units
    of the field whatever the scale. By default the range of the finite
    values and zero; under the log scale, see Details.}
  \item{col}{the colour palette of the image and its key.}
  \item{breaks}{optionally, increasing values in the field's units that
    divide the key into the \code{length(col)} colours; they replace
    \code{zlim}.}
  \item{na.col}{the colour of non-finite values: \code{NaN}, \code{NA},
    \code{Inf} and \code{-Inf}.}
  \item{contours}{\code{TRUE} to draw contour lines over the image, or a
    number of contour levels. They are spaced evenly on the display
    scale. Where no contour can exist (a grid of one node along an axis,
    or without a finite value) none is drawn.}
  \item{key}{\code{TRUE} to draw the colour key in the right margin;
    by default it is drawn unless \code{add = TRUE} is passed on.}
  \item{softening}{for the asinh scale, the value \eqn{a} at which it
    turns from linear (below) to logarithmic (above); by default a
    thousandth of the largest absolute value of \code{zlim}.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{asp}{the aspect ratio, 1 for equal scales on both axes, or
    \code{NA} to fill the plot region. The plot region is shrunk to fit
    the image, so that the frame and the axes end where the data do.}
  \item{useRaster}{\code{TRUE} to draw the image as a bitmap, as
    \code{\link[graphics]{image}} does; by default when the axes are
    evenly spaced to the rounding that \code{image} allows, no log axis is
    asked for and the device can draw bitmaps.}
  \item{log}{\code{TRUE} for the log scale, short for
    \code{scale = "log"}; or, as in \code{\link[graphics]{image}}, a
    string of the axes (\code{"x"}, \code{"y"}, \code{"xy"}) to draw on
    log coordinates.}
  \item{digits}{significant digits of the printed figures.}
  \item{\dots}{further arguments of \code{\link[graphics]{image}}, such
    as \code{xlim}, \code{ylim}, \code{axes}, \code{add} or graphical
    parameters, passed on by \code{plot}; ignored by \code{print}.}
}
\value{\code{x}, invisibly.}
\details{
  \code{plot} draws \code{z[i, j]} as the cell centred on
  \code{(x[i], y[j])}, \code{x} increasing to the right and \code{y}
  upwards, as \code{\link[graphics]{image}} does: each cell reaches
  halfway to the neighbouring nodes and, at the edges, half a step
  beyond the outer nodes. Every argument of \code{image} can be given,
  and those named above replace the defaults of \code{plot}.

  The colour key is labelled in the units of the field on every scale;
  its ticks are the values at those places, not their square roots or
  logarithms. Values beyond \code{zlim} are shown in the colour at that
  end of the key, so that nothing is left out of the picture; non-finite
  values are shown in \code{na.col}.

  The log scale cannot show values at or below zero: they are shown in
  the lowest colour, as values below \code{zlim} are. Its default
  \code{zlim} runs from the smallest positive value, but no lower than
  eight decades below the largest, up to the largest value, so that the
  faint spots of a field of weights over six decades stand out of a
  background that is exactly or nearly zero. A grid without a positive
  finite value has nothing to show on the log scale: unless \code{zlim}
  is given, \code{plot} warns, naming what the values are, and draws the
  frame with only the non-finite values in \code{na.col} and no key.

  After \code{plot}, as after \code{\link[graphics]{image}}, the user
  coordinates (\code{par("usr")}) are the extent of the image, half a
  step beyond the outer nodes, and the plot region is the image's, so
  that \code{\link[graphics]{points}}, \code{\link[graphics]{abline}},
  \code{\link[graphics]{text}} and \code{contour(add = TRUE)} land where
  the data are and are clipped at its box. The key is drawn in a strip
  of its own right of the image, after which the image's region and
  coordinates are put back. To make room for the key, \code{plot} widens
  the right margin when it is too narrow; with a fixed \code{asp} it
  narrows the plot region to the image. These settings stay in
  \code{par()} for what is added; the next \code{plot} of a grid on the
  device starts from the margins the last one found, and
  \code{par(mar = )} sets them for other plots. A single node along an
  axis is shown as a pixel as wide as the step of the other axis.

  \code{print} describes the grid in a few lines: its size and mode, the
  ranges of the axes and values, and the integral of the field over the
  pixels beside the total weight of the spots, which it approaches when
  the grid covers the spots and resolves them. The integral is the sum of
  each value times the area of its pixel, the pixels reaching halfway to
  the neighbouring nodes and half a step beyond the outer nodes: the sum
  that a \code{SpatRaster} or \code{im} of the grid holds (see
  \code{\link{as.data.frame.spot_grid}}). For a grid of cell means
  (\code{integrate = TRUE}) it is the integral of the field over that
  extent. A grid of one node along an axis has pixels of no area, and
  no integral is printed. \code{print} reads the values without copying
  them, so it is cheap on large grids.
}
\seealso{\code{\link{spot_grid}}; \code{\link{as.data.frame.spot_grid}}
  for the grid as a data frame, a raster picture, a terra
  \code{SpatRaster} or a spatstat \code{im}.}
\examples{
g <- spot_grid(spots(x = 0, y = 0, fwhm_x = 2, fwhm_y = 1),
               x = seq(-3, 3, by = 0.1), y = seq(-2, 2, by = 0.1))
print(g)
plot(g, contours = 6)

# Spots over five decades of weight: the log scale shows them all.
set.seed(1)
s <- spots(x = runif(40, 0, 50), y = runif(40, 0, 50), fwhm_x = 1.5,
           weight = 10^runif(40, 0, 5))
field <- spot_grid(s, x = 1:50, y = 1:50, integrate = TRUE)
plot(field, scale = "log", main = "log scale")
points(s$x, s$y, col = "white", cex = 0.4)
abline(h = 25, v = 25, col = "white", lty = 2)  # lands on the image
plot(field, scale = "asinh", softening = 1, col = grey.colors(32))
}
