\name{as.data.frame.spot_grid}
\alias{as.data.frame.spot_grid}
\alias{as.matrix.spot_grid}
\alias{as.raster.spot_grid}
\alias{as.im.spot_grid}
\alias{coerce,spot_grid,SpatRaster-method}
\alias{spot_grid-class}
\title{Convert a Rendered Grid}
\description{
  Turns a grid from \code{\link{spot_grid}} into a data frame of nodes
  (for \code{ggplot2::geom_raster()} and the like), its matrix, a raster
  picture the right way up, a terra \code{SpatRaster} or a spatstat
  \code{im}, with each node at the centre of its pixel. A grid of
  several layers becomes a data frame of them all, a multi-layer
  \code{SpatRaster} or a named list of images.
}
\usage{
\method{as.data.frame}{spot_grid}(x, row.names = NULL, optional = FALSE,
              layers = c("long", "wide"), ...)

\method{as.matrix}{spot_grid}(x, layer = NULL, ...)

\method{as.raster}{spot_grid}(x, scale = c("linear", "sqrt", "log", "asinh"),
          zlim = NULL, col = grDevices::hcl.colors(256, "viridis"),
          na.col = "grey50", softening = NULL, layer = NULL, rgb = NULL,
          property = NULL, density = NULL, plim = NULL, ...)

\method{as.im}{spot_grid}(X, layer = NULL, ...)
}
\arguments{
  \item{x, X}{a \code{"spot_grid"} object from \code{\link{spot_grid}}.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}:
    \code{row.names} may give the row names; \code{optional} is ignored,
    the columns always being \code{x}, \code{y} and \code{z}.}
  \item{scale, zlim, col, na.col, softening}{the display scale, the
    values at the ends of the palette in the field's units, the palette,
    the colour of non-finite values and the softening of the asinh
    scale, as in \code{\link{plot.spot_grid}}.}
  \item{layers}{for a grid of several layers, \code{"long"} for a
    column \code{layer} naming the layer of each row, or \code{"wide"}
    for a column of values per layer, named after it. A single field
    always gives the columns \code{x}, \code{y} and \code{z}.}
  \item{layer}{for a grid of several layers, the name or index of the
    layer to convert. \code{as.matrix} needs it; \code{as.im} gives every
    layer without it.}
  \item{rgb, property, density, plim}{for a grid of several layers, a
    colour composite of three layers, or a property coloured by its local
    mean and lit by a density, as in \code{\link{plot.spot_grid}}.}
  \item{\dots}{ignored.}
}
\value{
  \describe{
    \item{\code{as.data.frame}}{a data frame with the columns \code{x},
      \code{y} and \code{z} and one row per node, \code{x} varying
      fastest: row \code{i + (j - 1) * length(x)} holds
      \code{x[i]}, \code{y[j]} and \code{z[i, j]}.}
    \item{\code{as.matrix}}{the \code{length(x)} by \code{length(y)}
      matrix \code{z}, \code{z[i, j]} being the value at
      \code{(x[i], y[j])}.}
    \item{\code{as.raster}}{a \code{"raster"} object of
      \code{length(y)} rows and \code{length(x)} columns of colours,
      coloured as \code{plot} colours the field. As in every picture, its
      first row is the top, the largest \code{y}: it is
      \code{t(z)[length(y):1, ]} in colours. Each node takes one pixel,
      so on unevenly spaced axes the picture is not to scale.}
    \item{\code{as.im}}{a spatstat \code{"im"} whose pixel centres
      \code{xcol} and \code{yrow} are the nodes \code{x} and \code{y}
      and whose matrix \code{v} is \code{t(z)}.}
    \item{\code{terra::rast()}}{a \code{SpatRaster} of one layer named
      \code{z}, \code{length(y)} rows by \code{length(x)} columns, with
      the cell centres on the nodes and no coordinate reference system.}
  }
  For a grid of several layers:
  \describe{
    \item{\code{as.data.frame}}{in the long form, the columns \code{x},
      \code{y}, \code{layer} (a factor whose levels are the layer names,
      in their order) and \code{z}, the rows of each layer in turn, as
      the rows of a single field; in the wide form, \code{x}, \code{y}
      and a column per layer. A layer named \code{x} or \code{y} has no
      wide form.}
    \item{\code{as.matrix}}{the matrix of the layer \code{layer}; without
      it, an error, as a matrix holds one field (the array is
      \code{x$z}).}
    \item{\code{as.raster}}{the picture that \code{plot} draws with the
      same \code{layer}, \code{rgb} or \code{property} and
      \code{density}; one of them must be given.}
    \item{\code{as.im}}{a named \code{"imlist"} of an \code{im} per
      layer, as spatstat's own \code{as.im} gives for a data frame of
      several value columns; with \code{layer}, the \code{im} of that
      layer.}
    \item{\code{terra::rast()}}{a \code{SpatRaster} of a layer per
      layer, with the layer names.}
  }
}
\details{
  A node is the centre of its pixel, so a \code{SpatRaster}, an
  \code{im} or a raster drawn with \code{\link[graphics]{rasterImage}}
  reaches half a step beyond the outer nodes: the extent of the grid is
  \code{x[1] - dx / 2} to \code{x[nx] + dx / 2} by \code{y[1] - dy / 2}
  to \code{y[ny] + dy / 2}, with \code{dx} and \code{dy} the steps. A
  grid rendered with \code{integrate = TRUE} holds the mean of the field
  over exactly those pixels. The integral that \code{print} reports is
  the sum over the same pixels of each value times the pixel's area, so
  it is what \code{spatstat.geom::integral()} gives for the \code{im}.

  Conversions to \code{SpatRaster} and \code{im}, formats of evenly
  spaced pixels, need evenly spaced axes of two nodes or more; other
  grids get an error.

  The terra and spatstat packages are used only when they are installed.
  \code{terra::rast(x)} turns an object of a class it does not know into
  a \code{SpatRaster} with \code{as(x, "SpatRaster")}; this package
  provides that coercion (below). \code{spatstat.geom::as.im(x)} finds
  the \code{as.im} method, which is registered when spatstat.geom is
  loaded.
}
\section{Methods}{
  \describe{
    \item{coerce}{\code{signature(from = "spot_grid", to = "SpatRaster")}:
      used by \code{terra::rast(x)} and \code{as(x, "SpatRaster")}. The
      class \code{"spot_grid"} is registered with
      \code{\link[methods]{setOldClass}} for it.}
  }
}
\seealso{\code{\link{spot_grid}}, \code{\link{plot.spot_grid}}}
\examples{
# One spot off the centre of a grid of 1 by 0.5 pixels.
g <- spot_grid(spots(x = 4, y = 1, fwhm_x = 1), x = 0:6, y = seq(0, 2, by = 0.5))

d <- as.data.frame(g)
head(d)
d[which.max(d$z), ]
# With ggplot2: ggplot(d, aes(x, y, fill = z)) + geom_raster()

r <- as.raster(g)
dim(r)  # length(y) rows, length(x) columns
plot(NA, xlim = c(-0.5, 6.5), ylim = c(-0.25, 2.25), asp = 1,
     xlab = "x", ylab = "y")
rasterImage(r, -0.5, -0.25, 6.5, 2.25, interpolate = FALSE)

# terra takes seconds to load; vignette("grids") shows it at work.
\dontrun{
tr <- terra::rast(g)
tr
terra::extract(tr, cbind(4, 1))  # the pixel that holds the spot
}
if (requireNamespace("spatstat.geom", quietly = TRUE)) {
  im <- spatstat.geom::as.im(g)
  im
}

# Two layers over the same nodes: the spot, and the spot of half the
# weight.
two <- spot_grid(spots(x = 4, y = 1, fwhm_x = 1), x = 0:6,
                 y = seq(0, 2, by = 0.5), weights = cbind(full = 1, half = 0.5))
head(as.data.frame(two))                  # a column `layer`
head(as.data.frame(two, layers = "wide")) # a column per layer
dim(as.matrix(two, layer = "half"))
\dontrun{names(terra::rast(two))}
if (requireNamespace("spatstat.geom", quietly = TRUE))
  names(spatstat.geom::as.im(two))
}
