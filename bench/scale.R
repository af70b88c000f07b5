# Dorvik at scale: memory and time of long calls, interrupts, the progress
# bar, the tolerance and pixel-integrated grids, against other renderers.
# Run after installing the package, from the repository root:
#
#   Rscript bench/scale.R [--quick] [--lib=DIR] [--old-lib=DIR] [--commit=HASH]
#
# --lib      library holding the Dorvik to measure (default: where R finds it)
# --old-lib  library holding Dorvik as of commit 3380e12, the version that
#            called its native code through .C; the before figures are
#            skipped without it
# --commit   the commit the measured Dorvik was built from, for the record
#            (default: git rev-parse HEAD of the working directory)
# --quick    smaller workloads and fewer rounds: a smoke run of every step
#
# DORVIK_LIB, DORVIK_OLD_LIB and DORVIK_COMMIT do the same.  Writes
# bench/scale-results.md.  Needs bench, spatstat.geom, spatstat.explore and
# ks; the star field adds astropy and photutils when /usr/bin/python3 has
# them.  Measurements that need a fresh process (peak memory, interrupts,
# the progress bar) run bench/scale-tasks.R in their own Rscript.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
opt <- function(name, env, default = "") {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) return(sub("^[^=]*=", "", hit[length(hit)]))
  v <- Sys.getenv(env, "")
  if (nzchar(v)) v else default
}
here <- if (file.exists("bench/scale-tasks.R")) "bench" else "."
tasks_file <- normalizePath(file.path(here, "scale-tasks.R"))
lib <- opt("lib", "DORVIK_LIB", dirname(find.package("Dorvik")))
lib <- normalizePath(lib)
old_lib <- opt("old-lib", "DORVIK_OLD_LIB")
if (nzchar(old_lib)) old_lib <- normalizePath(old_lib)
commit <- opt("commit", "DORVIK_COMMIT",
              tryCatch(system2("git", c("rev-parse", "HEAD"), stdout = TRUE,
                               stderr = FALSE), error = function(e) "unknown"))
has_old <- nzchar(old_lib) && dir.exists(file.path(old_lib, "Dorvik"))

.dorvik_scale_parent <- TRUE
source(tasks_file)
suppressPackageStartupMessages({
  library(Dorvik, lib.loc = lib)
  library(bench)
})
rscript <- file.path(R.home("bin"), "Rscript")
has <- function(pkg) requireNamespace(pkg, quietly = TRUE)
`%||%` <- function(a, b) if (is.null(a)) b else a
num <- function(v) format(v, big.mark = ",", scientific = FALSE)
fmt <- function(v, d = 1) formatC(v, format = "f", digits = d, big.mark = ",")
sci <- function(v, d = 1) formatC(v, format = "e", digits = d)
yes <- function(ok) ifelse(ok, "met", "missed")
say <- function(...) cat(sprintf(...), "\n", sep = "")
md <- character()
add <- function(...) md <<- c(md, ...)
targets <- data.frame(target = character(), figure = character(),
                      met = character(), stringsAsFactors = FALSE)
target <- function(what, figure, ok)
  targets[nrow(targets) + 1L, ] <<- list(what, figure, if (is.na(ok)) "" else yes(ok))
cmd <- sprintf("Rscript bench/scale.R --lib=<library of this commit>%s%s", if (has_old) " --old-lib=<library of 3380e12>" else "",
               if (quick) " --quick" else "")

run_task <- function(task, which_lib) {
  out <- tempfile("dorvik-scale", fileext = ".rds")
  log <- paste0(out, ".log")
  status <- system2(rscript, c(shQuote(tasks_file), task, shQuote(which_lib),
                               shQuote(out), if (quick) "--quick"),
                    stdout = log, stderr = log)
  if (status != 0 || !file.exists(out)) {
    cat(readLines(log), sep = "\n")
    stop("task ", task, " failed for ", which_lib)
  }
  res <- readRDS(out)
  res$log_bytes <- file.size(log)
  res
}

# Timed rounds: every case runs once per round while it has runs left, so
# that a change in the machine's load touches all of them alike.  Cases
# with three or more runs are run once beforehand to warm up.  Keeps the
# value of each case's last run.
timed <- function(cases, env = parent.frame()) {
  for (cs in cases) if (cs$reps >= 3) invisible(eval(cs$expr, env))
  times <- lapply(cases, function(cs) numeric())
  values <- list()
  for (k in seq_len(max(vapply(cases, `[[`, numeric(1), "reps")))) {
    for (name in names(cases)) {
      cs <- cases[[name]]
      if (k > cs$reps) next
      values[[name]] <- NULL
      t0 <- bench::hires_time()
      v <- eval(cs$expr, env)
      times[[name]] <- c(times[[name]], bench::hires_time() - t0)
      values[[name]] <- v
    }
  }
  list(median = vapply(times, stats::median, numeric(1)),
       runs = lengths(times), times = times, values = values)
}
case <- function(expr, reps) list(expr = substitute(expr), reps = reps)
zof <- function(v) if (is.list(v)) v$z else v
# Sum over spots of |w| / (2 pi sx sy): the bound on what tol drops,
# per unit of tol.
summed_heights <- function(s)
  sum(abs(s$weight) / (2 * pi * (s$fwhm_x / FWHM_PER_SIGMA) * (s$fwhm_y / FWHM_PER_SIGMA)))

cpu <- tryCatch(sub("^.*:\\s*", "", grep("model name", readLines("/proc/cpuinfo"),
                                          value = TRUE)[1]), error = function(e) "unknown")
t_run <- Sys.time()
# Let the processor reach its working clock before anything is timed.
t_end <- Sys.time() + 2
while (Sys.time() < t_end) invisible(exp(runif(1e5)))

## 1. Long calls and memory ---------------------------------------------

say("memory: 1,000 spots on the %s grid, no spots, print()",
    if (quick) "2048 x 2048" else "8192 x 8192")
mem_new <- run_task("memory", lib)
mem_old <- if (has_old) run_task("memory", old_lib)
say("spot_sum(): %s points, %s spots", if (quick) "1e6" else "1e7", if (quick) "500" else "2,000")
sum_new <- run_task("sum", lib)
sum_old <- if (has_old) run_task("sum", old_lib)

versions <- list(after = mem_new, before = mem_old)
versions <- Filter(Negate(is.null), versions)
vname <- c(after = sprintf("after (%s)", substr(commit, 1, 7)), before = "before (3380e12)")
big_n <- if (quick) 2048 else 8192
b <- mem_new$big
add("## Scale: long calls, memory, interrupts, tolerance and integrated pixels",
    "",
    sprintf("Measured %s on %s (2 cores, other jobs running at times), %s,", format(Sys.Date()),
            cpu, R.version.string),
    sprintf("Dorvik at commit `%s`%s; every figure below comes from `%s`,", substr(commit, 1, 12),
            if (has_old) ", against the version before `.Call` (3380e12)" else "", cmd),
    "which writes this section to `bench/scale-results.md`. Times are medians of interleaved rounds",
    "unless a single run is stated; one core unless stated.",
    "",
    "### Memory of long calls",
    "",
    sprintf(paste("**Big grid**: `spot_grid(s, x, y)` with `s` 1,000 spots of FWHM 1.5 to 4",
                  "(x and y drawn separately), weight 1, centres uniform over the grid, and",
                  "`x = y = 0:%d` (a %d x %d grid, result %s MB). Each figure in a fresh",
                  "Rscript: *R allocated* is `bench::bench_memory()`'s `mem_alloc`,",
                  "*R heap peak* is `gc(reset = TRUE)` before and the max used after, less",
                  "what was in use before, *RSS peak* the growth of `VmHWM` in `/proc/self/status`."),
            big_n - 1, big_n, big_n, fmt(b$result_mb, 0)),
    "",
    "| version | time (s) | R allocated (MB) | R heap peak (MB) | RSS peak (MB) | allocated / result | heap peak / result |",
    "|---|--:|--:|--:|--:|--:|--:|")
for (v in names(versions)) {
  x <- versions[[v]]$big
  add(sprintf("| %s | %s | %s | %s | %s | %s | %s |", vname[[v]], fmt(x$elapsed, 2), fmt(x$alloc_mb, 0),
              fmt(x$gc_peak_mb, 0), fmt(x$rss_extra_mb, 0), fmt(x$alloc_mb / x$result_mb, 2),
              fmt(x$gc_peak_mb / x$result_mb, 2)))
}
if (has_old) {
  same <- identical(mem_new$big$md5, mem_old$big$md5)
  small_same <- vapply(names(mem_new$small), function(k)
    identical(mem_new$small[[k]], mem_old$small[[k]]), logical(1))
  rel <- function(a, b) max(abs(a - b) / pmax(abs(b), .Machine$double.xmin))
  add("", sprintf(paste("The %d x %d results of the two versions are %s (MD5 of the bytes).",
                        "On 300 spots of FWHM 2 to 6 on the 512 x 512 grid, the exact grid is %s,",
                        "the fast grid %s and `spot_sum()` at 100,000 random points %s."),
                  big_n, big_n, if (same) "identical" else "different",
                  if (small_same[["exact"]]) "identical" else sprintf("within %s relative", sci(rel(mem_new$small$exact, mem_old$small$exact))),
                  if (small_same[["fast"]]) "identical" else sprintf("within %s relative of the old one", sci(rel(mem_new$small$fast, mem_old$small$fast))),
                  if (small_same[["points"]]) "identical" else "different"))
  target("big grid: R allocated after, close to the result (1x)",
         sprintf("%s x after, %s x before", fmt(mem_new$big$alloc_mb / mem_new$big$result_mb, 2),
                 fmt(mem_old$big$alloc_mb / mem_old$big$result_mb, 2)),
         mem_new$big$alloc_mb / mem_new$big$result_mb < 1.05)
  target("exact results identical before and after", if (same && all(small_same[c("exact", "points")])) "identical" else "not identical",
         same && all(small_same[c("exact", "points")]))
}

e <- mem_new$empty
add("",
    sprintf(paste("**No spots**: `spot_grid(s[0, ], x, y)` on `x = y = 0:%d` against",
                  "`matrix(0, %d, %d)` (%s MB), interleaved rounds in one process per version."),
            e$n - 1, e$n, e$n, fmt(e$n^2 * 8 / 2^20, 0)),
    "",
    "| version | spot_grid() (ms) | matrix(0) (ms) | ratio | spot_grid() allocated (MB) | matrix(0) allocated (MB) |",
    "|---|--:|--:|--:|--:|--:|")
for (v in names(versions)) {
  x <- versions[[v]]$empty
  add(sprintf("| %s | %s | %s | %s | %s | %s |", vname[[v]], fmt(x$grid_s * 1e3, 1),
              fmt(x$zeros_s * 1e3, 1), fmt(x$grid_s / x$zeros_s, 2),
              fmt(x$grid_alloc_mb, 1), fmt(x$zeros_alloc_mb, 1)))
}

sums <- Filter(Negate(is.null), list(after = sum_new, before = sum_old))
add("",
    sprintf(paste("**Points**: `spot_sum(s, px, py)` with %s points uniform over [0, 2047]^2 and",
                  "%s spots of FWHM 1.5 to 4 uniform over the same square; one call per version",
                  "in a fresh Rscript (result %s MB)."),
            num(sum_new$n_points),
            num(sum_new$n_spots), fmt(sum_new$result_mb, 0)),
    "",
    "| version | time (s) | R allocated (MB) | R heap peak (MB) | RSS peak (MB) |",
    "|---|--:|--:|--:|--:|")
for (v in names(sums)) {
  x <- sums[[v]]
  add(sprintf("| %s | %s | %s | %s | %s |", vname[[v]], fmt(x$elapsed, 2), fmt(x$alloc_mb, 0),
              fmt(x$gc_peak_mb, 0), fmt(x$rss_extra_mb, 0)))
}
if (has_old)
  add("", sprintf("The two results are %s.", if (identical(sum_new$md5, sum_old$md5)) "identical" else "different"))

p <- mem_new$print
add("",
    sprintf(paste("**print()** of a %d x %d fast grid of 1,000 spots (z is %s MB), output to",
                  "`nullfile()`:"), p$n, p$n, fmt(p$z_mb, 0)),
    "",
    "| version | R allocated (MB) | time (ms) |",
    "|---|--:|--:|")
for (v in names(versions)) {
  x <- versions[[v]]$print
  add(sprintf("| %s | %s | %s |", vname[[v]], fmt(x$alloc_mb, 2), fmt(x$elapsed * 1e3, 0)))
}

## Interrupts ----------------------------------------------------------

alive <- function(pid) {
  st <- tryCatch(readLines(file.path("/proc", pid, "status"), warn = FALSE),
                 error = function(e) character(), warning = function(w) character())
  length(st) > 0 && !any(grepl("^State:\\s*[ZX]", st))
}
children_of <- function(pid) {
  d <- list.files("/proc", pattern = "^[0-9]+$")
  pp <- vapply(d, function(q) {
    l <- tryCatch(readLines(file.path("/proc", q, "status"), warn = FALSE),
                  error = function(e) character(), warning = function(w) character())
    l <- grep("^PPid:", l, value = TRUE)
    if (length(l)) as.integer(gsub("\\D", "", l)) else NA_integer_
  }, integer(1))
  as.integer(d[!is.na(pp) & pp == pid])
}
# Starts the long call in its own Rscript, sends SIGINT `after` seconds
# into the call, and times until the process has exited.
interrupt_case <- function(kind, which_lib, after = if (quick) 1 else 2) {
  marker <- tempfile("dorvik-int")
  log <- paste0(marker, ".log")
  system2(rscript, c(shQuote(tasks_file), paste0("interrupt-", kind), shQuote(which_lib),
                     shQuote(marker), if (quick) "--quick"),
          stdout = log, stderr = log, wait = FALSE)
  t_start <- bench::hires_time()
  while (!file.exists(marker)) {
    if (bench::hires_time() - t_start > 300) stop("interrupt case ", kind, " did not start")
    Sys.sleep(0.01)
  }
  pid <- as.integer(readLines(marker))
  Sys.sleep(after)
  kids <- children_of(pid)
  early <- !alive(pid)
  t0 <- bench::hires_time()
  tools::pskill(pid, tools::SIGINT)
  while (alive(pid) && bench::hires_time() - t0 < 300) Sys.sleep(0.002)
  latency <- bench::hires_time() - t0
  if (alive(pid)) tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(1)
  left <- kids[vapply(kids, alive, logical(1))]
  if (length(left)) tools::pskill(left, tools::SIGKILL)
  txt <- readLines(log, warn = FALSE)
  list(kind = kind, latency = latency, workers = length(kids), left = length(left),
       halted = any(grepl("halted", txt)), early = early,
       finished = file.exists(paste0(marker, ".done")))
}
int_cases <- list(
  list("grid-exact", lib, "`spot_grid(s, x, y)`, exact", "200,000 spots of FWHM 1.5 to 4 on 2048 x 2048"),
  list("grid-fast", lib, "`spot_grid(s, x, y, exact = FALSE)`", "600,000 spots of FWHM 1.5 to 4 on 2048 x 2048"),
  list("grid-integrate", lib, "`spot_grid(s, x, y, integrate = TRUE)`", "400,000 spots of FWHM 1.5 to 4 on 2048 x 2048"),
  list("sum", lib, "`spot_sum(s, px, py)`", "1e7 points uniform on [0, 2047]^2, the 200,000 spots above"),
  list("grid-exact-cl2", lib, "`spot_grid(s, x, y, cl = 2)`, exact", "200,000 spots on 2048 x 2048, two forked workers"),
  list("sum-cl2", lib, "`spot_sum(s, px, py, cl = 2)`", "1e7 points, 200,000 spots, two forked workers"))
if (has_old)
  int_cases <- c(int_cases, list(list("grid-exact", old_lib, "`spot_grid(s, x, y)`, exact", "200,000 spots on 2048 x 2048, **before** (3380e12, `.C`)")))
say("interrupts: %d cases", length(int_cases))
ints <- lapply(int_cases, function(ic) {
  r <- interrupt_case(ic[[1]], ic[[2]])
  say("  %-16s %s: %.3f s to exit, %d workers seen, %d left", ic[[1]],
      if (identical(ic[[2]], lib)) "after" else "before", r$latency, r$workers, r$left)
  r
})
add("",
    "### Interrupts",
    "",
    sprintf(paste("Each call runs in a fresh Rscript (`bench/scale-tasks.R interrupt-<case>`); %d s after it",
                  "enters the call, the parent sends SIGINT (`tools::pskill(pid, tools::SIGINT)`) and",
                  "polls `/proc/<pid>` every 2 ms until the process has exited. Workers are the",
                  "child's children seen just before the signal; *left* counts those still",
                  "running 1 s after the child exited. Quick runs use an eighth of the spots."),
            if (quick) 1 else 2),
    "",
    "| call | workload | time to exit after SIGINT (s) | workers seen | workers left | call completed |",
    "|---|---|--:|--:|--:|---|")
for (i in seq_along(ints)) {
  r <- ints[[i]]
  ic <- int_cases[[i]]
  add(sprintf("| %s | %s | %s | %d | %d | %s |", ic[[3]], ic[[4]],
              if (r$early) "ended before the signal" else fmt(r$latency, 3),
              r$workers, r$left, if (r$finished) "yes" else "no"))
}
new_ints <- ints[vapply(int_cases, function(ic) identical(ic[[2]], lib), logical(1))]
worst <- max(vapply(new_ints, function(r) if (r$early) NA else r$latency, numeric(1)), na.rm = TRUE)
left_all <- sum(vapply(new_ints, `[[`, numeric(1), "left"))
target("interrupt: every call exits promptly after SIGINT (< 1 s)",
       sprintf("worst %s s", fmt(worst, 3)), worst < 1)
target("interrupt with cl = 2: no worker left", sprintf("%d left", left_all), left_all == 0)

## Progress ------------------------------------------------------------

say("progress: the bar on and off")
prog <- run_task("progress", lib)
ov <- function(p, col) 100 * (stats::median(p$on[, col]) / stats::median(p$off[, col]) - 1)
paired <- function(p, col) 100 * (stats::median(p$on[, col] / p$off[, col]) - 1)
fastest <- function(p, col) 100 * (min(p$on[, col]) / min(p$off[, col]) - 1)
spread <- function(p) 100 * (range(p$on[, "elapsed"] / p$off[, "elapsed"]) - 1)
prow <- function(p, col, label)
  sprintf("| %s | %s | %s | %s | %s%% | %s%% | %s%% | %s%% to %s%% |", num(p$n_spots), label,
          fmt(stats::median(p$off[, col]), 3), fmt(stats::median(p$on[, col]), 3),
          fmt(ov(p, col), 2), fmt(paired(p, col), 2), fmt(fastest(p, col), 2),
          fmt(100 * (min(p$on[, col] / p$off[, col]) - 1), 1),
          fmt(100 * (max(p$on[, col] / p$off[, col]) - 1), 1))
direct_ms <- 1e3 * sum(prog$direct)
direct_pct <- 100 * sum(prog$direct) / prog$span_s
add("",
    "### Progress bar",
    "",
    sprintf(paste("`spot_grid(s, x, y, exact = FALSE)` with spots of FWHM 1.5 to 4 on 2048 x 2048, with",
                  "`options(dorvik.progress = TRUE)` (cli draws to stderr, here a file) and `FALSE`,",
                  "in interleaved rounds in one Rscript: %d rounds of a %s-spot render (as many",
                  "spots as take about 4 s; the bar shows after 2 s), %d of a %s-spot one (the bar",
                  "never shows)."),
            prog$rounds, num(prog$n_spots), prog$short$rounds, num(prog$short$n_spots)),
    "",
    "| spots | measure | bar off, median (s) | bar on, median (s) | overhead of the medians | median of the rounds' overheads | overhead of the fastest runs | rounds' overheads |",
    "|--:|---|--:|--:|--:|--:|--:|--:|",
    prow(prog, "elapsed", "elapsed"), prow(prog, "cpu", "CPU (user + system)"),
    prow(prog$short, "elapsed", "elapsed"), prow(prog$short, "cpu", "CPU (user + system)"),
    "", sprintf(paste("cli wrote %s bytes of bar to stderr. The load of the machine moves a round by",
                      "several per cent either way, so the bar's own cost is measured directly as",
                      "well: the package's progress function, called %d times 0.1 s apart as the",
                      "native loop calls it during a %s s render (at most ten times a second),",
                      "spent %s ms inside those calls, %s%% of the render: %s ms in the first call,",
                      "which makes the cli bar, and %s ms in the largest of the others (a redraw)."),
                num(prog$log_bytes), length(prog$direct), fmt(prog$span_s, 1), fmt(direct_ms, 1),
                fmt(direct_pct, 2), fmt(1e3 * prog$direct[1], 1),
                fmt(1e3 * max(prog$direct[-1], 0), 1)))
target("progress bar overhead < 2% (the ~4 s render)",
       sprintf("%s%% (the bar's calls alone); timed renders %s%% (median of the rounds), %s%% (fastest runs)",
               fmt(direct_pct, 2), fmt(paired(prog, "elapsed"), 2), fmt(fastest(prog, "elapsed"), 2)),
       direct_pct < 2 && paired(prog, "elapsed") < 2)
target("progress bar overhead (the render of a tenth of the spots, no bar shown)",
       sprintf("%s%% (median of the rounds), %s%% (fastest runs)",
               fmt(paired(prog$short, "elapsed"), 2), fmt(fastest(prog$short, "elapsed"), 2)), NA)

## 2. Tolerance and integrated pixels ----------------------------------

n_loc <- if (quick) 20000 else 200000
say("localisation: %s spots on 2048 x 2048", num(n_loc))
loc <- w_local(n_loc)
s <- loc$s
ax <- loc$ax
slow_reps <- if (quick) 1 else 2
lt <- timed(list(
  "exact, tol = 0" = case(spot_grid(s, ax, ax, exact = TRUE, tol = 0)$z, slow_reps),
  "exact, tol = 1e-12" = case(spot_grid(s, ax, ax, exact = TRUE, tol = 1e-12)$z, if (quick) 3 else 5),
  "fast, tol = 0" = case(spot_grid(s, ax, ax, exact = FALSE, tol = 0)$z, slow_reps),
  "fast, tol = 1e-12" = case(spot_grid(s, ax, ax, exact = FALSE, tol = 1e-12)$z, if (quick) 3 else 7),
  "integrate, tol = 1e-12" = case(spot_grid(s, ax, ax, integrate = TRUE, tol = 1e-12)$z, if (quick) 3 else 5),
  "integrate, tol = 0" = case(spot_grid(s, ax, ax, integrate = TRUE, tol = 0)$z, 1)))
ref <- lt$values[["exact, tol = 0"]]
peak <- max(ref)
H <- summed_heights(s)
add("",
    "### Tolerance: the localisation render",
    "",
    sprintf(paste("`spot_grid(s, x, y, ...)` with %s spots of FWHM 1.5 to 4 (x and y drawn",
                  "separately), weight 1, centres uniform, on `x = y = 0:2047`. Peak of the exact",
                  "field %s; sum of the spot heights %s, so `tol = 1e-12` may change a value by",
                  "at most %s. Runs: the number of timed runs of each (the tol = 0 cases are",
                  "slow, so run once or twice)."),
            num(n_loc), format(peak, digits = 4), format(H, digits = 4),
            sci(1e-12 * H)),
    "",
    "| call | runs | time (s) | speed-up vs exact tol = 0 | max abs diff vs exact tol = 0 | / peak |",
    "|---|--:|--:|--:|--:|--:|")
for (name in names(lt$median)) {
  d <- max(abs(lt$values[[name]] - ref))
  add(sprintf("| %s | %d | %s | %s | %s | %s |", name, lt$runs[[name]], fmt(lt$median[[name]], 3),
              fmt(lt$median[["exact, tol = 0"]] / lt$median[[name]], 1), sci(d), sci(d / peak)))
}
di <- max(abs(lt$values[["integrate, tol = 1e-12"]] - lt$values[["integrate, tol = 0"]]))
add("", sprintf(paste("The integrated grids are pixel means, not samples, hence their difference",
                      "from the sampled field; `integrate = TRUE, tol = 1e-12` differs from",
                      "`integrate = TRUE, tol = 0` by at most %s (%s of the peak)."),
                sci(di), sci(di / peak)))
sp_exact <- lt$median[["exact, tol = 0"]] / lt$median[["exact, tol = 1e-12"]]
sp_fast <- lt$median[["exact, tol = 0"]] / lt$median[["fast, tol = 1e-12"]]
target("localisation: exact tol = 1e-12 >= 10x faster than exact tol = 0", sprintf("%sx", fmt(sp_exact, 1)), sp_exact >= 10)
target("localisation: fast tol = 1e-12 >= 40x faster than exact tol = 0", sprintf("%sx", fmt(sp_fast, 1)), sp_fast >= 40)
e12 <- max(abs(lt$values[["exact, tol = 1e-12"]] - ref))
target("localisation: exact tol = 1e-12 within tol x summed heights", sprintf("%s <= %s", sci(e12), sci(1e-12 * H)), e12 <= 1e-12 * H)
rm(lt, ref)
invisible(gc())

## The density map

g512 <- as.double(0:511)
have_spatstat <- has("spatstat.geom") && has("spatstat.explore")
have_ks <- has("ks")
density_workload <- function(label, sigma, clustered) {
  sp <- w_density(sigma, clustered, n = if (quick) 2e4 else 1e5)
  n <- nrow(sp)
  total <- sum(sp$weight)
  say("density: %s, sigma %g", label, sigma)
  # The reference: the exact field where affordable; at sigma 8 the fast
  # field with tol = 0, checked against exact spot_sum() at sampled nodes.
  use_exact <- sigma <= 2
  t0 <- bench::hires_time()
  ref <- spot_grid(sp, g512, g512, exact = use_exact)$z
  t_ref <- bench::hires_time() - t0
  check <- NULL
  if (!use_exact) {
    set.seed(21)
    k <- c(which.max(ref), sample.int(length(ref), if (quick) 200 else 2000))
    nodes <- cbind(g512[(k - 1) %% 512 + 1], g512[(k - 1) %/% 512 + 1])
    check <- max(abs(ref[k] - spot_sum(sp, nodes)) / spot_sum(sp, nodes))
  }
  if (have_spatstat) {
    X <- spatstat.geom::ppp(sp$x, sp$y, window = spatstat.geom::owin(c(-0.5, 511.5), c(-0.5, 511.5)))
    dens <- function() {
      d <- spatstat.explore::density.ppp(X, sigma = sigma, weights = sp$weight,
                                         dimyx = c(512, 512), edge = FALSE)
      d
    }
    d <- dens()
    stopifnot(isTRUE(all.equal(d$xcol, g512)), isTRUE(all.equal(d$yrow, g512)))
  }
  if (have_ks) {
    w_ks <- sp$weight * n / total
    kd <- function() ks::kde(cbind(sp$x, sp$y), H = diag(sigma^2, 2), w = w_ks,
                             gridsize = c(512, 512), xmin = c(0, 0), xmax = c(511, 511),
                             binned = TRUE)
    k1 <- kd()
    stopifnot(isTRUE(all.equal(k1$eval.points[[1]], g512)), isTRUE(all.equal(k1$eval.points[[2]], g512)))
  }
  reps <- if (quick) 2 else 5
  cases <- list(
    "Dorvik spot_grid(exact = FALSE, tol = 1e-12)" = case(spot_grid(sp, g512, g512, exact = FALSE, tol = 1e-12)$z, reps),
    "Dorvik spot_grid(exact = TRUE, tol = 1e-12)" = case(spot_grid(sp, g512, g512, tol = 1e-12)$z, reps))
  # spatstat's value is an intensity: the weighted sum of the kernels, as
  # Dorvik's; its matrix has one row per y.  ks's estimate is a density
  # with the weights scaled to sum to n: times the total weight.
  if (have_spatstat) cases[["spatstat density.ppp(edge = FALSE)"]] <- case(t(dens()$v), reps)
  if (have_ks) cases[["ks::kde(binned = TRUE)"]] <- case(kd()$estimate * total, reps)
  tm <- timed(cases)
  peak <- max(ref)
  H <- summed_heights(sp)
  rows <- lapply(names(cases), function(name) {
    z <- tm$values[[name]]
    err <- max(abs(z - ref))
    tol <- if (startsWith(name, "Dorvik")) 1e-12 else NA
    bound <- if (!is.na(tol) && use_exact) max(abs(z - ref) / (1e-12 * abs(ref) + tol * H)) else NA
    data.frame(workload = label, sigma = sigma, contender = name, time = tm$median[[name]],
               err = err / peak, mass = sum(z) / total, bound = bound, stringsAsFactors = FALSE)
  })
  rows <- do.call(rbind, rows)
  rows$vs <- rows$time / rows$time[1]
  list(rows = rows, peak = peak, t_ref = t_ref, use_exact = use_exact, check = check, n = n)
}
dw <- list(density_workload("uniform", 2, FALSE), density_workload("clustered", 2, TRUE),
           density_workload("uniform", 8, FALSE))
add("",
    "### Density map: against spatstat and ks",
    "",
    sprintf(paste("%s points with weights uniform on [1, 3], uniform in [0, 511]^2 or in 200 Gaussian",
                  "clusters (standard deviation 12 pixels, redrawn until inside), one round width",
                  "sigma (`spots(x, y, sigma_x = sigma, weight = w)`) on the grid `0:511` both ways."),
            num(dw[[1]]$n)),
    "Contenders on the same nodes: `spatstat.explore::density.ppp(X, sigma, weights = w,",
    "dimyx = c(512, 512), edge = FALSE)` with the window [-0.5, 511.5]^2, so that its pixel centres",
    "are the nodes (its intensity is Dorvik's field; its matrix is transposed); and `ks::kde(x,",
    "H = diag(sigma^2, 2), w = w * n / sum(w), gridsize = c(512, 512), xmin = c(0, 0),",
    "xmax = c(511, 511), binned = TRUE)`, a density, multiplied by `sum(w)`. Errors are the",
    "largest abs(difference) from the reference field over the grid, as a fraction of its peak; *mass*",
    "is sum(z) / sum(w) (the grid cells have area 1; a little mass falls outside). *Bound* is",
    "the largest of abs(fast - exact) / (1e-12 abs(exact) + tol * summed heights) over the nodes, at most 1 when the documented",
    "bound holds. At sigma 2 the reference is `spot_grid(exact = TRUE)`; at sigma 8 the exact",
    "grid would take minutes, so the reference is `spot_grid(exact = FALSE)` with `tol = 0`,",
    "itself checked against exact `spot_sum()` at sampled nodes (below).",
    "",
    "| points | sigma | contender | time (s) | x Dorvik fast | max error / peak | mass | bound |",
    "|---|--:|---|--:|--:|--:|--:|--:|")
for (w in dw) for (i in seq_len(nrow(w$rows))) {
  r <- w$rows[i, ]
  add(sprintf("| %s | %g | %s | %s | %s | %s | %s | %s |", r$workload, r$sigma, r$contender,
              fmt(r$time, 3), fmt(r$vs, 2), sci(r$err), fmt(r$mass, 4),
              if (is.na(r$bound)) "" else sci(r$bound)))
}
add("", sprintf(paste("The references took %s s (exact, uniform, sigma 2), %s s (exact, clustered,",
                      "sigma 2) and %s s (fast, sigma 8), one run each. The sigma 8 reference",
                      "agrees with exact `spot_sum()` within %s relative at the peak node and %s",
                      "sampled nodes."),
                fmt(dw[[1]]$t_ref, 1), fmt(dw[[2]]$t_ref, 1), fmt(dw[[3]]$t_ref, 1),
                sci(dw[[3]]$check), if (quick) "200" else "2,000"))
for (w in dw[1:2]) {
  r <- w$rows
  fast <- r[1, ]
  others <- r[!startsWith(r$contender, "Dorvik"), ]
  if (nrow(others))
    target(sprintf("density %s sigma 2: fast tol = 1e-12 >= 2x faster than spatstat and ks", w$rows$workload[1]),
           paste(sprintf("%sx vs %s", fmt(others$vs, 1), sub("^(spatstat|ks).*", "\\1", others$contender)), collapse = ", "),
           all(others$vs >= 2))
  target(sprintf("density %s sigma 2: fast within the documented bound", w$rows$workload[1]),
         sprintf("largest ratio to the bound %s; error %s of the peak", sci(fast$bound), sci(fast$err)), fast$bound <= 1)
}

## The star field

st <- w_stars()
g1024 <- as.double(0:1023)
total <- sum(st$weight)
say("star field: 2,000 stars on 1024 x 1024")
py <- "/usr/bin/python3"
have_py <- file.exists(py) &&
  system2(py, c("-c", shQuote("import photutils, astropy")), stdout = FALSE, stderr = FALSE) == 0
py_version <- function(m)
  system2(py, c("-c", shQuote(sprintf("import %s; print(%s.__version__)", m, m))), stdout = TRUE)[1]
py_script <- normalizePath(file.path(here, "scale-photutils.py"))
star_file <- tempfile("dorvik-stars", fileext = ".bin")
writeBin(c(st$x, st$y, st$fwhm_x / FWHM_PER_SIGMA, st$weight), star_file)
py_prefix <- tempfile("dorvik-py")
py_times <- list()
py_round <- function(first) {
  out <- system2(py, c(shQuote(py_script), shQuote(star_file), shQuote(py_prefix),
                       if (first) "images" else "times"), stdout = TRUE)
  for (l in grep("^time ", out, value = TRUE)) {
    f <- strsplit(l, " ")[[1]]
    py_times[[f[2]]] <<- c(py_times[[f[2]]], as.numeric(f[3]))
  }
  invisible(out)
}
star_reps <- if (quick) 3 else 9
star_cases <- list(
  "exact, tol = 0" = case(spot_grid(st, g1024, g1024, exact = TRUE, tol = 0)$z, star_reps),
  "fast, tol = 0" = case(spot_grid(st, g1024, g1024, exact = FALSE, tol = 0)$z, star_reps),
  "integrate, tol = 0" = case(spot_grid(st, g1024, g1024, integrate = TRUE, tol = 0)$z, star_reps),
  "fast, tol = 1e-12" = case(spot_grid(st, g1024, g1024, exact = FALSE, tol = 1e-12)$z, 3 * star_reps),
  "integrate, tol = 1e-12" = case(spot_grid(st, g1024, g1024, integrate = TRUE, tol = 1e-12)$z, 3 * star_reps))
# The Python renderers run in their own process, one round between
# rounds of Dorvik's, each timing itself.
py_rounds <- if (have_py) (if (quick) 1 else 3) else 0
stt <- NULL
for (k in seq_len(max(1, py_rounds))) {
  # The millisecond cases get three times the runs.
  part <- lapply(star_cases, function(cs) {
    cs$reps <- ceiling(cs$reps / max(1, py_rounds))
    cs
  })
  tk <- timed(part)
  stt <- if (is.null(stt)) list(times = tk$times, values = tk$values) else {
    stt$times <- Map(c, stt$times, tk$times)
    stt$values <- tk$values
    stt
  }
  if (have_py) py_round(k == 1)
}
star_med <- vapply(stt$times, stats::median, numeric(1))
sv <- stt$values
speak <- max(sv[["exact, tol = 0"]])
add("",
    "### Star field: integrated pixels",
    "",
    sprintf(paste("2,000 round stars (`fwhm_x = fwhm_y`) of FWHM uniform on [1.5, 5], weights",
                  "log-uniform on [1, 1e5] (total %s), centres uniform on [20, 1003]^2, on",
                  "`x = y = 0:1023`; peak of the sampled field %s. *Mass* is sum(z) / total",
                  "weight (the cells have area 1). *Ratio*: a Dorvik row's time over `exact = FALSE`",
                  "with the same tol; a Python row's time over Dorvik's `exact = FALSE, tol = 1e-12`",
                  "(the PRF row: over `integrate = TRUE, tol = 1e-12`)."), num(round(total)),
            format(speak, digits = 4)),
    "",
    "| renderer | time (ms) | ratio | max diff / peak | against | mass - 1 |",
    "|---|--:|--:|--:|---|--:|")
star_call <- c("exact, tol = 0" = "exact = TRUE", "fast, tol = 0" = "exact = FALSE",
               "integrate, tol = 0" = "integrate = TRUE",
               "fast, tol = 1e-12" = "exact = FALSE, tol = 1e-12",
               "integrate, tol = 1e-12" = "integrate = TRUE, tol = 1e-12")
against <- c("exact, tol = 0" = "", "fast, tol = 0" = "exact, tol = 0",
             "integrate, tol = 0" = "", "fast, tol = 1e-12" = "exact, tol = 0",
             "integrate, tol = 1e-12" = "integrate, tol = 0")
for (name in names(star_med)) {
  z <- sv[[name]]
  ag <- against[[name]]
  fast_same <- if (grepl("1e-12", name)) "fast, tol = 1e-12" else "fast, tol = 0"
  add(sprintf("| Dorvik `spot_grid(%s)` | %s | %s | %s | %s | %s |",
              star_call[[name]], fmt(star_med[[name]] * 1e3, 1),
              fmt(star_med[[name]] / star_med[[fast_same]], 2),
              if (nzchar(ag)) sci(max(abs(z - sv[[ag]])) / speak) else "",
              ag, sci(sum(z) / total - 1)))
}
if (have_py) {
  rd <- function(name) matrix(readBin(paste0(py_prefix, "-", name, ".bin"), "double", 1024^2), 1024, 1024)
  g_img <- rd("gaussian2d")
  p_img <- rd("prf")
  m_img <- rd("sources50")
  ref50 <- spot_grid(st[1:50, ], g1024, g1024, exact = TRUE, tol = 0)$z
  pm <- vapply(py_times, stats::median, numeric(1))
  fast12 <- star_med[["fast, tol = 1e-12"]]
  add(sprintf("| astropy `Gaussian2D(...).render(image)` per star, bounding box | %s | %s | %s | exact, tol = 0 | %s |",
              fmt(pm[["gaussian2d"]] * 1e3, 1), fmt(pm[["gaussian2d"]] / fast12, 1),
              sci(max(abs(g_img - sv[["exact, tol = 0"]])) / speak), sci(sum(g_img) / total - 1)),
      sprintf("| photutils `IntegratedGaussianPRF(...).render(image)` per star | %s | %s | %s | integrate, tol = 0 | %s |",
              fmt(pm[["prf"]] * 1e3, 1), fmt(pm[["prf"]] / star_med[["integrate, tol = 1e-12"]], 1),
              sci(max(abs(p_img - sv[["integrate, tol = 0"]])) / speak), sci(sum(p_img) / total - 1)),
      sprintf("| photutils `make_gaussian_sources_image()`, 50 stars, x 40 | %s | %s | %s | exact, 50 stars | |",
              fmt(pm[["sources50"]] * 40 * 1e3, 0), fmt(pm[["sources50"]] * 40 / fast12, 0),
              sci(max(abs(m_img - ref50)) / max(ref50))))
  add("", sprintf(paste("The Python renderers (Debian's python3-astropy %s, python3-photutils %s) run in",
                        "`bench/scale-photutils.py`, one process per round between Dorvik's rounds (%d",
                        "rounds), each timing its own rendering; `make_gaussian_sources_image()` evaluates every star",
                        "on the whole image, so it ran on the first 50 stars and its time is scaled by 40."),
                  py_version("astropy"), py_version("photutils"), py_rounds))
} else {
  add("", "astropy and photutils were not found for /usr/bin/python3; their rows are left out.")
}
ri <- c(star_med[["integrate, tol = 1e-12"]] / star_med[["fast, tol = 1e-12"]],
        star_med[["integrate, tol = 0"]] / star_med[["fast, tol = 0"]])
target("star field: integrate at most 2x the fast mode, tol = 1e-12",
       sprintf("%s x", fmt(ri[1], 2)), ri[1] <= 2)
target("star field: integrate at most 2x the fast mode, tol = 0",
       sprintf("%s x", fmt(ri[2], 2)), ri[2] <= 2)
mi <- c(sum(sv[["integrate, tol = 0"]]), sum(sv[["integrate, tol = 1e-12"]])) / total - 1
target("star field: sum(z) of the integrated field is the total weight",
       sprintf("relative %s (tol = 0), %s (tol = 1e-12)", sci(mi[1]), sci(mi[2])), all(abs(mi) < 1e-9))

## Targets and the file ---------------------------------------------------

add("", "### Targets", "", "| target | figure | |", "|---|---|---|",
    sprintf("| %s | %s | %s |", targets$target, targets$figure, targets$met),
    "", sprintf("The whole run took %s minutes.", fmt(as.numeric(difftime(Sys.time(), t_run, units = "mins")), 1)))
out <- file.path(here, "scale-results.md")
writeLines(md, out)
cat("\n")
writeLines(md)
cat("\nWrote", normalizePath(out), "\n")
