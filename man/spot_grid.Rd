\name{spot_grid}
\alias{spot_grid}
\title{Render a Spot Field on a Grid}
\description{
  Evaluates a spot field on the nodes of a rectangular grid, for images,
  density maps and simulated detector frames: sampled at each node, or
  integrated over each node's pixel. By default the fast mode is used,
  within a stated bound of the exact sum; the bit-for-bit mode is one
  argument away.
}
\usage{
spot_grid(spots, x, y, exact = FALSE, cl = NULL, tol = 1e-12,
          integrate = FALSE, chunk = 1e6, weights = NULL, by = NULL)
}
\arguments{
  \item{spots}{a data frame or list with the numeric columns \code{x},
    \code{y}, \code{fwhm_x}, \code{fwhm_y} and \code{weight}, as made by
    \code{\link{spots}}; or a source of such tables in chunks: a function
    of no arguments that returns the next chunk or \code{NULL} at the end,
    a result set of \pkg{DBI} (from \code{DBI::dbSendQuery()}), or the
    path of a CSV file with a header line. See \sQuote{Chunked sources}.}
  \item{x, y}{strictly increasing, finite numeric vectors: the grid
    coordinates along each axis. They need not be evenly spaced.}
  \item{exact}{\code{FALSE} (the default) for the faster separable
    evaluation, within the bound given under \sQuote{Fast mode};
    \code{TRUE} for values identical, bit for bit, to \code{spot_sum()}
    at each node. Ignored when \code{integrate = TRUE}. See
    \sQuote{Which mode}.}
  \item{cl}{\code{NULL}, a number of local worker processes, a cluster,
    as in \code{\link{spot_sum}}, or \code{"future"}, for the workers of
    the session's \code{future::plan()}. Workers take blocks of grid
    columns with the spots that reach them; the answer is identical to the
    serial one. See \sQuote{Workers} and \sQuote{Several hosts}.}
  \item{tol}{one number in \eqn{[0, 1)}: a spot's contribution is dropped
    where its Gaussian factor \eqn{e^{-q/2}}{exp(-q / 2)} is below
    \code{tol}. The default \code{1e-12} changes no value by more than
    \code{1e-12} times the summed spot heights; 0 drops only exact
    zeros.}
  \item{integrate}{\code{TRUE} for the mean of the field over each node's
    cell (the pixel) instead of its value at the node.}
  \item{chunk}{a positive whole number: the rows read at a time from a
    chunked source (about that many for a CSV file, which is cut at whole
    lines). Not used for a spot table or a function source.}
  \item{weights}{\code{NULL} for one field weighted by the column
    \code{weight} of \code{spots}; or several weights per spot, one layer
    each: a numeric matrix with one row per spot, or the names of numeric
    columns of \code{spots}. Each column is a layer named after it
    (\code{layer1}, \code{layer2}, \dots for a matrix without column
    names); the column \code{weight} of \code{spots} is then not used.
    See \sQuote{Layers}.}
  \item{by}{\code{NULL}, or a factor (or a vector, taken as one) with one
    value per spot and no \code{NA}: one layer per level, named after it,
    in which each spot weighs its \code{weight} in the layer of its level
    and 0 in the others. Not with \code{weights}.}
}
\value{
  An object of class \code{"spot_grid"}: a list with the axes \code{x} and
  \code{y} and the \code{length(x)} by \code{length(y)} matrix \code{z},
  \code{z[i, j]} being the value at \code{(x[i], y[j])}, or the mean over
  its cell with \code{integrate = TRUE}. The attributes \code{n_spots},
  \code{total_weight}, \code{exact}, \code{tol} and \code{integrate}
  record how it was made. It can be passed directly to
  \code{\link[graphics]{image}}, \code{\link[graphics]{contour}} and
  \code{\link[graphics]{persp}}; see also \code{\link{plot.spot_grid}}.

  With \code{weights} or \code{by}, \code{z} is instead an array of
  \code{length(x)} by \code{length(y)} by the number of layers \eqn{K},
  with \code{dimnames} \code{list(NULL, NULL, names)}, and
  \code{total_weight} is a vector of the layers' total weights named after
  them. \code{plot}, \code{print} and the conversions show each layer, or
  a composite of them; see \code{\link{plot.spot_grid}}.
}
\section{Which mode}{
  The default, \code{exact = FALSE, tol = 1e-12}, is meant for images,
  density maps and simulated frames: every value is within \code{1e-12}
  of the sum of the absolute contributions at its node plus \code{1e-12}
  times the summed spot heights, far below what a plot, a colour scale or
  a detector's noise can show, and it is often tens of times faster than
  \code{exact = TRUE, tol = 0} (measured: 40 times for 2000 small spots
  and 90 times for 200 wide ones on a 512 by 512 grid).

  Use \code{exact = TRUE, tol = 0} when the grid must reproduce R's own
  arithmetic bit for bit (\code{as.vector(z)} identical to
  \code{spot_sum()} at the expanded nodes, as in the examples), and when
  the far tails matter: a likelihood or a log density evaluated where the
  field is many orders of magnitude below its peak, where the default's
  absolute \code{tol} term would be a large relative error, or zero in
  place of a tiny positive value. \code{tol = 0} alone keeps the tails in
  the fast mode too, within its relative bound.
}
\section{Conventions}{
  The nodes are pixel centres. Node \code{(x[i], y[j])} owns the cell
  that reaches halfway to its neighbours along each axis, and as far
  beyond the first and last nodes as the neighbouring half step; on the
  unit grid \code{0:(n - 1)} the cell of node \code{i} is
  \eqn{[i - 1/2, i + 1/2]}. \code{z} has one row per \code{x} and one
  column per \code{y}, as \code{\link{outer}} and
  \code{\link[graphics]{image}} expect: \code{image()} draws \code{z[1, 1]}
  at the bottom left and \code{x} increasing to the right.
}
\section{Tolerance}{
  With \code{tol > 0} a spot adds nothing at a node where
  \eqn{q > c}, with \eqn{q} the squared distance in units of sigma (see
  \code{\link{Dorvik-package}}) and the cut \eqn{c = -2 \log(tol)}{c = -2
  log(tol)}, rounded up so that \eqn{e^{-c/2} \le tol}{exp(-c / 2) <= tol},
  and never beyond \eqn{c = 1500}, past which every contribution is an
  exact \eqn{+0}. Everywhere else the contribution is exactly what it is
  with \code{tol = 0}. Hence:
  \itemize{
    \item with \code{exact = TRUE}, \code{as.vector(z)} is identical, bit
      for bit, to \code{spot_sum(spots, expand.grid(x, y), tol = tol)};
    \item at every node the value differs from the one with \code{tol = 0}
      by at most \code{tol} times the sum of the spots' heights
      \eqn{|w| / (2 \pi \sigma_x \sigma_y)}{|w| / (2 pi sx sy)} (give or
      take the rounding of the last bits);
    \item in the continuous plane the region dropped holds the fraction
      \eqn{e^{-c/2} \le tol}{exp(-c / 2) <= tol} of each spot's weight.
  }
  Each spot visits only the nodes of its window, so the cost falls with
  \code{tol}: at \code{tol = 1e-12} a window reaches 7.4 sigma, against
  38.7 sigma at \code{tol = 0}. In the fast mode the window is the
  rectangle that bounds the ellipse \eqn{q \le c}{q <= c}.
}
\section{Fast mode}{
  With \code{exact = FALSE}, each spot uses the separability of the
  Gaussian, \eqn{e^{-(a+b)/2} = e^{-a/2} e^{-b/2}}{exp(-(a + b)/2) =
  exp(-a/2) exp(-b/2)}, over the rectangle that bounds its window, so that
  it costs one exponential per grid coordinate of its window instead of
  one per node. At every node the result is within
  \eqn{10^{-12}}{1e-12} of the exact one relative to the sum of the
  absolute contributions of the spots at that node (measured: up to
  \eqn{7.1 \times 10^{-15}}{7.1e-15}, on long thin spots, far inside
  the bound), plus, with \code{tol > 0}, at most \code{tol}
  times the summed spot heights; with weights of one sign that is a
  relative \eqn{10^{-12}}{1e-12} of the value itself. Where values
  underflow to subnormal numbers both modes lose precision and may differ
  by a few multiples of the smallest subnormal times the spot height.

  Spots that share a pair of widths (\code{fwhm_x}, \code{fwhm_y}), as
  on a density map, may instead go through a lattice, in the fast and the
  integrated modes with \code{tol >= 1e-13}. The variance is split,
  \eqn{\sigma^2 = \tau^2 + s'^2}{sigma^2 = tau^2 + s'^2} with
  \eqn{\tau = \sigma / 2}{tau = sigma / 2}: each spot of the group is
  spread onto a regular lattice with Gaussians of width \eqn{\tau}{tau},
  and the lattice is carried to the grid by two separable products with
  Gaussians of width \eqn{s'}. A group takes the lattice where a cost
  model predicts it at least twice as fast as the direct path and the
  lattice holds at most about four times the grid's nodes; the choice is
  made on the whole grid, so that any \code{cl} gives the same result.
  The lattice keeps the bound stated above (\eqn{10^{-12}}{1e-12} of the
  summed absolute contributions at each node plus \code{tol} times the
  summed heights; measured: 2e-14 to 6e-14 of the peak on density maps
  of 100,000 weighted points on 512 by 512 nodes, at sigma from 2 to 50
  grid steps). Its products and sums are rounded one by one, with no
  fused multiply-add, so it gives the same bits on every machine with the
  same \code{exp}. Spots with a non-finite centre or weight, widths that
  are zero, negative or huge, every spot in the exact mode, and every
  spot with \code{tol < 1e-13} (such as \code{tol = 0}) take the direct
  path. On 100,000 weighted points on 512 by 512 nodes such a map takes
  about 12 to 20 ms at sigma 2 to 50 grid steps, against 360 to 620 ms
  for \pkg{ks}'s binned \code{kde()} and \pkg{spatstat}'s
  \code{density.ppp()} (\code{bench/lattice.R}).

  On the direct path, spots whose windows span a few dozen nodes or more
  are summed tile by tile with a register-blocked kernel, each node adding
  them with one fused multiply-add each; the others follow node by node.
  In the fast mode the direct path takes the spots in the order of their
  centres (by \code{y}, then \code{x}), which keeps the grid in cache
  (about twice as fast on 200,000 localisations on 2048 by 2048 nodes);
  \code{integrate = TRUE} uses the same tiles, in row order. Either way
  the result depends only on the spots and the grid, never on \code{cl}
  or on how the columns are split. The direct path can differ in the last
  bits between machines: x86-64 processors with AVX2 and FMA fuse each
  product and sum, other processors round them separately; both are
  within the bound.
}
\section{Integrated pixels}{
  With \code{integrate = TRUE}, each value is the field integrated over
  the node's cell and divided by the cell's area: the mean over the
  pixel. On a unit grid that is the flux falling on each pixel, so that
  \code{sum(z)} of a spot well inside the grid is its weight. Each axis
  contributes a difference of the normal distribution function, formed
  without cancellation (from the upper tail on either side of the centre,
  from \eqn{\mathrm{erf}}{erf} across it, and from a series about the
  cell's centre for cells narrow beside sigma), and the value is the
  weight times the two axis factors. Near a spot each value is accurate to a few
  units in the last place; \eqn{u} sigmas out the relative error grows
  like \eqn{u^2} times the rounding of the cell's position, as for any
  evaluation of a tail from rounded coordinates. Adaptive quadrature of
  the density agrees to better than \eqn{10^{-12}}{1e-12} relative
  wherever the value exceeds \eqn{10^{-290}}{1e-290} (measured: at most
  \eqn{4 \times 10^{-13}}{4e-13}, on cells a few thousandths of a sigma
  wide, where the reference's own rounding dominates), and \code{sum(z)} times the cell areas
  equals the weight held by the grid's extent within
  \eqn{10^{-13}}{1e-13} relative (measured: about
  \eqn{10^{-15}}{1e-15}); these figures are for \code{tol = 0}. With
  \code{tol > 0} each spot's window stops where each tail holds
  \code{tol / 4} of the mass, so at most the fraction \code{tol} of each
  spot's weight is dropped: with the default \code{1e-12}, cells far out
  in a spot's tail hold zero, and \code{sum(z)} may fall short of the
  weight by up to \code{1e-12} of it. \code{exact} plays
  no part. Each axis needs at least two nodes, so that its cells have a
  width. Spots with a non-finite value or a zero width are evaluated on
  the whole grid and give what the arithmetic gives: \code{NaN} (or
  infinite values for an infinite weight).
}
\section{Cost, interrupts and progress}{
  The grid is never expanded into a list of points. The result is
  allocated once; beyond it, a call needs \code{4 * (length(x) +
  length(y))} doubles of scratch space. A call can be interrupted at any
  time (within a fraction of a second) and then returns nothing. In
  interactive sessions a call that runs for more than two seconds shows
  a progress bar from \pkg{cli}; \code{options(dorvik.progress = FALSE)}
  turns it off, \code{TRUE} turns it on in non-interactive sessions too,
  and \pkg{cli}'s own options (such as \code{cli.progress_show_after})
  apply.

  Spots with a non-finite centre, width or height visit the whole grid.
}
\section{Chunked sources}{
  A source gives its spots a chunk at a time, and each chunk is added
  onto the grid so far (as \code{\link{spot_add}} adds onto a grid)
  before the next is read, so the call holds the grid, a second grid
  while a chunk is added, and one chunk, however many rows the source
  holds. Columns are matched by name as for a spot table; others are
  ignored.
  \itemize{
    \item A function is called with no arguments until it returns
      \code{NULL}; each value is a chunk, of any number of rows.
    \item A \pkg{DBI} result set (of any backend, such as \pkg{RSQLite})
      is fetched with \code{DBI::dbFetch(res, n = chunk)}. The result
      belongs to the caller, who made it: it is not cleared, on success,
      error or interrupt, and is cleared with \code{DBI::dbClearResult()},
      best in an \code{on.exit()} next to \code{DBI::dbSendQuery()}. A
      warning from the fetch (such as \pkg{RSQLite}'s for a text value
      in a numeric column) is an error here. Fetching can cost as much
      as rendering: \pkg{RSQLite} took about 1 s per million rows of
      five numbers on one core, 0.6 to 0.8 s through a read-only connection
      opened without SQLite's own locks,
      \code{DBI::dbConnect(RSQLite::SQLite(), path, flags =
      bitwOr(RSQLite::SQLITE_RO, 0x8000L))} (\code{0x8000} is
      \code{SQLITE_OPEN_NOMUTEX}; safe because R uses a connection from
      one thread), and selecting only the columns the spots need saves
      more.
    \item A CSV path is read through a connection the call opens and
      always closes, in blocks of whole lines, each parsed by
      \code{data.table::fread()} (which needs \pkg{data.table}). The
      first line names the columns; fields are numbers, and a quoted field
      may not hold a line break. (\code{fread()}'s own \code{skip} and
      \code{nrows} would scan the file from its start for every chunk and
      map the whole file into memory.)
  }
  The result is that of the spots in one table in source order: in the
  exact mode bit for bit; in the fast and integrated modes within their
  bound (each chunk is summed on its own, tiles first, which changes the
  order of the sums). \code{total_weight} is the sum of the chunks' sums.

  A chunk that is not a spot table (a missing column, a value that is not
  a number) stops the call with an error that names the chunk's rows in
  the source (for a value, its row and column), and nothing is returned.
  Degenerate spots warn once, with their rows in the source. An interrupt
  stops the call between two steps of the native code or between two
  reads, within a fraction of a second, and closes what the call opened.
  The progress bar (as for a table) counts the rows done, with the share
  of the file read for a CSV file; functions and result sets do not say
  how many rows they hold.

  With \code{cl}, each chunk is split by the blocks of the grid its spots
  reach, each worker is sent its block's spots of the chunk and its
  block's values so far, and the parent joins the blocks into the grid
  before the next chunk: no process holds all the spots, and the workers
  keep nothing between chunks, so that any cluster or future plan will
  do, and a chunk costs one round trip of the grid. Choose \code{chunk}
  so that rendering a chunk takes longer than moving the grid.
}
\section{Layers}{
  With \code{weights} or \code{by}, the spots carry several weights and
  the grid holds one field per weight, its layers, over the same nodes.
  Each layer equals, bit for bit, the call with that column alone as the
  column \code{weight} of \code{spots}, in every mode and for any
  \code{cl}. The layers share the work: a narrow spot's window and
  Gaussians are computed once and summed into every layer while their
  nodes are in cache, and the lattice spreads each spot's stencil into up
  to four layers at a time, leaving alone a layer where the spot's weight
  is zero; wide spots of the direct path take their tiles layer by
  layer. At points they share each spot's Gaussian (see
  \code{\link{spot_sum}}). \code{by = f} is short for
  \code{weights} being the matrix whose column for each level of
  \code{f} holds \code{weight} where \code{f} has that level and 0
  elsewhere: one layer per class of spots, such as a channel or a
  colour. Chunked sources and \code{\link{spot_add}} onto a grid take
  no layers; both refuse them with an error that says so.
}
\section{Workers}{
  With \code{cl}, the grid's columns (in the fast mode, its tiles of 24
  columns) are split into contiguous blocks and sent out in rounds of one
  block per worker: four rounds when the grid has columns enough, more
  when a block would exceed 16 MiB. The progress bar, shown as for a
  serial call, advances as each round comes back. An interrupt stops the
  parent at once, and forked workers with it; the workers of a cluster
  finish the block they hold.

  Workers cost memory beyond the result: the parent holds the result,
  the blocks of the round in progress and R's buffers for them until
  they are collected, and each worker holds its own block (forked workers
  share the parent's pages until they write to them). Measured: a 200 MB
  grid with two forked workers took at most 460 MB in the parent and
  550 MB (proportional set size) for the process tree. Each worker of a
  socket cluster or a future also receives the axes and its block's spots
  with each block: the spots whose window (at \code{tol}, 38.7 sigma at
  \code{tol = 0}) reaches the block's columns. Spots wide enough to take
  the tiles of the fast and integrated modes (a window spanning 24 nodes
  or more on both axes in the fast mode, 48 integrated), and spots with a
  non-finite value, go to every block, since the choice of the tiles
  counts them over the whole grid; so do, in those modes with
  \code{tol > 0}, spots that share their pair of widths with others,
  since whether such a group takes the lattice is decided by its size
  over the whole grid. Spots whose window misses the grid go to none.

  Each block's values come back tagged with their call and block and are
  checked (call, block, length, dimensions) before they are kept. If a
  call on a cluster made by \pkg{parallel} is left before its workers
  reply (interrupted, or stopped by an error in the parent), their
  replies stay queued and would be read by the next call; the next call
  on that cluster in the session is then refused with an error that says so, and the
  cluster has to be stopped with \code{parallel::stopCluster()} and made
  anew. A worker's own error ends the call with that error and leaves the
  cluster fit for use.
}
\section{Several hosts}{
  Work beyond one machine goes through R's own engines; the package runs
  no scheduler of its own. With \pkg{parallel}, make a socket cluster
  over the hosts (each with Dorvik installed) and pass it:
  \preformatted{cl <- parallel::makePSOCKcluster(c("host1", "host2"))
g <- spot_grid(spots, x, y, cl = cl)
parallel::stopCluster(cl)}
  With \pkg{future} (and \pkg{future.apply}), \code{cl = "future"} sends
  the blocks of each round as futures wherever the plan says:
  \code{future::plan(future::multisession, workers = 8)} on this
  machine, \code{future::plan(future::cluster, workers = c("host1",
  "host2"))} on other hosts, and \code{future::plan(future.batchtools::batchtools_slurm)}
  (or another scheduler of \pkg{future.batchtools}) for the jobs of an
  HPC scheduler, where each round is a set of jobs. A round has as many
  blocks as \code{future::nbrOfWorkers()} (at most 4096 for a plan without
  a bound); a sequential plan renders serially. Results are identical
  to the serial ones under any plan.
}
\seealso{\code{\link{plot.spot_grid}}, \code{\link{spot_sum}},
  \code{\link{spot_add}} to add spots onto a grid}
\examples{
s <- spots(x = c(12, 30, 22), y = c(12, 25, 30), fwhm_x = c(3, 6, 2),
           fwhm_y = c(3, 2, 5), weight = c(100, 60, 40))
g <- spot_grid(s, x = 1:40, y = 1:40)
g
plot(g, contours = TRUE)

# Bit for bit, the same field as at the expanded points:
e <- spot_grid(s, x = 1:40, y = 1:40, exact = TRUE, tol = 0)
identical(as.vector(e$z), spot_sum(s, expand.grid(e$x, e$y)))

# The default is within its bound of that: here the largest difference
# is below 1e-12 times the summed heights of the spots.
heights <- s$weight / (2 * pi * (s$fwhm_x / 2.35482) * (s$fwhm_y / 2.35482))
max(abs(g$z - e$z)) / sum(heights)

# A larger tolerance: contributions below 1e-9 of each spot's height are
# dropped, which changes no value by more than 1e-9 times the summed
# heights.
quick <- spot_grid(s, x = 1:40, y = 1:40, tol = 1e-9)
max(abs(quick$z - e$z)) / sum(heights)

# Pixel means: a spot narrower than a pixel keeps its weight.
star <- spots(x = 20.3, y = 19.8, fwhm_x = 0.7, weight = 1000)
sum(spot_grid(star, 1:40, 1:40, integrate = TRUE)$z)
sum(spot_grid(star, 1:40, 1:40)$z)

# Spots in chunks: here from a function; a DBI result set or the path of
# a CSV file is used the same way.
many <- spots(runif(1000, 0, 40), runif(1000, 0, 40), 2)
start <- 0
next_chunk <- function() {
  if (start >= nrow(many)) return(NULL)
  rows <- (start + 1):min(start + 300, nrow(many))
  start <<- start + 300
  many[rows, ]
}
chunked <- spot_grid(next_chunk, 1:40, 1:40, exact = TRUE)
identical(chunked$z, spot_grid(many, 1:40, 1:40, exact = TRUE)$z)

# Layers: two weights per spot in one call, each layer the call with its
# column alone as the weight.
layered <- spot_grid(s, 1:40, 1:40, weights = cbind(flux = s$weight, one = 1))
dim(layered$z)
attr(layered, "total_weight")
identical(layered$z[, , "flux"], g$z)
# One layer per level of a factor:
channels <- spot_grid(s, 1:40, 1:40, by = c("red", "green", "red"))
dimnames(channels$z)[[3]]
}
