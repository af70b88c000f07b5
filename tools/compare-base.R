# The bits of a varied set of calls, for comparing two builds:
#   R_LIBS=<lib> Rscript tools/compare-base.R out.rds     (once per build)
#   Rscript tools/compare-base.R a.rds b.rds              (then compare)
args <- commandArgs(TRUE)
if (length(args) == 2L) {
  a <- readRDS(args[1])
  b <- readRDS(args[2])
  stopifnot(identical(names(a), names(b)))
  bits <- function(v) writeBin(as.vector(if (is.list(v)) v$z else v), raw())
  differ <- names(a)[!mapply(function(x, y) identical(bits(x), bits(y)), a, b)]
  cat(length(a) - length(differ), "of", length(a), "calls identical bit for bit\n")
  if (length(differ)) cat("differ:", differ, sep = "\n  ")
  quit(status = length(differ) > 0L)
}
library(Dorvik)
set.seed(7)
spots <- function(m, extent, widths = c(1, 3))
  data.frame(x = runif(m, 0, extent), y = runif(m, 0, extent),
             fwhm_x = runif(m, widths[1], widths[2]),
             fwhm_y = runif(m, widths[1], widths[2]), weight = rnorm(m))
few <- spots(15, 40)
many <- spots(2000, 1000)
wide <- rbind(spots(300, 200), spots(5, 200, c(40, 90)))
neg <- transform(many, weight = -abs(weight))
px <- runif(1e5, 0, 1000)
py <- runif(1e5, 0, 1000)
sx <- runif(800, 0, 40)
sy <- runif(800, 0, 40)
v <- rnorm(1e5)
v[sample.int(1e5, 3e4)] <- -0
v[sample.int(1e5, 2e4)] <- 0
v[sample.int(1e5, 10)] <- NA
out <- list()
for (tol in c(0, 1e-9, 1e-12)) {
  tag <- function(x) paste(x, "tol", tol)
  out[[tag("sum few")]] <- spot_sum(few, sx, sy, tol = tol)
  out[[tag("sum many")]] <- spot_sum(many, px, py, tol = tol)
  out[[tag("add many")]] <- spot_add(v, many, px, py, tol = tol)
  out[[tag("add negative")]] <- spot_add(v, neg, px, py, tol = tol)
  out[[tag("add few")]] <- spot_add(v[1:800], few, sx, sy, tol = tol)
  gx <- seq(-3, 43, length.out = 57)
  gy <- sort(runif(41, -3, 43))
  for (exact in c(TRUE, FALSE)) {
    out[[tag(paste("grid few exact", exact))]] <- spot_grid(few, gx, gy, exact = exact, tol = tol)
    out[[tag(paste("grid wide exact", exact))]] <-
      spot_grid(wide, seq(0, 200, length.out = 150), seq(0, 200, length.out = 97),
                exact = exact, tol = tol)
  }
  out[[tag("grid integrate")]] <- spot_grid(wide, seq(0, 200, length.out = 150),
                                           seq(0, 200, length.out = 97), integrate = TRUE,
                                           tol = tol)
}
saveRDS(out, args[1])
