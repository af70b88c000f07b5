# The lattice path for spots of one width on the density maps of
# bench/density.R (100,000 clustered points, weights U[0.5, 2], 512 x 512
# unit grid, sigma 2, 8, 20 and 50 pixels), beside the direct fast path
# (tol = 1e-12), binned ks::kde(), spatstat's density.ppp() and a
# histogram convolved by base R's fft(); then a break-even scan of spots
# per node at sigma 1, 2 and 4 against the predictor in src/lattice.h.
# Run after installing the package, from the repository root:
#   Rscript bench/lattice.R [--quick]
# Times are medians of runs interleaved across the contenders.  Errors
# are against R's own sums of products of dnorm() factors on 16 columns
# (the peak's among them), in parts of the field's peak and as the share
# of the fast mode's bound 1e-12 |contributions| + tol heights.
suppressPackageStartupMessages({
  library(Dorvik)
  library(ks)
  library(spatstat.geom)
  library(spatstat.explore)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 3L else 7L
tol <- 1e-12

lattice <- function(s, gx, gy, integrate = FALSE, tol = 1e-12)
  .Call("DVK_lattice_call", lapply(s[c("x", "y", "fwhm_x", "fwhm_y", "weight")], as.double),
        as.double(gx), as.double(gy), c(0L, length(gy)), integrate, tol, PACKAGE = "Dorvik")

# The density maps' points, as bench/density.R and bench/defaults.R make
# them.
local({
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(f)) dirname(sub("^--file=", "", f[1L])) else "bench"
  source(file.path(here, "density-data.R"))
})
p <- density_points()
n <- p$n
x <- p$x
y <- p$y
w <- p$w
g <- p$g
X <- p$X

# Seconds, from Sys.time(), whose steps are microseconds where proc.time()'s
# are milliseconds.
elapsed <- function(f) {
  gc(FALSE)
  t <- Sys.time()
  f()
  as.double(Sys.time() - t, units = "secs")
}

# The field on columns cols, sum_i w_i dnorm(g, x_i) dnorm(g[cols], y_i),
# in chunks of spots.
reference <- function(sigma, cols) {
  z <- matrix(0, length(g), length(cols))
  for (from in seq(1, n, by = 5000)) {
    i <- from:min(from + 4999, n)
    ax <- outer(x[i], g, function(a, b) dnorm(b, a, sigma)) * w[i]
    ay <- outer(y[i], g[cols], function(a, b) dnorm(b, a, sigma))
    z <- z + crossprod(ax, ay)
  }
  z
}

# A histogram on the nodes (each point to its nearest node), convolved
# with the sampled Gaussian by fft() on a grid padded by 8 sigma (to a
# size nextn() likes), so that only tails below 1e-14 wrap round.
hist_fft <- function(sigma) {
  m <- nextn(512L + as.integer(ceiling(8 * sigma)))
  h <- matrix(0, m, m)
  ix <- as.integer(round(x)); iy <- as.integer(round(y))
  cnt <- tapply(w, ix + (iy - 1L) * m, sum)
  h[as.integer(names(cnt))] <- cnt
  d <- (0:(m - 1) + m %/% 2) %% m - m %/% 2  # signed offsets, wrapped
  kx <- dnorm(d, 0, sigma)
  kern <- outer(kx, kx)
  Re(fft(fft(h) * fft(kern), inverse = TRUE))[1:512, 1:512] / (m * m)
}

rows <- list()
gains <- list()
for (sigma in c(2, 8, 20, 50)) {
  cat(sprintf("sigma %g ...\n", sigma))
  s <- spots(x, y, sigma_x = sigma, weight = w)
  contenders <- list(
    "lattice (DVK_lattice_call, tol = 1e-12)" = function() lattice(s, g, g),
    "spot_grid(exact = FALSE, tol = 1e-12)" = function()
      spot_grid(s, g, g, exact = FALSE, tol = tol)$z,
    "ks::kde(binned = TRUE)" = function()
      ks::kde(cbind(x, y), H = diag(sigma^2, 2), gridsize = c(512, 512),
              xmin = c(1, 1), xmax = c(512, 512), binned = TRUE,
              w = w * (n / sum(w)))$estimate * sum(w),
    "spatstat density.ppp(edge = FALSE)" = function()
      t(density.ppp(X, sigma = sigma, weights = w, dimyx = c(512, 512),
                    edge = FALSE)$v),
    "histogram + fft()" = function() hist_fft(sigma))
  fields <- lapply(contenders, function(f) f())
  times <- matrix(NA_real_, reps, length(contenders))
  for (r in seq_len(reps))
    for (i in seq_along(contenders)) times[r, i] <- elapsed(contenders[[i]])
  peak_col <- which.max(apply(fields[[1]], 2, max))
  cols <- sort(unique(c(peak_col, round(seq(8, 505, length.out = 15)))))
  exact <- reference(sigma, cols)
  peak <- max(exact)
  height <- sum(w) / (2 * pi * sigma^2)
  bound <- 1e-12 * exact + tol * height  # the weights are positive
  med <- apply(times, 2, median)
  # Each round's contenders ran back to back, so a round's ratio shares
  # its moment's machine; the median over rounds is robust to bursts.
  per_round <- apply(times[, 3:5, drop = FALSE] / times[, 2], 2, median)
  gains[[length(gains) + 1L]] <- data.frame(sigma = sigma, default_ms = 1e3 * med[2],
    ks = per_round[1], spatstat = per_round[2], fft = per_round[3])
  for (i in seq_along(contenders)) {
    err <- abs(fields[[i]][, cols] - exact)
    rows[[length(rows) + 1L]] <- data.frame(
      sigma = sigma, contender = names(contenders)[i], ms = 1e3 * med[i],
      ratio = med[i] / med[1], error = max(err) / peak,
      of_bound = if (i <= 2L) max(err / bound) else NA,
      predicted = if (i == 1L) paste(sprintf("%.0f", attr(fields[[1]], "predicted_ns") / 1e6),
                                      collapse = " / ") else "")
  }
}
res <- do.call(rbind, rows)

fmt <- function(v, f) ifelse(is.na(v), "", sprintf(f, v))
cat(sprintf("\n%d cores (parallel::detectCores()), one thread; %d interleaved runs, medians.\n",
            parallel::detectCores(), reps))
cat("Error: largest |value - reference| on 16 columns, in parts of the peak; of bound:",
    "its largest share of 1e-12 |contributions| + tol heights.",
    "Predicted: src/lattice.h's lattice / direct ms.\n\n", sep = "\n")
writeLines(c(
  "| sigma | contender | ms | x lattice | error / peak | of bound | predicted ms |",
  "|---:|---|---:|---:|---:|---:|---|",
  sprintf("| %g | %s | %.1f | %.1f | %.1e | %s | %s |", res$sigma, res$contender,
          res$ms, res$ratio, res$error, fmt(res$of_bound, "%.2g"), res$predicted)))

gains <- do.call(rbind, gains)
cat("\nHow many times faster the default call is, per round (median over rounds):\n\n")
writeLines(c(
  "| sigma | default ms | ks / default | spatstat / default | hist + fft / default |",
  "|---:|---:|---:|---:|---:|",
  sprintf("| %g | %.1f | %.1f | %.1f | %.1f |", gains$sigma, gains$default_ms, gains$ks,
          gains$spatstat, gains$fft)))

# Break-even: uniform spots on a 256 x 256 unit grid, measured and
# predicted ratios direct / lattice.
cat("\nBreak-even scan, 256 x 256 unit grid, uniform spots, tol = 1e-12\n\n")
gs <- as.double(1:256)
scan <- list()
for (sigma in c(1, 2, 4)) for (m in c(30, 100, 300, 1000, 3000, 10000, 30000)) {
  s <- spots(runif(m, 1, 256), runif(m, 1, 256), sigma_x = sigma, weight = 1)
  # Each time is the mean over as many calls as fill 20 ms.
  per_call <- function(f) {
    k <- 0L
    t0 <- proc.time()[["elapsed"]]
    repeat {
      f()
      k <- k + 1L
      if ((t <- proc.time()[["elapsed"]] - t0) >= 0.02) return(t / k)
    }
  }
  tl <- td <- numeric(3)
  for (r in 1:3) {
    tl[r] <- per_call(function() z <<- lattice(s, gs, gs))
    td[r] <- per_call(function() spot_grid(s, gs, gs, exact = FALSE, tol = tol))
  }
  p <- attr(z, "predicted_ns")
  scan[[length(scan) + 1L]] <- data.frame(sigma = sigma, spots = m,
    nodes_per_spot = 256^2 / m, lattice_ms = 1e3 * median(tl),
    direct_ms = 1e3 * median(td), measured = median(td) / median(tl),
    predicted = p[2] / p[1], lattice_pred_ms = p[1] / 1e6, direct_pred_ms = p[2] / 1e6)
}
scan <- do.call(rbind, scan)
writeLines(c(
  "| sigma | spots | nodes / spot | lattice ms | direct ms | direct / lattice | predicted | pred. ms (lattice / direct) |",
  "|---:|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %g | %d | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f / %.2f |", scan$sigma, scan$spots,
          scan$nodes_per_spot, scan$lattice_ms, scan$direct_ms, scan$measured,
          scan$predicted, scan$lattice_pred_ms, scan$direct_pred_ms)))
