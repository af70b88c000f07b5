# Density maps with one shared width, the home ground of the FFT
# smoothers: 100,000 weighted points on a 512 x 512 unit grid at sigma 2,
# 8 and 20 pixels, Dorvik's fast grid at tol = 1e-12 beside binned
# ks::kde() and spatstat's density.ppp().  Run after installing the
# package, from the repository root:
#   Rscript bench/density.R [--quick]
# Times are medians of runs interleaved across the contenders, so that
# their ratios come from one stretch of the machine's load.  Errors are
# against the exact mode (tol = 1e-14) and in parts of the field's peak;
# Dorvik's is also given against its bound.
suppressPackageStartupMessages({
  library(Dorvik)
  library(ks)
  library(spatstat.geom)
  library(spatstat.explore)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 3L else 7L
tol <- 1e-12

set.seed(20261221)
n <- 1e5
# Clustered points, all inside the grid, as spatstat keeps only those.
k <- sample.int(40, n, replace = TRUE)
cx <- runif(40, 60, 452)
cy <- runif(40, 60, 452)
x <- pmin(pmax(cx[k] + rnorm(n, 0, 30), 1), 512)
y <- pmin(pmax(cy[k] + rnorm(n, 0, 30), 1), 512)
w <- runif(n, 0.5, 2)
g <- as.double(1:512)
X <- ppp(x, y, c(0.5, 512.5), c(0.5, 512.5))

elapsed <- function(f) {
  gc(FALSE)
  t <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t
}

# Nodes in a spot's window at tol: (2 sqrt(-2 log tol) sigma)^2 on a unit grid.
window_nodes <- function(sigma) (2 * sqrt(-2 * log(tol)) * sigma)^2

rows <- list()
for (sigma in c(2, 8, 20)) {
  cat(sprintf("sigma %g ...\n", sigma))
  s <- spots(x, y, sigma_x = sigma, weight = w)
  contenders <- list(
    "Dorvik spot_grid(exact = FALSE, tol = 1e-12)" = function()
      spot_grid(s, g, g, exact = FALSE, tol = tol)$z,
    # ks takes weights that sum to the number of points and gives a
    # density of unit mass.
    "ks::kde(binned = TRUE)" = function()
      ks::kde(cbind(x, y), H = diag(sigma^2, 2), gridsize = c(512, 512),
              xmin = c(1, 1), xmax = c(512, 512), binned = TRUE,
              w = w * (n / sum(w)))$estimate * sum(w),
    "spatstat density.ppp(edge = FALSE)" = function()
      t(density.ppp(X, sigma = sigma, weights = w, dimyx = c(512, 512),
                    edge = FALSE)$v))
  fields <- lapply(contenders, function(f) f())
  times <- matrix(NA_real_, reps, length(contenders))
  for (r in seq_len(reps))
    for (i in seq_along(contenders)) times[r, i] <- elapsed(contenders[[i]])
  exact <- spot_grid(s, g, g, tol = 1e-14)$z
  magnitude <- exact  # the weights are positive
  height <- sum(w) / (2 * pi * sigma^2)
  peak <- max(exact)
  fast <- fields[[1]]
  bound <- 1e-12 * magnitude + tol * height
  med <- apply(times, 2, median)
  for (i in seq_along(contenders))
    rows[[length(rows) + 1L]] <- data.frame(
      sigma = sigma, contender = names(contenders)[i], seconds = med[i],
      ratio = med[i] / med[1],
      error = max(abs(fields[[i]] - exact)) / peak,
      ns_per_spot_node = if (i == 1L) 1e9 * med[i] / (n * window_nodes(sigma)) else NA,
      of_bound = if (i == 1L) max(abs(fast - exact) / bound) else NA)
}
res <- do.call(rbind, rows)
rownames(res) <- NULL

fmt <- function(v, f) ifelse(is.na(v), "", sprintf(f, v))
lines <- c(
  sprintf("100,000 weighted points, 512 x 512 unit grid, %d interleaved runs, medians.", reps),
  "Error: largest |value - exact| over the grid, in parts of the peak; for Dorvik",
  "also the largest fraction of its bound 1e-12 |contributions| + tol heights used.",
  "",
  "| sigma | contender | seconds | x Dorvik | error / peak | ns per spot-node | of bound |",
  "|---:|---|---:|---:|---:|---:|---:|",
  sprintf("| %g | %s | %.3f | %.2f | %s | %s | %s |", res$sigma, res$contender,
          res$seconds, res$ratio, sprintf("%.1e", res$error),
          fmt(res$ns_per_spot_node, "%.3f"), fmt(res$of_bound, "%.2g")))
writeLines(lines)
