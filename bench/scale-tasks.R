# Workloads and the measurements that need a process of their own, for
# bench/scale.R.  bench/scale.R sources this file for the workloads and
# runs it as
#   Rscript bench/scale-tasks.R TASK LIB OUT [--quick]
# to measure one task in a fresh R process with the Dorvik installed in the
# library LIB (the current one, or the one before the .Call interface):
# peak memory is only meaningful in a fresh process, and the two versions
# share the package name.  A task saves a list with saveRDS() to OUT; the
# interrupt tasks instead write their process id to OUT when they enter
# the long call.

FWHM_PER_SIGMA <- 2.3548200450309493

# Spots with centres uniform over [0, size - 1]^2, FWHM drawn separately
# for x and y from [lo, hi], weight 1.
uniform_spots <- function(n, size, lo = 1.5, hi = 4, seed = 1) {
  set.seed(seed)
  data.frame(x = runif(n, 0, size - 1), y = runif(n, 0, size - 1),
             fwhm_x = runif(n, lo, hi), fwhm_y = runif(n, lo, hi),
             weight = 1)
}

w_big <- function(quick) {
  size <- if (quick) 2048 else 8192
  list(s = uniform_spots(1000, size, seed = 11), ax = as.double(seq_len(size) - 1))
}

# The localisation render: n spots of FWHM 1.5 to 4 on the 2048 x 2048
# unit grid.
w_local <- function(n = 200000, size = 2048) {
  list(s = uniform_spots(n, size, seed = 12), ax = as.double(seq_len(size) - 1))
}

# 1e7 points uniform over the 2048 x 2048 square, against 2,000 spots.
w_points <- function(quick) {
  np <- if (quick) 1e6 else 1e7
  ns <- if (quick) 500 else 2000
  s <- uniform_spots(ns, 2048, seed = 13)
  set.seed(14)
  list(s = s, px = runif(np, 0, 2047), py = runif(np, 0, 2047))
}

# The density map: n weighted points in [0, 511]^2, uniform or in
# Gaussian clusters (200 clusters of standard deviation 12, resampled
# until inside), one round width sigma.
w_density <- function(sigma, clustered = FALSE, n = 1e5) {
  set.seed(if (clustered) 16 else 15)
  if (clustered) {
    cx <- runif(200, 0, 511)
    cy <- runif(200, 0, 511)
    k <- sample.int(200, n, replace = TRUE)
    x <- rnorm(n, cx[k], 12)
    y <- rnorm(n, cy[k], 12)
    out <- x < 0 | x > 511 | y < 0 | y > 511
    while (any(out)) {
      x[out] <- rnorm(sum(out), cx[k[out]], 12)
      y[out] <- rnorm(sum(out), cy[k[out]], 12)
      out <- x < 0 | x > 511 | y < 0 | y > 511
    }
  } else {
    x <- runif(n, 0, 511)
    y <- runif(n, 0, 511)
  }
  w <- runif(n, 1, 3)
  data.frame(x = x, y = y, fwhm_x = sigma * FWHM_PER_SIGMA,
             fwhm_y = sigma * FWHM_PER_SIGMA, weight = w)
}

# The star field: 2,000 round stars of FWHM 1.5 to 5, weights log-uniform
# on [1, 1e5], centres at least 20 pixels inside the 1024 x 1024 grid.
w_stars <- function(n = 2000) {
  set.seed(17)
  f <- runif(n, 1.5, 5)
  data.frame(x = runif(n, 20, 1003), y = runif(n, 20, 1003), fwhm_x = f,
             fwhm_y = f, weight = exp(runif(n, 0, log(1e5))))
}

# Peak resident memory of this process, MB.
vm_hwm <- function() {
  l <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", l)) / 1024
}

# Megabytes used now and at most since the last gc(reset = TRUE), Ncells
# and Vcells together.
gc_used <- function(reset = FALSE) {
  g <- gc(reset = reset)
  c(used = sum(g[, 2L]), max = sum(g[, 6L]))
}

# An MD5 of the bytes of a double vector, without R allocations.
bytes_md5 <- function(v) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(as.vector(v), f)
  unname(tools::md5sum(f))
}

# Bytes R allocated while utils::Rprofmem() wrote `file`: large vectors
# are listed with their size, small-vector pages as "new page" (2,000
# bytes counted each, as bench::bench_memory() does).
profmem_bytes <- function(file) {
  l <- readLines(file, warn = FALSE)
  big <- regmatches(l, regexpr("^[0-9]+(?= :)", l, perl = TRUE))
  sum(as.numeric(big)) + 2000 * sum(startsWith(l, "new page"))
}

# Memory of one call in this fresh process: what R allocated (Rprofmem, as
# bench::bench_memory() counts it), the peak R heap above what was in use
# before (gc), the peak resident size above the one before (VmHWM), and
# the elapsed time; all from the one call, whose value is kept in
# `keep` when given.
call_memory <- function(expr, env = parent.frame(), keep = NULL) {
  expr <- substitute(expr)
  prof <- tempfile()
  on.exit(unlink(prof))
  invisible(gc())
  before <- gc_used(reset = TRUE)
  hwm0 <- vm_hwm()
  utils::Rprofmem(prof, threshold = 0)
  t0 <- proc.time()[["elapsed"]]
  value <- eval(expr, env)
  elapsed <- proc.time()[["elapsed"]] - t0
  utils::Rprofmem(NULL)
  hwm1 <- vm_hwm()
  after <- gc_used()
  if (!is.null(keep)) assign(keep, value, envir = env)
  list(elapsed = elapsed, gc_peak_mb = after[["max"]] - before[["used"]],
       rss_before_mb = hwm0, rss_peak_mb = hwm1, rss_extra_mb = hwm1 - hwm0,
       alloc_mb = profmem_bytes(prof) / 2^20)
}

# Interleaved rounds of the given calls, alternating which goes first;
# elapsed medians in seconds.
interleave <- function(calls, rounds, env = parent.frame()) {
  times <- lapply(calls, function(cl) numeric())
  for (k in seq_len(rounds)) {
    ord <- if (k %% 2L) seq_along(calls) else rev(seq_along(calls))
    for (i in ord) {
      t0 <- bench::hires_time()
      invisible(eval(calls[[i]], env))
      times[[i]] <- c(times[[i]], bench::hires_time() - t0)
    }
  }
  vapply(times, stats::median, numeric(1))
}

task_memory <- function(quick) {
  out <- list()
  b <- w_big(quick)
  s <- b$s
  ax <- b$ax
  out$big <- call_memory(spot_grid(s, ax, ax), keep = "g")
  out$big$result_mb <- as.numeric(object.size(g$z)) / 2^20
  out$big$md5 <- bytes_md5(g$z)
  out$big$sum <- sum(g$z)
  rm(g)
  invisible(gc())

  # No spots on a 4096 x 4096 grid against matrix(0, ...).
  n <- if (quick) 1024 else 4096
  e_ax <- as.double(seq_len(n) - 1)
  none <- s[0, ]
  z0 <- spot_grid(none, e_ax, e_ax)$z
  stopifnot(identical(as.vector(z0), numeric(n * n)))
  rm(z0)
  calls <- list(grid = quote(spot_grid(none, e_ax, e_ax)),
                zeros = quote(matrix(0, n, n)))
  invisible(lapply(calls, eval, environment()))
  med <- interleave(calls, if (quick) 3 else 9)
  out$empty <- list(
    n = n, grid_s = med[["grid"]], zeros_s = med[["zeros"]],
    grid_alloc_mb = as.numeric(sum(bench::bench_memory(spot_grid(none, e_ax, e_ax))$mem_alloc)) / 2^20,
    zeros_alloc_mb = as.numeric(sum(bench::bench_memory(matrix(0, n, n))$mem_alloc)) / 2^20)
  invisible(gc())

  # print() of a 4096 x 4096 grid of 1,000 spots.
  ps <- uniform_spots(1000, n, seed = 18)
  g <- spot_grid(ps, e_ax, e_ax, exact = FALSE)
  text <- utils::capture.output(print(g))
  sink(nullfile())
  t0 <- proc.time()[["elapsed"]]
  print(g)
  t_print <- proc.time()[["elapsed"]] - t0
  m <- bench::bench_memory(print(g))
  sink()
  out$print <- list(n = n, text = text, elapsed = t_print,
                    alloc_mb = as.numeric(sum(m$mem_alloc)) / 2^20,
                    z_mb = as.numeric(object.size(g$z)) / 2^20)
  rm(g)
  invisible(gc())

  # Small results, compared between versions by bench/scale.R.
  sp <- uniform_spots(300, 512, lo = 2, hi = 6, seed = 19)
  sp$weight <- runif(300, 1, 10)
  g512 <- as.double(0:511)
  set.seed(20)
  qx <- runif(1e5, 0, 511)
  qy <- runif(1e5, 0, 511)
  out$small <- list(exact = spot_grid(sp, g512, g512)$z,
                    fast = spot_grid(sp, g512, g512, exact = FALSE)$z,
                    points = spot_sum(sp, qx, qy))
  out
}

task_sum <- function(quick) {
  p <- w_points(quick)
  s <- p$s
  px <- p$px
  py <- p$py
  out <- call_memory(spot_sum(s, px, py), keep = "r")
  c(out, list(n_points = length(px), n_spots = nrow(s),
              result_mb = as.numeric(object.size(r)) / 2^20, md5 = bytes_md5(r)))
}

# The same render with the progress bar forced on and off, in interleaved
# rounds; this process's stderr goes to a file, where cli draws the bar.
# Once with as many spots as make the render take about 4 s (so that the
# bar shows, after 2 s) and once with a tenth of them (the bar never shows).
task_progress <- function(quick) {
  rounds_of <- function(n, rounds) {
    w <- w_local(n)
    s <- w$s
    ax <- w$ax
    run <- function(on) {
      options(dorvik.progress = on)
      t0 <- proc.time()
      invisible(spot_grid(s, ax, ax, exact = FALSE))
      d <- proc.time() - t0
      c(elapsed = d[["elapsed"]], cpu = d[["user.self"]] + d[["sys.self"]])
    }
    run(FALSE)
    run(TRUE)
    on <- off <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("elapsed", "cpu")))
    for (k in seq_len(rounds)) {
      if (k %% 2L) {
        off[k, ] <- run(FALSE)
        on[k, ] <- run(TRUE)
      } else {
        on[k, ] <- run(TRUE)
        off[k, ] <- run(FALSE)
      }
    }
    list(n_spots = n, rounds = rounds, on = on, off = off)
  }
  n_long <- if (quick) 20000 else {
    w <- w_local(100000)
    spot_grid(w$s, w$ax, w$ax, exact = FALSE)
    t1 <- system.time(spot_grid(w$s, w$ax, w$ax, exact = FALSE))[["elapsed"]]
    min(max(round(100000 * 4 / t1, -4), 50000), 2e6)
  }
  long <- rounds_of(n_long, if (quick) 2 else 8)
  short <- rounds_of(n_long / 10, if (quick) 3 else 15)
  # The bar's own cost, free of the machine's load: the package's progress
  # function called as the native loop calls it, at most ten times a
  # second, for as long as the median long render with the bar off; only
  # the time inside the calls is counted.  The first call makes the bar.
  span <- stats::median(long$off[, "elapsed"])
  n_calls <- max(1L, floor(10 * span))
  inside <- local({
    options(dorvik.progress = TRUE)
    report <- Dorvik:::progress_reporter("Rendering spots", environment())
    inside <- numeric(n_calls)
    for (i in seq_len(n_calls)) {
      Sys.sleep(0.1)
      t0 <- bench::hires_time()
      report(i / n_calls)
      inside[i] <- bench::hires_time() - t0
    }
    inside
  })
  c(long, list(short = short, direct = inside, span_s = span))
}

# The long call of an interrupt case.  `old` is the version without the
# tol argument.
interrupt_call <- function(kind, quick) {
  n <- function(full) if (quick) full %/% 8 else full
  switch(kind,
    "grid-exact" = , "grid-exact-cl2" = {
      w <- w_local(n(200000))
      list(quote(spot_grid(s, ax, ax, cl = cl)), s = w$s, ax = w$ax,
           cl = if (kind == "grid-exact-cl2") 2L)
    },
    "grid-fast" = {
      w <- w_local(n(600000))
      list(quote(spot_grid(s, ax, ax, exact = FALSE)), s = w$s, ax = w$ax)
    },
    "grid-integrate" = {
      w <- w_local(n(400000))
      list(quote(spot_grid(s, ax, ax, integrate = TRUE)), s = w$s, ax = w$ax)
    },
    "sum" = , "sum-cl2" = {
      p <- w_points(FALSE)
      list(quote(spot_sum(s, px, py, cl = cl)), s = w_local(n(200000))$s,
           px = p$px, py = p$py,
           cl = if (kind == "sum-cl2") 2L)
    },
    stop("unknown interrupt case ", kind))
}

task_interrupt <- function(kind, marker, quick) {
  job <- interrupt_call(kind, quick)
  env <- list2env(job[-1L])
  tmp <- paste0(marker, ".tmp")
  writeLines(as.character(Sys.getpid()), tmp)
  file.rename(tmp, marker)
  eval(job[[1L]], env)
  writeLines("finished", paste0(marker, ".done"))
}

if (!exists(".dorvik_scale_parent")) {
  args <- commandArgs(trailingOnly = TRUE)
  quick <- "--quick" %in% args
  args <- setdiff(args, "--quick")
  task <- args[1L]
  lib <- args[2L]
  out <- args[3L]
  suppressPackageStartupMessages(library(Dorvik, lib.loc = lib))
  if (startsWith(task, "interrupt-")) {
    task_interrupt(sub("^interrupt-", "", task), out, quick)
  } else {
    res <- switch(task,
                  memory = task_memory(quick),
                  sum = task_sum(quick),
                  progress = task_progress(quick),
                  stop("unknown task ", task))
    res$version <- as.character(utils::packageVersion("Dorvik", lib.loc = lib))
    res$lib <- lib
    saveRDS(res, out)
  }
}
