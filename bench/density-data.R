# The density-map workload shared by bench/density.R and bench/defaults.R:
# 100,000 clustered, weighted points on a 512 x 512 unit grid, and the two
# FFT smoothers that take one width for all points, each returning the sum
# of weighted, normalised Gaussians on the grid as an x-by-y matrix, as
# spot_grid()$z does.  Sourced, not run; needs ks, spatstat.geom and
# spatstat.explore.
suppressPackageStartupMessages({
  library(ks)
  library(spatstat.geom)
  library(spatstat.explore)
})

density_points <- function(seed = 20261221) {
  set.seed(seed)
  n <- 1e5
  # Clustered points, all inside the grid, as spatstat keeps only those.
  k <- sample.int(40, n, replace = TRUE)
  cx <- runif(40, 60, 452)
  cy <- runif(40, 60, 452)
  x <- pmin(pmax(cx[k] + rnorm(n, 0, 30), 1), 512)
  y <- pmin(pmax(cy[k] + rnorm(n, 0, 30), 1), 512)
  w <- runif(n, 0.5, 2)
  # Pixel edges half a step beyond the outer nodes 1 and 512, so that the
  # pixel centres of density.ppp() are the grid's nodes.
  list(n = n, x = x, y = y, w = w, g = as.double(1:512),
       X = ppp(x, y, c(0.5, 512.5), c(0.5, 512.5)))
}

# ks takes weights that sum to the number of points and gives a density of
# unit mass.
ks_density <- function(p, sigma)
  ks::kde(cbind(p$x, p$y), H = diag(sigma^2, 2), gridsize = c(512, 512),
          xmin = c(1, 1), xmax = c(512, 512), binned = TRUE,
          w = p$w * (p$n / sum(p$w)))$estimate * sum(p$w)

# density.ppp() gives the weighted sum itself; its matrix has rows along y.
spatstat_density <- function(p, sigma)
  t(density.ppp(p$X, sigma = sigma, weights = p$w, dimyx = c(512, 512),
                edge = FALSE)$v)

elapsed <- function(f) {
  gc(FALSE)
  t <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t
}
