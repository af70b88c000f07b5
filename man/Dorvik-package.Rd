\name{Dorvik-package}
\alias{Dorvik-package}
\alias{Dorvik}
\docType{package}
\title{Dorvik: Fast Exact Sums of Elliptical Gaussian Spots}
\description{
  Dorvik evaluates sums of weighted, elliptical, normalised
  two-dimensional Gaussian spots at arbitrary points (\code{\link{spot_sum}},
  \code{\link{spot_add}}) or on regular grids (\code{\link{spot_grid}}).
  Spots are described by \code{\link{spots}}. Each of the three takes
  several weights per spot in one call, a layer each (\code{weights =},
  or \code{by =} for one layer per level of a factor); see
  \code{vignette("layers", package = "Dorvik")}.

  Values at points are exact by default: the same bits as the formula
  evaluated in R. Grids are fast by default (\code{exact = FALSE, tol =
  1e-12}), within a stated bound of the exact sum; \code{exact = TRUE,
  tol = 0} gives the bits. See \sQuote{Which mode} in
  \code{\link{spot_grid}}.
}
\section{The model}{
  A spot with centre \eqn{(x_0, y_0)}, full widths at half maximum
  (FWHM) \eqn{f_x} and \eqn{f_y} and weight \eqn{w} adds at the point
  \eqn{(x, y)}
  \deqn{\frac{w}{2\pi\sigma_x\sigma_y}
        \exp\left(-\frac{1}{2}\left(\frac{(x - x_0)^2}{\sigma_x^2} +
        \frac{(y - y_0)^2}{\sigma_y^2}\right)\right),}{
        w / (2 pi sx sy) * exp(-((x - x0)^2 / sx^2 + (y - y0)^2 / sy^2) / 2),}
  where \eqn{\sigma_x = f_x / (2\sqrt{2\log 2})}{sx = fx / (2 sqrt(2 log 2))}
  and likewise \eqn{\sigma_y}{sy}; \eqn{2\sqrt{2\log 2} \approx 2.35482}{2 sqrt(2 log 2) = 2.35482}.
  The axes of the ellipse lie along x and y. For positive widths the
  integral of a spot over the plane is its weight, its height at the
  centre is \eqn{w / (2\pi\sigma_x\sigma_y)}{w / (2 pi sx sy)}, and half a
  FWHM from the centre along either axis the value is half the height.
  The value at a point is the sum over all spots, added in row order
  starting from \eqn{+0}.
}
\section{Arithmetic}{
  The native code evaluates exactly these double operations, in this
  order: \code{sigma_x <- fwhm_x / 2.3548200450309493}, likewise
  \code{sigma_y}; \code{var_x <- sigma_x * sigma_x}, likewise
  \code{var_y}; \code{norm <- weight / ((sigma_x * 6.283185307179586) *
  sigma_y)}; and at each point \code{q <- dx * dx / var_x + dy * dy /
  var_y}, \code{result <- exp(-0.5 * q) * norm + result}. The same
  expressions in R give the same bits. Nothing is checked beyond the
  types and shapes of the arguments, and IEEE 754 arithmetic decides what
  degenerate spots do:
  \itemize{
    \item a zero FWHM on either axis makes every value NaN;
    \item a negative FWHM on one axis reverses the sign of the spot's
      contribution; negative on both axes it leaves it unchanged;
    \item an infinite FWHM gives a spot of zero height;
    \item a NaN (or \code{NA}) in any of a spot's values makes every value
      NaN; a NaN coordinate of a point makes only that point's value NaN;
    \item far from a spot the exponential underflows to an exact \eqn{+0},
      and the spot adds nothing there. An infinite weight gives NaN there,
      as \eqn{0 \times \infty}{0 * Inf} does.
  }
  Where \eqn{q > 1500} the exponential is an exact \eqn{+0} and is not
  computed, which makes fields of small spots fast without changing a
  single bit. The argument \code{tol} of the R functions moves that
  cut nearer; see \code{\link{spot_grid}}. The R functions warn once
  about the spots that are degenerate in these ways, negative widths
  included.
}
\section{Native interface}{
  The shared library \file{Dorvik.so} (\file{Dorvik.dll} on Windows) is
  loaded by \code{useDynLib(Dorvik)} without routine registration; R finds
  the entry points by name. Every argument is passed by pointer, counts as
  integers and everything else as doubles:
  \preformatted{
.C("DVK_add_spot", n_points, point_x, point_y,
   spot_x, spot_y, spot_fwhm_x, spot_fwhm_y, spot_weight,
   result = result, NAOK = TRUE, PACKAGE = "Dorvik")

.C("DVK_PBR", n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y,
   spot_weight, n_points, point_x, point_y,
   result = double(n_points), NAOK = TRUE, PACKAGE = "Dorvik")
  }
  \code{DVK_add_spot} adds one spot onto the values \code{result} holds;
  \code{DVK_PBR} sets \code{result} to \eqn{+0} and adds spot after spot.
  Further entry points, declared with both in \file{include/Dorvik.h}
  of the installed package for C and C++ callers, take the same kind of
  arguments: \code{DVK_add_spots} (the spots of \code{DVK_PBR} added
  onto \code{result}), \code{DVK_add_spots_tol} (the same with a
  tolerance), \code{DVK_add_spots_indexed} and \code{DVK_points_work} (the
  same over an index of the points in a caller-provided workspace, and
  its size), and \code{DVK_render_grid} and \code{DVK_sum_grid} (a grid,
  with a caller-provided workspace). The R functions reach the library
  through two \code{.Call} entry points, \code{DVK_points_call} and
  \code{DVK_grid_call}, which allocate each result once, let R handle
  interrupts between steps of a few milliseconds of work, and report
  progress; they check the types and lengths of what they are given.

  The caller's obligations: each array holds at least as many values as
  its count says (a count of zero or less means an empty list), every
  single value is a readable double, \code{result} overlaps no other
  argument, and \code{NAOK = TRUE} is passed when any value may be
  non-finite. The native code checks nothing: the R functions of this
  package are the safe way in.
}
\section{Options}{
  \describe{
    \item{\code{dorvik.progress}}{\code{TRUE} or \code{FALSE}: whether
      long calls show a \pkg{cli} progress bar. The default is
      \code{interactive()}.}
  }
}
\examples{
s <- spots(x = c(-1, 1.5), y = c(0, 0.5), fwhm_x = c(1, 2), fwhm_y = 1,
           weight = c(1, 3))
spot_sum(s, cbind(c(-1, 0, 1.5), c(0, 0, 0.5)))

# The native entry point directly:
.C("DVK_PBR", nrow(s), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight,
   3L, c(-1, 0, 1.5), c(0, 0, 0.5), result = double(3),
   NAOK = TRUE, PACKAGE = "Dorvik")$result
}
\keyword{package}
