\name{spot_sum}
\alias{spot_sum}
\title{Evaluate a Spot Field at Points}
\description{
  Evaluates the sum of all spots at each of a list of points.
}
\usage{
spot_sum(spots, x, y = NULL, cl = NULL, tol = 0, weights = NULL,
         by = NULL)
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
    hosts on which \pkg{Dorvik} is installed, or \code{"future"}, for
    the workers of the session's \code{future::plan()} (see
    \sQuote{Several hosts} in \code{\link{spot_grid}}).}
  \item{tol}{one number in \eqn{[0, 1)}: a spot's contribution is dropped
    where its Gaussian factor \eqn{e^{-q/2}}{exp(-q / 2)} is below
    \code{tol}; see \code{\link{spot_grid}}. The default 0 drops only
    exact zeros, so that far tails keep their value, as a likelihood
    needs. Where they do not matter, \code{tol = 1e-12} (the default of
    \code{spot_grid()}) is much faster and changes no value by more than
    \code{1e-12} times the summed spot heights; see \sQuote{Speed and
    memory}.}
  \item{weights}{\code{NULL} for the column \code{weight} of
    \code{spots}; or several weights per spot, one layer each: a numeric
    matrix with one row per spot, or the names of numeric columns of
    \code{spots}, each column a layer named after it (\code{layer1},
    \code{layer2}, \dots without column names). See \sQuote{Layers}.}
  \item{by}{\code{NULL}, or a factor (or a vector, taken as one) with one
    value per spot and no \code{NA}: one layer per level, in which each
    spot weighs its \code{weight} in the layer of its level and 0 in the
    others. Not with \code{weights}.}
}
\value{
  A double vector with the summed value of all spots at each point,
  named after the points when they have names. With \code{weights} or
  \code{by}, an \code{n} by \eqn{K} double matrix, one row per point and
  one column per layer, with the layer names as column names (and the
  points' names as row names when they have names).
}
\details{
  Each value is the sum of the spots' contributions at its point, added
  in row order from \eqn{+0}; with \code{tol = 0} it is identical, bit for
  bit, to what the native entry point \code{DVK_PBR} gives. With
  \code{tol > 0} each value differs from that by at most \code{tol} times
  the sum of the spots' heights. With workers, the points are split into
  contiguous blocks, each sent only its own points, and the answer is
  identical, bit for bit, to the serial one; see \sQuote{Workers} in
  \code{\link{spot_grid}}. Non-finite values flow through as described in
  \code{\link{Dorvik-package}}.

  The coordinates are not copied when they are double vectors or a
  double matrix already, and the result is allocated once. A call can be
  interrupted at any time and shows a progress bar when it runs long in
  an interactive session, as described for \code{\link{spot_grid}}.
}
\section{Speed and memory}{
  With many points, the points are indexed a chunk of up to \eqn{2^{20}}{2^20}
  at a time: they are binned into cells about an eighth of a typical spot
  window wide, so that each spot visits only the cells its window
  (\eqn{q} within the cut of \code{tol}, or 1500) touches. The index is
  used only where it is predicted to pay (64 points or more and a few
  dozen spots or more, with the counts of the binned points deciding);
  the results are identical, bit for bit, either way, since a point
  outside a spot's window would only have added an exact zero. The index
  takes one integer and three doubles per point, plus at most four
  integers and two doubles per cell, with at most one cell per eight
  points: at most 1.5 integers and 3.25 doubles (32 bytes) per point, so
  at most 32 MiB however many points. R allocates it for the duration of
  the call. With \code{cl}, each worker indexes its own block.

  A million points against 10,000 small spots take about half a second
  (some 20 times faster than the plain loop), and 0.07 s with
  \code{tol = 1e-12}.
}
\section{Layers}{
  With \code{weights} or \code{by}, each column of the result equals, bit
  for bit, the call with that layer's column alone as the weight, for any
  \code{cl} and \code{tol}. The layers share each spot's Gaussian factor,
  its window and its visits of the point index, so that they cost far
  less than a call each: 8 layers take about 1.7 times as long as one
  (\code{bench/layers.R}).
}
\seealso{\code{\link{spot_add}}, \code{\link{spot_grid}}}
\examples{
s <- spots(x = c(0, 2), y = c(0, 1), fwhm_x = c(1, 2), weight = c(1, 2))
spot_sum(s, x = c(0, 1, 2), y = c(0, 0.5, 1))
spot_sum(s, cbind(c(0, 1, 2), c(0, 0.5, 1)))

# Dropping what lies below 1e-6 of each spot's height, for speed:
spot_sum(s, x = c(0, 1, 2, 9), y = c(0, 0.5, 1, 9), tol = 1e-6)

# Two local worker processes give the same answer.
pts <- cbind(runif(1000, -2, 4), runif(1000, -2, 3))
identical(spot_sum(s, pts), spot_sum(s, pts, cl = 2))

# Layers: a column per weight, or per level of `by`.
s$colour <- c(0.2, 0.9)
spot_sum(s, x = c(0, 1, 2), y = c(0, 0.5, 1), weights = c("weight", "colour"))
spot_sum(s, x = c(0, 1, 2), y = c(0, 0.5, 1), by = c("a", "b"))
}
