\name{plot.spot_grid}
\alias{plot.spot_grid}
\alias{print.spot_grid}
\title{Show a Rendered Spot Field}
\description{
  Draws a rendered field as an image with a colour key, on a linear,
  square-root, log or asinh scale, or prints a short summary of it. A
  grid of several layers is drawn as a panel per layer, as one layer, as
  a colour composite of three layers, or as a property coloured by its
  local mean and lit by a density.
}
\usage{
\method{plot}{spot_grid}(x, scale = c("linear", "sqrt", "log", "asinh"),
     zlim = NULL, col = grDevices::hcl.colors(256, "viridis"),
     breaks = NULL, na.col = "grey50", contours = FALSE, key = NULL,
     softening = NULL, xlab = "x", ylab = "y", main = NULL, asp = 1,
     useRaster = NULL, log = "", layer = NULL, rgb = NULL,
     property = NULL, density = NULL, plim = NULL, ...)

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
    values and zero; under the log scale, see Details. With \code{rgb},
    one pair for all three layers or a list of three (each a pair or
    \code{NULL}); with \code{property}, the limits of the density.}
  \item{col}{the colour palette of the image and its key; with
    \code{property}, the palette of the local mean, by default
    \code{rainbow(256, end = 0.8)}. Unused by \code{rgb}.}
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
  \item{layer}{for a grid of several layers, the name or index of the
    one layer to draw.}
  \item{rgb}{for a grid of several layers, three layers (names or
    indices) to draw as the red, green and blue of a colour composite; or
    a function that takes the array \code{z} and returns one colour per
    node, in the order of \code{z[, , 1]}.}
  \item{property, density}{for a grid of several layers, the layer of a
    property summed with the spots' weights and the layer of the weights
    themselves: each node is coloured by the local mean of the property,
    \code{property / density}, and lit by the density.}
  \item{plim}{the local means of the property at the two ends of the
    palette; by default their range.}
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
\section{Grids of several layers}{
  A grid rendered with several weights (\code{spot_grid(weights = )}, or
  \code{by = } for one layer per level of a factor) holds a layer per
  weight:
  \code{z} is an array of \code{length(x)} by \code{length(y)} by the
  number of layers, whose third \code{dimnames} are the layer names.
  \code{print} names the layers and gives each its range of values, its
  integral over the pixels and its total weight.

  \code{plot} draws a panel per layer by default, each as a single field
  with its own key and titled with its layer's name; the arguments apply
  to every panel, so a common \code{zlim} puts them on one colour scale.
  The panels are laid out with \code{par(mfrow = )} to show them largest
  on the device, and the layout is put back afterwards, as
  \code{\link[stats]{plot.ts}} does: the next plot fills the device again,
  and \code{add = TRUE} is refused. To add to a layer's picture, draw it
  alone with \code{layer}: it is drawn exactly as a grid of that one field
  would be (titled with its name unless \code{main} is given), leaving
  the image's coordinates in \code{par()}.

  \code{rgb} makes a colour composite of three layers, such as the bands
  of a star field. Each layer is put on the display \code{scale} and
  scaled from 0 to 1 between its own limits, so that a faint band shows
  as well as a bright one; values beyond the limits are clamped. A node
  with a non-finite value in any of the three is shown in \code{na.col}.
  A composite has no colour key.

  \code{property} and \code{density} colour a property by its local mean,
  as localisation microscopy draws depth: render a layer of weight 1 per
  localisation (the density) and one weighted by its depth; their ratio
  is the mean depth around each node. The hue is that mean on the
  palette \code{col} between \code{plim}; the brightness is the density
  on the display \code{scale} between \code{zlim}, from black to the full
  colour. Nodes of no positive density have no mean and are shown in the
  grey of their brightness, black for none. Two keys stand right of the
  image: the palette labelled with the property's local mean, and a grey
  bar of brightness labelled with the density.

  \code{\link[=as.raster.spot_grid]{as.raster}} takes the same \code{layer},
  \code{rgb}, \code{property} and \code{density} and gives the picture
  as a raster.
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

# Several layers over the same spots: a weight per layer.
depth <- runif(40, -1, 1)
colour <- runif(40)  # from red to blue
wide <- spots(s$x, s$y, fwhm_x = 3, weight = s$weight)
layers <- spot_grid(wide, x = 1:50, y = 1:50,
                    weights = cbind(density = 1, depth = depth,
                                    red = s$weight * colour,
                                    green = s$weight * 0.5,
                                    blue = s$weight * (1 - colour)))
layers
plot(layers)                         # a panel per layer
plot(layers, layer = "green", scale = "log")
plot(layers, rgb = c("red", "green", "blue"), scale = "asinh")
plot(layers, property = "depth", density = "density")
}
