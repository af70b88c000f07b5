# spot_grid() called with its defaults, beside its explicit modes and the
# FFT smoothers, on the density map of bench/density.R: 100,000 clustered,
# weighted points on a 512 x 512 unit grid at sigma 2 and 8 grid steps.
#
#   Rscript bench/defaults.R [--lib=DIR] [--quick] [--out=FILE]
#
# Contenders: spot_grid(s, x, y) with no mode arguments; exact = FALSE,
# tol = 1e-12; exact = TRUE, tol = 0 (also the reference for the errors);
# spatstat.explore density.ppp(weights, sigma in grid units, dimyx =
# 512^2, edge = FALSE) and binned ks::kde(weights, H = diag(sigma^2),
# gridsize 512^2), both scaled to the sum of weighted normalised Gaussians.
# Prints a markdown table of median seconds and each method's largest
# error against the exact field as a fraction of its peak, then the ratios
# default / fast (target at most 1.2) and spatstat / default and ks /
# default (target at least 2).
#
# The exact field at tol = 0 takes minutes (about 20 s at sigma 2 and 150 s
# at sigma 8 here), so it runs once per width; the others are timed in 5
# interleaved runs (2 with --quick, which also drops sigma 8).  When the
# defaults are exact = TRUE, tol = 0, the default call is that same call
# and its one run serves for both rows.  --lib loads Dorvik from DIR.
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
quick <- "--quick" %in% args
lib <- arg_value("lib")
suppressPackageStartupMessages(
  if (is.null(lib)) library(Dorvik) else library(Dorvik, lib.loc = lib))
local({
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(f)) dirname(sub("^--file=", "", f[1L])) else "bench"
  source(file.path(here, "density-data.R"))
})
reps <- if (quick) 2L else 5L
sigmas <- if (quick) 2 else c(2, 8)

# The defaults as the installed build evaluates them.
defaults <- local({
  f <- formals(Dorvik::spot_grid)
  env <- asNamespace("Dorvik")
  list(exact = eval(f$exact, env), tol = eval(f$tol, env),
       integrate = eval(f$integrate, env))
})
default_is_exact <- isTRUE(defaults$exact) && identical(defaults$tol, 0) &&
  isFALSE(defaults$integrate)

p <- density_points()
g <- p$g
rows <- list()
for (sigma in sigmas) {
  cat(sprintf("sigma %g ...\n", sigma), file = stderr())
  s <- spots(p$x, p$y, sigma_x = sigma, weight = p$w)
  t_exact <- system.time(
    ref <- spot_grid(s, g, g, exact = TRUE, tol = 0, integrate = FALSE)$z)[["elapsed"]]
  contenders <- list(
    "spot_grid() defaults" = if (!default_is_exact) function() spot_grid(s, g, g)$z,
    "exact = FALSE, tol = 1e-12" = function()
      spot_grid(s, g, g, exact = FALSE, tol = 1e-12, integrate = FALSE)$z,
    "spatstat density.ppp(edge = FALSE)" = function() spatstat_density(p, sigma),
    "ks::kde(binned = TRUE)" = function() ks_density(p, sigma))
  contenders <- Filter(Negate(is.null), contenders)
  fields <- lapply(contenders, function(f) f())
  times <- matrix(NA_real_, reps, length(contenders),
                  dimnames = list(NULL, names(contenders)))
  for (r in seq_len(reps))
    for (i in seq_along(contenders)) times[r, i] <- elapsed(contenders[[i]])
  seconds <- c(apply(times, 2, median), "exact = TRUE, tol = 0" = t_exact)
  fields[["exact = TRUE, tol = 0"]] <- ref
  runs <- c(rep(reps, length(contenders)), 1L)
  if (default_is_exact) {
    seconds <- c(seconds["exact = TRUE, tol = 0"], seconds)
    names(seconds)[1L] <- "spot_grid() defaults"
    fields <- c(list("spot_grid() defaults" = ref), fields)
    runs <- c(1L, runs)
  }
  peak <- max(ref)
  rows[[length(rows) + 1L]] <- data.frame(
    sigma = sigma, method = names(seconds), seconds = unname(seconds),
    runs = runs,
    error = vapply(names(seconds), function(m) max(abs(fields[[m]] - ref)) / peak,
                   numeric(1)))
}
res <- do.call(rbind, rows)
rownames(res) <- NULL

sec <- function(sigma, m) res$seconds[res$sigma == sigma & res$method == m]
targets <- do.call(rbind, lapply(sigmas, function(sigma) {
  d <- sec(sigma, "spot_grid() defaults")
  data.frame(
    sigma = sigma,
    ratio = c("default / fast", "spatstat / default", "ks / default",
              "spatstat / fast", "ks / fast"),
    value = c(d / sec(sigma, "exact = FALSE, tol = 1e-12"),
              sec(sigma, "spatstat density.ppp(edge = FALSE)") / d,
              sec(sigma, "ks::kde(binned = TRUE)") / d,
              sec(sigma, "spatstat density.ppp(edge = FALSE)") / sec(sigma, "exact = FALSE, tol = 1e-12"),
              sec(sigma, "ks::kde(binned = TRUE)") / sec(sigma, "exact = FALSE, tol = 1e-12")),
    target = c("<= 1.2", ">= 2", ">= 2", "", ""))
}))
# The ratios to the fast call have no target: they show what the default
# comparisons become once the default is the fast mode.
targets$met <- ifelse(targets$target == "<= 1.2", targets$value <= 1.2,
                      ifelse(targets$target == ">= 2", targets$value >= 2, NA))

lines <- c(
  sprintf("spot_grid() defaults against explicit modes, spatstat and ks; Dorvik %s from %s.",
          packageVersion("Dorvik"), dirname(find.package("Dorvik"))),
  sprintf("%s; %d cores (parallel::detectCores()); %s.", R.version.string,
          parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  sprintf("Defaults of this build: exact = %s, tol = %s, integrate = %s%s.",
          format(defaults$exact), format(defaults$tol), format(defaults$integrate),
          if (default_is_exact) " (the default call is the exact call; timed once)" else ""),
  "100,000 clustered weighted points, 512 x 512 unit grid. Seconds: median of the runs.",
  "Error: largest |value - exact| over the grid as a fraction of the exact field's peak,",
  "the exact field being exact = TRUE, tol = 0.",
  "",
  "| sigma | method | seconds | runs | error / peak |",
  "|---:|---|---:|---:|---:|",
  sprintf("| %g | %s | %.3f | %d | %s |", res$sigma, res$method, res$seconds, res$runs,
          ifelse(res$error == 0, "0", sprintf("%.1e", res$error))),
  "",
  "| sigma | ratio | value | target | met |",
  "|---:|---|---:|---|---|",
  sprintf("| %g | %s | %.3g | %s | %s |", targets$sigma, targets$ratio, targets$value,
          targets$target, ifelse(is.na(targets$met), "(for reference)",
                                 ifelse(targets$met, "yes", "no"))))
writeLines(lines)
out <- arg_value("out")
if (!is.null(out)) writeLines(lines, out)
