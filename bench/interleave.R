# Before/after timing of two builds of Dorvik on the main workloads.
#
#   Rscript bench/interleave.R --a=LIB_A --b=LIB_B [--rounds=5] [--quick] [--out=FILE]
#                              [--suite=main|mixed]
#
# LIB_A and LIB_B are library directories, each holding an installed
# Dorvik (A before, B after).  Each round runs one Rscript process per
# library, A then B, so that both builds see the same stretch of the
# machine's load; each process loads its library alone (R_LIBS), makes the
# same seeded data, runs every workload once to warm up, then times each
# one repeatedly (at least 3 times and about two seconds in all) and
# reports the fastest repeat.  Prints, as a markdown table, the median over rounds per
# workload for A and B, their ratio B/A, the median of the per-round
# ratios, the spread of the rounds, and a verdict against a 5% slow-down;
# with --out the table is written to FILE as well.
#
# Workloads, with the modes given explicitly so that a change of
# spot_grid()'s defaults changes nothing here:
#   density map: 100,000 points, weights U[1, 3], 512 x 512, sigma 2 and 8
#     grid steps, exact = FALSE, tol = 1e-12;
#   localisation render: 50,000 spots, FWHM U[1.5, 4], weight 1, 1024 x
#     1024, fast, integrated and exact, each at tol = 1e-12;
#   star field: 2,000 stars, weights 10^U[0, 5], FWHM U[1.5, 5], 1024 x
#     1024, fast and integrated at tol = 0;
#   points: 1e6 points, 10,000 spots, FWHM U[1, 3], over 1000 x 1000,
#     spot_sum() and spot_add() at tol = 0 and 1e-12.
# --suite=mixed instead times the default spot_grid(spots, x, y) call on
# twelve mixed cases, where a build that picks among paths (the direct
# path, the lattice for shared widths) must never lose to one that has
# only the direct path:
#   few spots on a large grid (20 spots, FWHM 3, 2048 x 2048); a
#   localisation image (50,000 spots, FWHM U[1.5, 4], 1024 x 1024); a star
#   field with per-star widths (2,000 stars, FWHM U[1.5, 5], 1024 x 1024);
#   density maps of 100,000 points on 512 x 512 at sigma 1, 2 and 20, at
#   sigma 4 on uneven axes, at sigma 8 with weights of both signs, and at
#   sigma 4 as pixel means (integrate = TRUE); three bands of 30,000 stars
#   each sharing a width (1024 x 1024); 100 spots at sigma 2 on 128 x 128;
#   50,000 elliptical spots sharing FWHM 3 by 8 on 512 x 512.
# A full run of 5 rounds takes about 5 minutes on 2 cores; --quick (two
# rounds, shorter timing) about a minute, a smoke run whose ratios are
# only rough.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
script_path <- function() {
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", f[1L]))
}
quick <- "--quick" %in% args

# ---- One timing process ------------------------------------------------

run_workloads <- function(lib, out, budget, suite = "main") {
  suppressPackageStartupMessages(library(Dorvik, lib.loc = lib))
  now <- if (requireNamespace("bench", quietly = TRUE))
    function() as.double(bench::hires_time()) else
    function() proc.time()[["elapsed"]]

  set.seed(20240612)
  n <- 1e5
  dx <- runif(n, 1, 512)
  dy <- runif(n, 1, 512)
  dw <- runif(n, 1, 3)
  g512 <- as.double(1:512)
  density2 <- spots(dx, dy, sigma_x = 2, weight = dw)
  density8 <- spots(dx, dy, sigma_x = 8, weight = dw)
  g1024 <- as.double(1:1024)
  m <- 5e4
  local <- spots(runif(m, 1, 1024), runif(m, 1, 1024),
                 fwhm_x = runif(m, 1.5, 4), weight = 1)
  k <- 2000
  stars <- spots(runif(k, 1, 1024), runif(k, 1, 1024),
                 fwhm_x = runif(k, 1.5, 5), weight = 10^runif(k, 0, 5))
  np <- 1e6
  px <- runif(np, 0, 1000)
  py <- runif(np, 0, 1000)
  ns <- 1e4
  ps <- spots(runif(ns, 0, 1000), runif(ns, 0, 1000),
              fwhm_x = runif(ns, 1, 3), weight = 1)
  pv <- rnorm(np)

  grid <- function(s, g, exact, tol, integrate)
    function() spot_grid(s, g, g, exact = exact, cl = NULL, tol = tol,
                         integrate = integrate)
  workloads <- list(
    "density 1e5 pts 512^2 sigma 2, fast tol 1e-12" = grid(density2, g512, FALSE, 1e-12, FALSE),
    "density 1e5 pts 512^2 sigma 8, fast tol 1e-12" = grid(density8, g512, FALSE, 1e-12, FALSE),
    "localisation 5e4 spots 1024^2, fast tol 1e-12" = grid(local, g1024, FALSE, 1e-12, FALSE),
    "localisation 5e4 spots 1024^2, integrated tol 1e-12" = grid(local, g1024, FALSE, 1e-12, TRUE),
    "localisation 5e4 spots 1024^2, exact tol 1e-12" = grid(local, g1024, TRUE, 1e-12, FALSE),
    "star field 2000 stars 1024^2, fast tol 0" = grid(stars, g1024, FALSE, 0, FALSE),
    "star field 2000 stars 1024^2, integrated tol 0" = grid(stars, g1024, FALSE, 0, TRUE),
    "points 1e6 x 1e4 spots, spot_sum tol 0" = function() spot_sum(ps, px, py, cl = NULL, tol = 0),
    "points 1e6 x 1e4 spots, spot_sum tol 1e-12" = function() spot_sum(ps, px, py, cl = NULL, tol = 1e-12),
    "points 1e6 x 1e4 spots, spot_add tol 0" = function() spot_add(pv, ps, px, py, cl = NULL, tol = 0),
    "points 1e6 x 1e4 spots, spot_add tol 1e-12" = function() spot_add(pv, ps, px, py, cl = NULL, tol = 1e-12))

  if (suite == "mixed") workloads <- mixed_workloads()
  for (f in workloads) invisible(f())
  seconds <- vapply(workloads, function(f) {
    times <- numeric()
    # Enough repeats for the clock's resolution and the machine's jitter
    # to matter little, without letting the long workloads dominate.
    while (length(times) < 3L || (sum(times) < budget && length(times) < 50L)) {
      invisible(gc(FALSE))
      t0 <- now()
      invisible(f())
      times <- c(times, now() - t0)
    }
    # The fastest repeat: on a shared machine other jobs only ever add
    # time, so the minimum is the steadiest estimate of the code's own.
    min(times)
  }, numeric(1))
  saveRDS(seconds, out)
}

# The default grid call on mixed cases, each with its own seeded data.
mixed_workloads <- function() {
  set.seed(20261221)
  default <- function(s, x, y, ...) function() spot_grid(s, x, y, ...)
  n <- 1e5
  px <- runif(n, 1, 512)
  py <- runif(n, 1, 512)
  pw <- runif(n, 0.5, 2)
  g512 <- as.double(1:512)
  g1024 <- as.double(1:1024)
  uneven <- cumsum(runif(512, 0.6, 1.4))
  bands <- do.call(rbind, lapply(c(2.5, 4, 6), function(f)
    spots(runif(3e4, 1, 1024), runif(3e4, 1, 1024), f, weight = 10^runif(3e4, 0, 3))))
  list(
    "few spots, 2048^2" = default(spots(runif(20, 1, 2048), runif(20, 1, 2048), 3),
                                  as.double(1:2048), as.double(1:2048)),
    "localisation 5e4, FWHM 1.5-4, 1024^2" =
      default(spots(runif(5e4, 1, 1024), runif(5e4, 1, 1024), runif(5e4, 1.5, 4)), g1024, g1024),
    "star field 2000, FWHM 1.5-5, 1024^2" =
      default(spots(runif(2000, 1, 1024), runif(2000, 1, 1024), runif(2000, 1.5, 5),
                    weight = 10^runif(2000, 0, 5)), g1024, g1024),
    "density sigma 1" = default(spots(px, py, sigma_x = 1, weight = pw), g512, g512),
    "density sigma 2" = default(spots(px, py, sigma_x = 2, weight = pw), g512, g512),
    "density sigma 20" = default(spots(px, py, sigma_x = 20, weight = pw), g512, g512),
    "density sigma 4, uneven axes" =
      default(spots(px * max(uneven) / 512, py * max(uneven) / 512, sigma_x = 4, weight = pw),
              uneven, uneven),
    "density sigma 8, mixed signs" = default(spots(px, py, sigma_x = 8, weight = rnorm(n)), g512, g512),
    "density sigma 4, pixel means" =
      default(spots(px, py, sigma_x = 4, weight = pw), g512, g512, integrate = TRUE),
    "three bands of 3e4 stars, 1024^2" = default(bands, g1024, g1024),
    "100 spots sigma 2, 128^2" =
      default(spots(runif(100, 1, 128), runif(100, 1, 128), sigma_x = 2), as.double(1:128),
              as.double(1:128)),
    "5e4 spots FWHM 3 x 8, 512^2" =
      default(spots(runif(5e4, 1, 512), runif(5e4, 1, 512), 3, 8), g512, g512))
}

# ---- Rounds, in the parent ----------------------------------------------

run_process <- function(lib, budget, suite = "main") {
  out <- tempfile("dorvik-interleave", fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script_path()), paste0("--worker=", shQuote(out)),
                      paste0("--lib=", shQuote(lib)), paste0("--budget=", budget),
                      paste0("--suite=", suite)),
                    env = paste0("R_LIBS=", shQuote(lib)))
  if (status != 0 || !file.exists(out))
    stop(sprintf("the timing run against %s failed (status %s)", lib, status),
         call. = FALSE)
  r <- readRDS(out)
  unlink(out)
  r
}

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_character_)
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")
}

interleave <- function(lib_a, lib_b, rounds, budget, out_file, suite = "main") {
  for (lib in c(lib_a, lib_b))
    if (!dir.exists(file.path(lib, "Dorvik")))
      stop(sprintf("no Dorvik installed in %s", lib), call. = FALSE)
  lib_a <- normalizePath(lib_a)
  lib_b <- normalizePath(lib_b)
  load_before <- load_average()
  t_start <- proc.time()[["elapsed"]]
  a <- b <- NULL
  for (r in seq_len(rounds)) {
    a <- rbind(a, run_process(lib_a, budget, suite))
    b <- rbind(b, run_process(lib_b, budget, suite))
    cat(sprintf("round %d of %d done, %.0f s\n", r, rounds,
                proc.time()[["elapsed"]] - t_start), file = stderr())
  }
  med_a <- apply(a, 2, median)
  med_b <- apply(b, 2, median)
  ratio <- med_b / med_a
  paired <- apply(b / a, 2, median)
  spread <- apply(rbind(a / rep(med_a, each = rounds), b / rep(med_b, each = rounds)),
                  2, function(v) max(v) - min(v))
  # A ratio beyond 1.05 fails; one that fails by less than the rounds'
  # own spread may be noise, and says so.
  verdict <- ifelse(ratio <= 1.05, "ok",
                    ifelse(ratio - 1.05 < spread, "SLOWER? (within spread)",
                           "SLOWER (> 5%)"))
  lines <- c(
    sprintf("Interleaved timing, A = %s, B = %s.", lib_a, lib_b),
    sprintf("%s; %d cores (parallel::detectCores()); load average %s before, %s after; %s.",
            R.version.string, parallel::detectCores(), load_before, load_average(),
            format(Sys.time(), "%Y-%m-%d %H:%M")),
    sprintf("%d round%s of A then B, each a fresh process; per process the fastest of repeats (%.1f s budget per workload); %.0f s in all.",
            rounds, if (rounds == 1L) "" else "s", budget,
            proc.time()[["elapsed"]] - t_start),
    "Spread: (max - min) / median of the rounds, the larger of A's and B's.",
    "",
    "| workload | A s | B s | B/A | paired B/A | spread | verdict |",
    "|---|---:|---:|---:|---:|---:|---|",
    sprintf("| %s | %.4f | %.4f | %.3f | %.3f | %.1f%% | %s |", names(med_a), med_a,
            med_b, ratio, paired, 100 * spread, verdict),
    "",
    sprintf("Geometric mean of B/A over the workloads: %.3f.", exp(mean(log(ratio)))),
    if (all(ratio <= 1.05)) "Verdict: B is within 5% of A on every workload."
    else sprintf("Verdict: B is more than 5%% slower on %d workload%s, %d of them by less than the rounds' spread (rerun with more rounds on a quiet machine).",
                 sum(ratio > 1.05), if (sum(ratio > 1.05) == 1L) "" else "s",
                 sum(ratio > 1.05 & ratio - 1.05 < spread)))
  writeLines(lines)
  if (!is.null(out_file)) writeLines(lines, out_file)
  invisible(ratio)
}

worker <- arg_value("worker")
if (!is.null(worker)) {
  run_workloads(arg_value("lib"), worker, as.numeric(arg_value("budget", "1")),
                arg_value("suite", "main"))
} else {
  lib_a <- arg_value("a")
  lib_b <- arg_value("b")
  if (is.null(lib_a) || is.null(lib_b))
    stop("usage: Rscript bench/interleave.R --a=LIB_A --b=LIB_B [--rounds=5] [--quick] [--out=FILE]",
         call. = FALSE)
  rounds <- as.integer(arg_value("rounds", if (quick) "2" else "5"))
  stopifnot(!is.na(rounds), rounds >= 1L)
  interleave(lib_a, lib_b, rounds, budget = if (quick) 0.3 else 2, arg_value("out"),
             arg_value("suite", "main"))
}
