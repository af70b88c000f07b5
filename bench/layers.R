# Several layers of weights in one native call against one call per layer,
# on the same spots, in one run.  From the repository root, after
# installing the package:
#
#   Rscript bench/layers.R [--quick]
#
# --quick renders the localisations as 50,000 spots on 1024^2 instead of
# 200,000 on 2048^2.  Every layered result is checked bit for bit against
# the separate calls before it is timed; times are medians of 5 rounds,
# and the ratio the median of each round's.
suppressPackageStartupMessages(library(Dorvik))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- 5L
set.seed(1)

points_call <- function(s, px, py, tol)
  .Call("DVK_points_call", s, px, py, NULL, tol, NULL, PACKAGE = "Dorvik")
grid_call <- function(s, gx, gy, mode, tol)
  .Call("DVK_grid_call", s, gx, gy, c(0L, length(gy)), mode, tol, NULL, NULL,
        PACKAGE = "Dorvik")

elapsed <- function(f) {
  t <- Sys.time()
  f()
  as.double(Sys.time() - t, units = "secs")
}

# One workload: `call(s)` on spots s, K layers at once and K calls.  With
# one_hot, each spot has its weight in one layer and 0 in the others, as
# by = gives.
race <- function(label, s, call, ks = c(1L, 3L, 8L), one_hot = FALSE) {
  m <- length(s[[1]])
  for (k in ks) {
    w <- matrix(rnorm(m * k, 1, 0.3), m, k)
    if (one_hot) w <- w * outer(sample.int(k, m, replace = TRUE), seq_len(k), "==")
    layered <- function() { s[[5]] <- w; call(s) }
    separate <- function() lapply(seq_len(k), function(l) { s[[5]] <- w[, l]; call(s) })
    a <- layered()
    b <- separate()
    per <- length(a) / k
    for (l in seq_len(k))
      if (!identical(writeBin(a[(l - 1) * per + seq_len(per)], raw()),
                     writeBin(as.vector(b[[l]]), raw())))
        stop("bits differ: ", label, ", layer ", l)
    # One layer, K layers at once and K calls back to back in each round,
    # so that a round's ratio shares its moment's machine.
    t <- vapply(seq_len(rounds), function(i)
      c(one = elapsed(function() call(s)), layered = elapsed(layered),
        separate = elapsed(separate)), numeric(3))
    cat(sprintf("%-44s K = %d  one %6.3f s  layered %7.3f s  separate %7.3f s  layered / one layer %5.2f\n",
                label, k, median(t["one", ]), median(t["layered", ]), median(t["separate", ]),
                median(t["layered", ] / t["one", ])))
  }
}

cat(sprintf("cores: %d (one process)\n", parallel::detectCores()))

# Points: 4000 spots of FWHM 1 to 3 at 2e5 points over a 1000^2 square.
m <- 4000
s <- list(runif(m, 0, 1000), runif(m, 0, 1000), runif(m, 1, 3), runif(m, 1, 3), rep(1, m))
px <- runif(2e5, 0, 1000)
py <- runif(2e5, 0, 1000)
race("points, tol 0", s, function(s) points_call(s, px, py, 0))
race("points, tol 1e-9", s, function(s) points_call(s, px, py, 1e-9))

# Localisations: FWHM 1.5 to 3 pixels on a square of pixels.
n_loc <- if (quick) 5e4 else 2e5
side <- if (quick) 1024 else 2048
loc <- list(runif(n_loc, 0, side), runif(n_loc, 0, side), runif(n_loc, 1.5, 3),
            runif(n_loc, 1.5, 3), rep(1, n_loc))
axis <- as.double(seq_len(side) - 1)
race(sprintf("localisations %d on %d^2", n_loc, side), loc,
     function(s) grid_call(s, axis, axis, 1L, 1e-12), ks = c(3L, 8L))

# Density maps: 1e5 points on 512^2, sigma 2 and 8 pixels.
for (sigma in c(2, 8)) {
  d <- list(rnorm(1e5, 256, 80), rnorm(1e5, 256, 80), rep(sigma * 2.3548200450309493, 1e5),
            rep(sigma * 2.3548200450309493, 1e5), rep(1, 1e5))
  axis <- as.double(0:511)
  race(sprintf("density 1e5 on 512^2, sigma %g", sigma), d,
       function(s) grid_call(s, axis, axis, 1L, 1e-12), ks = c(3L, 8L))
  race(sprintf("density, sigma %g, one layer a spot (by)", sigma), d,
       function(s) grid_call(s, axis, axis, 1L, 1e-12), ks = c(3L, 8L), one_hot = TRUE)
}
