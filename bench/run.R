# Dorvik benchmark.  Run after installing the package, from the repository
# root:  Rscript bench/run.R [--quick]
# Prints a table of median times and ratios, all measured in this one run,
# and writes it to bench/results.md.  Needs the bench package; mvtnorm and
# spatstat.explore are used when installed.
suppressPackageStartupMessages({
  library(Dorvik)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
here <- if (file.exists("bench/baseline.cpp")) "bench" else "."

# The straightforward exact loop and the bare exp cost, compiled with R's
# own flags.
build <- tempfile("dorvik-bench")
dir.create(build)
file.copy(file.path(here, "baseline.cpp"), build)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", file.path(build, "baseline.so"),
                    file.path(build, "baseline.cpp")), stdout = FALSE)
stopifnot(status == 0)
dyn.load(file.path(build, "baseline.so"))

straight_sum <- function(s, px, py)
  .C("straight_sum", nrow(s), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight,
     length(px), px, py, result = double(length(px)))$result

bare_exp <- function(arg, reps)
  .C("bare_exp", length(arg), arg, as.integer(reps), sum = 0)$sum

# The arguments of exp for a sample of (point, spot) pairs.
exp_args <- function(s, px, py, n) {
  i <- sample.int(length(px), n, replace = TRUE)
  j <- sample.int(nrow(s), n, replace = TRUE)
  sx <- s$fwhm_x[j] / 2.3548200450309493
  sy <- s$fwhm_y[j] / 2.3548200450309493
  -0.5 * ((px[i] - s$x[j])^2 / sx^2 + (py[i] - s$y[j])^2 / sy^2)
}

base_r_sum <- function(s, px, py) {
  r <- numeric(length(px))
  for (j in seq_len(nrow(s))) {
    sx <- s$fwhm_x[j] / 2.3548200450309493
    sy <- s$fwhm_y[j] / 2.3548200450309493
    r <- r + s$weight[j] / (2 * pi * sx * sy) *
      exp(-0.5 * ((px - s$x[j])^2 / sx^2 + (py - s$y[j])^2 / sy^2))
  }
  r
}

base_r_outer <- function(s, gx, gy) {
  z <- matrix(0, length(gx), length(gy))
  for (j in seq_len(nrow(s))) {
    sx <- s$fwhm_x[j] / 2.3548200450309493
    sy <- s$fwhm_y[j] / 2.3548200450309493
    z <- z + s$weight[j] / (2 * pi * sx * sy) *
      outer(exp(-0.5 * (gx - s$x[j])^2 / sx^2), exp(-0.5 * (gy - s$y[j])^2 / sy^2))
  }
  z
}

mvtnorm_sum <- function(s, px, py) {
  p <- cbind(px, py)
  r <- numeric(length(px))
  for (j in seq_len(nrow(s))) {
    sd <- c(s$fwhm_x[j], s$fwhm_y[j]) / 2.3548200450309493
    r <- r + s$weight[j] * mvtnorm::dmvnorm(p, c(s$x[j], s$y[j]), diag(sd^2))
  }
  r
}

rows <- list()
# Times the contenders of one workload in interleaved rounds, so that a
# drift of the machine's clock or load affects them all alike.  Each entry
# of `cases` is list(expr, reps = , scale = , note = , memory = ).
compare <- function(workload, cases, env = parent.frame()) {
  cases <- Filter(Negate(is.null), cases)
  for (cs in cases) invisible(eval(cs$expr, env))  # warm caches and clocks
  times <- lapply(cases, function(cs) numeric())
  rounds <- max(vapply(cases, function(cs) cs$reps %||% r, numeric(1)))
  for (k in seq_len(rounds)) for (name in names(cases)) {
    cs <- cases[[name]]
    if (k > (cs$reps %||% r)) next
    t0 <- bench::hires_time()
    invisible(eval(cs$expr, env))
    times[[name]] <- c(times[[name]], bench::hires_time() - t0)
  }
  for (name in names(cases)) {
    cs <- cases[[name]]
    med <- stats::median(times[[name]]) * (cs$scale %||% 1)
    mem <- if (isFALSE(cs$memory)) NA else
      sum(bench::bench_memory(eval(cs$expr, env))$mem_alloc)
    rows[[length(rows) + 1L]] <<- data.frame(
      workload = workload, contender = name, median_ms = med * 1e3,
      mem_mb = as.numeric(mem) / 2^20, note = cs$note %||% "",
      stringsAsFactors = FALSE)
    cat(sprintf("  %-8s %-46s %10.2f ms\n", workload, name, med * 1e3))
  }
}
case <- function(expr, ...) list(expr = substitute(expr), ...)
`%||%` <- function(a, b) if (is.null(a)) b else a
has <- function(pkg) requireNamespace(pkg, quietly = TRUE)
r <- if (quick) 2 else 5
set.seed(2026)
# Let the processor reach its working clock before anything is timed.
t_end <- Sys.time() + 2
while (Sys.time() < t_end) invisible(exp(runif(1e5)))

cat("dense: 20 spots of FWHM 3 over 100,000 points in the same 10 x 10 square\n")
dense_s <- spots(runif(20, 0, 10), runif(20, 0, 10), 3, 3, rexp(20))
px <- runif(1e5, 0, 10)
py <- runif(1e5, 0, 10)
stopifnot(identical(spot_sum(dense_s, px, py), straight_sum(dense_s, px, py)))
args <- exp_args(dense_s, px, py, 2e6)
compare("dense", list(
  "Dorvik spot_sum()" = case(spot_sum(dense_s, px, py), reps = 6 * r),
  "straightforward exact loop (C++)" = case(straight_sum(dense_s, px, py), reps = 6 * r),
  "bare exp calls alone (C++)" = case(bare_exp(args, 1), reps = 6 * r),
  "base R vectorised formula" = case(base_r_sum(dense_s, px, py)),
  "mvtnorm::dmvnorm summed over spots" = if (has("mvtnorm"))
    case(mvtnorm_sum(dense_s, px, py))))

cat("sparse: 300 spots of FWHM 2 to 6 on a 512 x 512 grid\n")
gx <- gy <- as.double(0:511)
sparse_s <- spots(runif(300, 0, 511), runif(300, 0, 511), runif(300, 2, 6),
                  runif(300, 2, 6), runif(300, 1, 10))
pts <- expand.grid(x = gx, y = gy)
px <- pts$x
py <- pts$y
exact <- spot_grid(sparse_s, gx, gy, exact = TRUE, tol = 0)
stopifnot(identical(as.vector(exact$z), spot_sum(sparse_s, px, py)),
          identical(as.vector(exact$z), straight_sum(sparse_s, px, py)))
fast <- spot_grid(sparse_s, gx, gy, exact = FALSE, tol = 0)
big <- exact$z > 1e-300
fast_err <- max(abs(fast$z[big] - exact$z[big]) / exact$z[big])
args <- exp_args(sparse_s, px, py, 2^20)
compare("sparse", list(
  "Dorvik spot_sum() on the 262,144 points" = case(spot_sum(sparse_s, px, py)),
  "Dorvik spot_grid(exact = TRUE)" = case(spot_grid(sparse_s, gx, gy, exact = TRUE, tol = 0), reps = 4 * r),
  "Dorvik spot_grid(exact = FALSE)" = case(spot_grid(sparse_s, gx, gy, exact = FALSE, tol = 0), reps = 4 * r),
  "straightforward exact loop (C++)" = case(straight_sum(sparse_s, px, py)),
  "bare exp calls alone (C++)" = case(bare_exp(args, 75),
    scale = length(px) * nrow(sparse_s) / (2^20 * 75),
    note = "exp on 2^20 sampled arguments, scaled to all pairs"),
  "base R vectorised formula" = case(base_r_sum(sparse_s, px, py), reps = if (quick) 1 else 3),
  "base R separable outer() per spot" = case(base_r_outer(sparse_s, gx, gy), reps = if (quick) 1 else 3),
  "mvtnorm::dmvnorm summed over spots" = if (has("mvtnorm"))
    case(mvtnorm_sum(sparse_s, px, py), reps = 1)))

spatstat_note <- NULL
if (has("spatstat.explore") && has("spatstat.geom")) {
  cat("round: the same centres with one common FWHM of 4, for spatstat\n")
  round_s <- transform(sparse_s, fwhm_x = 4, fwhm_y = 4)
  X <- spatstat.geom::ppp(round_s$x, round_s$y, c(-0.5, 511.5), c(-0.5, 511.5))
  sigma <- 4 / 2.3548200450309493
  dens <- function() spatstat.explore::density.ppp(X, sigma = sigma,
    weights = round_s$weight, dimyx = c(512, 512), edge = FALSE)
  d <- dens()
  ref <- spot_grid(round_s, gx, gy, exact = TRUE, tol = 0)$z
  rel <- abs(t(d$v) - ref) / max(ref)
  spatstat_note <- sprintf(paste(
    "spatstat's density.ppp() convolves by FFT after moving each centre to",
    "its pixel, so it differs from the exact field by up to %.1f%% of the",
    "peak, and it takes one width for all spots."), 100 * max(rel))
  compare("round", list(
    "Dorvik spot_grid(exact = TRUE)" = case(spot_grid(round_s, gx, gy, exact = TRUE, tol = 0), reps = 4 * r),
    "Dorvik spot_grid(exact = FALSE)" = case(spot_grid(round_s, gx, gy, exact = FALSE, tol = 0), reps = 4 * r),
    "spatstat density.ppp(), FFT, one common width" = case(dens())))
}

cat("large: 1000 spots of FWHM 2 to 6 on a 2048 x 2048 grid\n")
lx <- ly <- as.double(0:2047)
large_s <- spots(runif(1000, 0, 2047), runif(1000, 0, 2047), runif(1000, 2, 6),
                 runif(1000, 2, 6), runif(1000, 1, 10))
sub <- large_s[1:50, ]
lp <- expand.grid(x = lx, y = ly)
compare("large", list(
  "Dorvik spot_grid(exact = TRUE)" = case(spot_grid(large_s, lx, ly, exact = TRUE, tol = 0)),
  "Dorvik spot_grid(exact = FALSE)" = case(spot_grid(large_s, lx, ly, exact = FALSE, tol = 0)),
  "Dorvik spot_grid(exact = TRUE, cl = 2)" = case(spot_grid(large_s, lx, ly, exact = TRUE, tol = 0, cl = 2),
    memory = FALSE, note = "two forked workers; the result is sent back through a pipe"),
  "straightforward exact loop (C++)" = case(straight_sum(sub, lp$x, lp$y), reps = 1,
    scale = 20, note = "50 of the 1000 spots, scaled by 20"),
  "base R vectorised formula" = case(base_r_sum(sub, lp$x, lp$y), reps = 1,
    scale = 20, note = "50 of the 1000 spots, scaled by 20")))
rm(lp)

res <- do.call(rbind, rows)
dorvik_ref <- c(dense = "Dorvik spot_sum()", sparse = "Dorvik spot_grid(exact = TRUE)",
                round = "Dorvik spot_grid(exact = TRUE)",
                large = "Dorvik spot_grid(exact = TRUE)")
res$vs_dorvik <- mapply(function(w, t) t / res$median_ms[res$workload == w &
                                        res$contender == dorvik_ref[[w]]],
                        res$workload, res$median_ms)

med <- function(w, c) res$median_ms[res$workload == w & res$contender == c]
targets <- data.frame(
  target = c("sparse spot_sum() vs straightforward exact loop (>= 10)",
             "sparse spot_grid(exact = TRUE) vs base R (>= 30)",
             "sparse spot_grid(exact = FALSE) vs base R (>= 200)",
             "dense spot_sum() vs straightforward exact loop (<= 1.05)",
             "dense spot_sum() vs bare exp calls"),
  ratio = c(med("sparse", "straightforward exact loop (C++)") /
              med("sparse", "Dorvik spot_sum() on the 262,144 points"),
            med("sparse", "base R vectorised formula") /
              med("sparse", "Dorvik spot_grid(exact = TRUE)"),
            med("sparse", "base R vectorised formula") /
              med("sparse", "Dorvik spot_grid(exact = FALSE)"),
            med("dense", "Dorvik spot_sum()") /
              med("dense", "straightforward exact loop (C++)"),
            med("dense", "Dorvik spot_sum()") /
              med("dense", "bare exp calls alone (C++)")))
targets$met <- c(targets$ratio[1:3] >= c(10, 30, 200), targets$ratio[4] <= 1.05, NA)

cpu <- tryCatch(sub("^.*:\\s*", "", grep("model name", readLines("/proc/cpuinfo"),
                                          value = TRUE)[1]), error = function(e) "unknown")
fmt <- function(v, d = 1) formatC(v, format = "f", digits = d, big.mark = ",")
md <- c(
  "# Dorvik benchmark",
  "",
  sprintf("Measured %s on %s, %s, one core unless stated; `Rscript bench/run.R%s`.",
          format(Sys.Date()), cpu, R.version.string, if (quick) " --quick" else ""),
  "Medians of repeated runs; *x Dorvik* is the contender's median over Dorvik's",
  "(`spot_sum()` for the dense points, `spot_grid(exact = TRUE)` for the grids).",
  "",
  "| workload | contender | median (ms) | x Dorvik | R memory (MB) | note |",
  "|---|---|--:|--:|--:|---|",
  sprintf("| %s | %s | %s | %s | %s | %s |", res$workload, res$contender,
          fmt(res$median_ms, 2), fmt(res$vs_dorvik, 2), fmt(res$mem_mb, 1), res$note),
  "",
  "| target | ratio | met |",
  "|---|--:|---|",
  sprintf("| %s | %s | %s |", targets$target, fmt(targets$ratio, 2),
          ifelse(is.na(targets$met), "", ifelse(targets$met, "yes", "no"))),
  "",
  sprintf("The fast grid differs from the exact one by at most %.2g relative wherever the exact value exceeds 1e-300.", fast_err),
  if (!is.null(spatstat_note)) c("", spatstat_note),
  "",
  "R memory is what R allocates during a call (`bench::bench_memory`), inputs excluded:",
  "a grid costs its result once plus `4 * (length(x) + length(y))` doubles of",
  "scratch space, and the grid is never expanded into points.")
out <- file.path(here, "results.md")
writeLines(md, out)
cat("\n")
writeLines(md[-(1:2)])
cat("\nWrote", normalizePath(out), "\n")
