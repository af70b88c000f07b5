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
suppressPackageStartupMessages(library(Dorvik))
local({
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(f)) dirname(sub("^--file=", "", f[1L])) else "bench"
  source(file.path(here, "density-data.R"))
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 3L else 7L
tol <- 1e-12

p <- density_points()
n <- p$n
x <- p$x
y <- p$y
w <- p$w
g <- p$g

# The machine's product-and-sum throughput: twelve independent chains of
# fused steps in 4-lane registers (or plain products and sums where the
# processor has no FMA), the most the tile kernel could reach.
peak_ns_per_step <- function() {
  src <- tempfile("fma-peak", fileext = ".cpp")
  writeLines(c(
    "#include <chrono>",
    "#if defined(__x86_64__)",
    "#include <immintrin.h>",
    "__attribute__((target(\"avx2,fma\"))) static double run_fma(long n) {",
    "  __m256d a[12]; const __m256d m = _mm256_set1_pd(0.999999), c = _mm256_set1_pd(1e-9);",
    "  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_pd(i * 1e-3);",
    "  for (long k = 0; k < n; ++k)",
    "#pragma GCC unroll 12",
    "    for (int i = 0; i < 12; ++i) a[i] = _mm256_fmadd_pd(a[i], m, c);",
    "  __m256d s = a[0]; for (int i = 1; i < 12; ++i) s = _mm256_add_pd(s, a[i]);",
    "  double o[4]; _mm256_storeu_pd(o, s); return o[0]; }",
    "#endif",
    "extern \"C\" void fma_peak(int *ok, double *ns) {",
    "#if defined(__x86_64__)",
    "  *ok = __builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\");",
    "  if (!*ok) return;",
    "  const long n = 100000000;",
    "  auto t0 = std::chrono::steady_clock::now(); volatile double r = run_fma(n); (void)r;",
    "  auto t1 = std::chrono::steady_clock::now();",
    "  *ns = std::chrono::duration<double>(t1 - t0).count() * 1e9 / (n * 48.0);",
    "#else",
    "  *ok = 0;",
    "#endif",
    "}"), src)
  so <- sub("\\.cpp$", .Platform$dynlib.ext, src)
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", so, src),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) return(NA_real_)
  dyn.load(so)
  on.exit(dyn.unload(so))
  r <- .C("fma_peak", ok = 0L, ns = 0)
  if (r$ok == 1L) r$ns else NA_real_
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
    "ks::kde(binned = TRUE)" = function() ks_density(p, sigma),
    "spatstat density.ppp(edge = FALSE)" = function() spatstat_density(p, sigma))
  fields <- lapply(contenders, function(f) f())
  times <- matrix(NA_real_, reps, length(contenders))
  for (r in seq_len(reps))
    for (i in seq_along(contenders)) times[r, i] <- elapsed(contenders[[i]])
  exact <- spot_grid(s, g, g, exact = TRUE, tol = 1e-14)$z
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
fma_ns <- peak_ns_per_step()
if (!is.na(fma_ns))
  lines <- c(lines, "", sprintf(paste(
    "This machine's fused product-and-sum throughput: %.4f ns per lane (%.1f G/s);",
    "Dorvik's ns per spot-node above are %s times that."), fma_ns, 1 / fma_ns,
    paste(sprintf("%.1f", res$ns_per_spot_node[!is.na(res$ns_per_spot_node)] / fma_ns),
          collapse = ", ")))
writeLines(lines)
