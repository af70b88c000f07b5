# How well the progress reports of long native calls track their time.
#
#   Rscript bench/progress.R [--lib=DIR] [--target=8] [--trace=FILE.csv] [--out=FILE]
#
# For each mode (grid exact tol 0; grid fast tol 1e-12; grid integrated
# tol 1e-12; spot_sum() at points, tol 0, with the point index) runs one
# render of about --target seconds (5 to 15 is the useful range; the
# sizes are scaled from a short pilot run, so they suit the machine), with
# a reporter that records (elapsed, fraction) at every report, the reports
# at most 0.05 s apart.  Prints, per mode, the worst |fraction - elapsed
# share| in percentage points, where the elapsed share is the report's
# time over the whole call's, the first reported fraction beside its
# elapsed share, the longest stretch without a report, and pass/fail
# against 20 points; then a coarse trace of each mode: the last fraction
# reported by each tenth of the call.  --trace writes every pair as CSV.
#
# The exported functions make their own cli bar and take no reporter, so
# the native entry points are called directly, with the arguments
# R/native.R gives them: the five spot columns as a list of doubles, and a
# function of the fraction done whose attribute "interval" is the least
# time between reports.
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
lib <- arg_value("lib")
suppressPackageStartupMessages(
  if (is.null(lib)) library(Dorvik) else library(Dorvik, lib.loc = lib))
target <- as.numeric(arg_value("target", "8"))
interval <- 0.05
limit <- 20  # percentage points

now <- function() proc.time()[["elapsed"]]
columns <- function(s) lapply(s[c("x", "y", "fwhm_x", "fwhm_y", "weight")], as.double)

# A reporter that keeps every (elapsed, fraction) pair from t0 on.
recorder <- function() {
  rec <- new.env()
  rec$t <- rec$f <- numeric()
  rec$t0 <- now()
  fn <- function(fraction) {
    rec$t <- c(rec$t, now() - rec$t0)
    rec$f <- c(rec$f, fraction)
  }
  attr(fn, "interval") <- interval
  rec$fn <- fn
  rec
}

grid_call <- function(mode, tol, axis)
  function(s, progress = NULL)
    .Call("DVK_grid_call", columns(s), axis, axis, c(0L, length(axis)), mode,
          as.double(tol), progress, NULL, PACKAGE = "Dorvik")

set.seed(20240613)
g512 <- as.double(1:512)
g1024 <- as.double(1:1024)
px <- runif(2e6, 0, 1000)
py <- runif(2e6, 0, 1000)
narrow <- function(n, side)
  spots(runif(n, 1, side), runif(n, 1, side), fwhm_x = runif(n, 1.5, 4),
        fwhm_y = runif(n, 1.5, 4), weight = 1)
# Narrow and wide spots together, so that both phases of the tiled modes
# take their share of the time.
mixed <- function(n, side) {
  k <- n %/% 2
  rbind(narrow(n - k, side),
        spots(runif(k, 1, side), runif(k, 1, side), fwhm_x = runif(k, 10, 40),
              fwhm_y = runif(k, 10, 40), weight = runif(k, 0.5, 2)))
}
modes <- list(
  "grid exact, tol 0" = list(make = function(n) narrow(n, 512), n0 = 500,
                             run = grid_call(0L, 0, g512),
                             what = "512^2, FWHM 1.5-4"),
  "grid fast, tol 1e-12" = list(make = function(n) mixed(n, 1024), n0 = 2000,
                                run = grid_call(1L, 1e-12, g1024),
                                what = "1024^2, FWHM 1.5-4 and 10-40"),
  "grid integrated, tol 1e-12" = list(make = function(n) mixed(n, 1024), n0 = 2000,
                                      run = grid_call(2L, 1e-12, g1024),
                                      what = "1024^2, FWHM 1.5-4 and 10-40"),
  "points spot_sum, tol 0, indexed" = list(
    make = function(n) spots(runif(n, 0, 1000), runif(n, 0, 1000),
                             fwhm_x = runif(n, 1, 3), weight = 1),
    n0 = 1000,
    run = function(s, progress = NULL)
      .Call("DVK_points_call", columns(s), px, py, NULL, 0, progress, PACKAGE = "Dorvik"),
    what = "2e6 points over 1000^2, FWHM 1-3"))

# The number of spots for a call of about `target` seconds, from pilot
# runs grown until one takes long enough to time.
size_for <- function(m) {
  n <- m$n0
  repeat {
    s <- m$make(n)
    t <- system.time(m$run(s))[["elapsed"]]
    if (t >= 0.3 || n >= 1e7) break
    n <- n * 4
  }
  min(1e7, max(n, round(n * target / t)))
}

rows <- list()
traces <- list()
for (name in names(modes)) {
  m <- modes[[name]]
  n <- size_for(m)
  s <- m$make(n)
  invisible(gc(FALSE))
  rec <- recorder()
  m$run(s, rec$fn)
  total <- now() - rec$t0
  share <- rec$t / total
  dev <- 100 * abs(rec$f - share)
  gaps <- diff(c(0, rec$t, total))
  k <- if (length(dev)) which.max(dev) else NA
  worst <- if (length(dev)) dev[k] else NA_real_
  rows[[name]] <- data.frame(
    mode = name, setup = sprintf("%s, %s spots", m$what, format(n, big.mark = ",")),
    seconds = total, reports = length(rec$f),
    first = if (length(rec$f)) sprintf("%.1f%% at %.1f%%", 100 * rec$f[1], 100 * share[1]) else "none",
    worst = worst,
    worst_at = if (length(dev)) sprintf("%.1f%% at %.1f%%", 100 * rec$f[k], 100 * share[k]) else "",
    gap = 100 * max(gaps) / total,
    verdict = if (is.na(worst)) "FAIL (no reports)" else if (worst <= limit) "pass" else "FAIL")
  traces[[name]] <- data.frame(mode = name, elapsed = rec$t, share = share, fraction = rec$f)
  cat(sprintf("%s: %.1f s, %d reports\n", name, total, length(rec$f)), file = stderr())
}
res <- do.call(rbind, rows)

# The bar as a user sees it at each tenth of the call: the last fraction
# reported by then.
deciles <- seq(0.1, 0.9, by = 0.1)
trace_rows <- vapply(traces, function(d)
  paste(vapply(deciles, function(q) {
    f <- d$fraction[d$share <= q]
    if (length(f)) sprintf("%.0f", 100 * f[length(f)]) else "-"
  }, ""), collapse = " | "), "")

lines <- c(
  sprintf("Progress reports against elapsed time; Dorvik %s from %s.", packageVersion("Dorvik"),
          dirname(find.package("Dorvik"))),
  sprintf("%s; %d cores (parallel::detectCores()); %s.", R.version.string,
          parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  sprintf("Reports at most %.2f s apart. Elapsed share: the report's time over the whole call's.", interval),
  sprintf("Worst: the largest |fraction - elapsed share| over the reports, in percentage points; pass at %d or less.", limit),
  "",
  "| mode | render | seconds | reports | first report (fraction at elapsed) | worst (points) | worst report | longest gap (% of call) | verdict |",
  "|---|---|---:|---:|---|---:|---|---:|---|",
  sprintf("| %s | %s | %.1f | %d | %s | %.1f | %s | %.1f | %s |", res$mode, res$setup, res$seconds,
          res$reports, res$first, res$worst, res$worst_at, res$gap, res$verdict),
  "",
  "Fraction shown (%) by each tenth of the call:",
  "",
  paste("| mode |", paste(sprintf("%.0f%%", 100 * deciles), collapse = " | "), "|"),
  paste0("|---|", paste(rep("---:", length(deciles)), collapse = "|"), "|"),
  sprintf("| %s | %s |", names(trace_rows), trace_rows))
writeLines(lines)
out <- arg_value("out")
if (!is.null(out)) writeLines(lines, out)
trace_file <- arg_value("trace")
if (!is.null(trace_file)) write.csv(do.call(rbind, traces), trace_file, row.names = FALSE)
