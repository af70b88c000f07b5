# Bit-for-bit comparison of two builds of Dorvik.
#
#   Rscript bench/compare-builds.R --a=LIB_A --b=LIB_B [--out=FILE]
#
# LIB_A and LIB_B are library directories, each holding an installed
# Dorvik.  A fixed set of calls (seeded data; grids in every mode and at
# several tolerances, uneven and single-node axes, wide, narrow,
# mixed-sign and degenerate spots, points with and without the point
# index, spot_add() onto +0, -0 and NA, and each again with cl = 2) runs
# in one Rscript process per library, with R_LIBS pointing at it, and the
# results are saved with saveRDS().  They are then compared: identical()
# with num.eq = FALSE (bitwise doubles, so -0 differs from +0 and NaN
# payloads count) and the md5 of each serialized result.  Prints a
# markdown table of call, serialized bytes, identical yes/no and the
# largest absolute difference where they differ, and writes it to FILE
# with --out.  Exits with status 1 when any call differs.
#
# Every call passes exact, tol and integrate explicitly, so a change of
# the defaults does not change what is compared.  About a minute per
# library on 2 cores.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
script_path <- function() {
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", f[1L]))
}

# ---- The calls, run in a child process --------------------------------

run_calls <- function(lib, out) {
  suppressPackageStartupMessages(library(Dorvik, lib.loc = lib))
  calls <- list()
  add <- function(name, expr) calls[[name]] <<- substitute(expr)

  set.seed(20240611)
  # Grids large enough for several fast-mode tiles of 24 columns and for
  # two workers to split them.
  gx <- as.double(0:159)
  gy <- as.double(0:119)
  ux <- cumsum(c(0, runif(129, 0.2, 2.2)))  # uneven axes
  uy <- cumsum(c(-3, rexp(99, 1.2) + 0.05))
  spot_set <- function(n, lo, hi, weight = runif(n, 0.5, 2), xr = c(-10, 170),
                       yr = c(-10, 130))
    spots(runif(n, xr[1], xr[2]), runif(n, yr[1], yr[2]),
          fwhm_x = runif(n, lo, hi), fwhm_y = runif(n, lo, hi), weight = weight)
  wide <- spot_set(40, 20, 60)
  narrow <- spot_set(600, 1, 4)
  mixed <- rbind(spot_set(30, 20, 60, weight = rnorm(30, 0, 3)),
                 spot_set(500, 1, 4, weight = rnorm(500, 0, 3)))
  uneven <- rbind(spot_set(20, 20, 60, xr = c(0, 200), yr = c(-5, 90)),
                  spot_set(300, 1, 4, xr = c(0, 200), yr = c(-5, 90)))
  base <- spot_set(50, 1, 6)
  # A field of many tiles and spots of every size, on a grid wider than tall.
  lx <- as.double(0:399)
  ly <- seq(0, 238.5, by = 1.5)
  large <- rbind(spot_set(150, 20, 60, weight = rnorm(150, 0, 2), xr = c(-20, 420), yr = c(-20, 260)),
                 spot_set(1850, 1, 4, weight = rnorm(1850, 1, 2), xr = c(-5, 405), yr = c(-5, 245)))
  degenerate <- function(what) {
    d <- base
    k <- c(7, 23)
    switch(what,
      "zero width" = d$fwhm_x[k] <- 0,
      "negative width" = d$fwhm_y[k] <- -2,
      "NaN width" = d$fwhm_x[k] <- NaN,
      "Inf width" = d$fwhm_y[k] <- Inf,
      "NA weight" = d$weight[k] <- NA,
      # One infinite weight: -Inf beside it would only make NaN of it.
      "Inf weight" = d$weight[k[1]] <- Inf)
    d
  }
  degenerates <- c("zero width", "negative width", "NaN width", "Inf width",
                   "NA weight", "Inf weight")

  grid_modes <- list(
    "exact tol 0"     = list(exact = TRUE,  tol = 0,    integrate = FALSE),
    "exact tol 1e-9"  = list(exact = TRUE,  tol = 1e-9, integrate = FALSE),
    "fast tol 0"      = list(exact = FALSE, tol = 0,    integrate = FALSE),
    "fast tol 1e-9"   = list(exact = FALSE, tol = 1e-9, integrate = FALSE),
    "fast tol 1e-12"  = list(exact = FALSE, tol = 1e-12, integrate = FALSE),
    "integrate tol 0" = list(exact = TRUE,  tol = 0,    integrate = TRUE),
    "integrate tol 1e-9" = list(exact = TRUE, tol = 1e-9, integrate = TRUE))
  grid_cases <- list(
    "wide spots" = list(s = quote(wide), x = quote(gx), y = quote(gy)),
    "narrow spots" = list(s = quote(narrow), x = quote(gx), y = quote(gy)),
    "mixed-sign spots" = list(s = quote(mixed), x = quote(gx), y = quote(gy)),
    "uneven axes" = list(s = quote(uneven), x = quote(ux), y = quote(uy)),
    "large mixed field" = list(s = quote(large), x = quote(lx), y = quote(ly)),
    "1-node x axis" = list(s = quote(mixed), x = 80.25, y = quote(gy)),
    "1-node y axis" = list(s = quote(mixed), x = quote(gx), y = 61.5))
  for (d in degenerates)
    grid_cases[[paste("degenerate", d)]] <-
      list(s = bquote(degenerate(.(d))), x = quote(gx), y = quote(gy))
  for (cl in list(NULL, 2)) {
    for (case in names(grid_cases)) for (mode in names(grid_modes)) {
      g <- grid_cases[[case]]
      m <- grid_modes[[mode]]
      # The integrated grid needs cells, two nodes on each axis.
      if (m$integrate && grepl("1-node", case)) next
      calls[[sprintf("grid %s, %s%s", case, mode, if (is.null(cl)) "" else ", cl 2")]] <-
        bquote(spot_grid(.(g$s), .(g$x), .(g$y), exact = .(m$exact), cl = .(cl),
                         tol = .(m$tol), integrate = .(m$integrate)))
    }
  }

  # Points: few of each take the plain loop; 1e5 points and 2000 spots the
  # index.  Some points lie far from every spot, where a sum of exact
  # zeros or no sum at all decides the sign of a zero.
  few_s <- spot_set(12, 1, 8, weight = rnorm(12))
  few_x <- c(runif(40, 0, 160), 1e4, -1e4, 5e3)
  few_y <- c(runif(40, 0, 120), 0, 1e4, -7e3)
  many_s <- spots(runif(2000, 0, 400), runif(2000, 0, 400),
                  fwhm_x = runif(2000, 1, 4), fwhm_y = runif(2000, 1, 4),
                  weight = rnorm(2000, 1, 1))
  many_x <- c(runif(99990, -5, 405), rep(5e3, 10))
  many_y <- c(runif(99990, -5, 405), seq(-5e3, 5e3, length.out = 10))
  many_m <- cbind(y = many_y, x = many_x)  # read in place, columns by name
  signed_values <- function(n) {
    v <- rnorm(n)
    v[seq(1, n, by = 7)] <- 0
    v[seq(2, n, by = 7)] <- -0
    v[seq(3, n, by = 11)] <- NA
    v[n - 0:2] <- c(0, -0, NA)  # among the far points
    v
  }
  few_v <- signed_values(length(few_x))
  many_v <- signed_values(length(many_x))
  point_sets <- list(
    "plain loop" = list(s = quote(few_s), x = quote(few_x), y = quote(few_y),
                        v = quote(few_v)),
    "indexed" = list(s = quote(many_s), x = quote(many_x), y = quote(many_y),
                     v = quote(many_v)),
    "indexed, matrix points" = list(s = quote(many_s), x = quote(many_m),
                                    y = NULL, v = quote(many_v)),
    "plain loop, degenerate spots" = list(
      s = quote(rbind(few_s, degenerate("zero width")[7, ],
                      degenerate("Inf width")[7, ])),
      x = quote(few_x), y = quote(few_y), v = quote(few_v)),
    "indexed, NaN width" = list(
      s = quote(rbind(many_s, degenerate("NaN width")[7, ])),
      x = quote(many_x), y = quote(many_y), v = quote(many_v)),
    "indexed, Inf width and NA weight" = list(
      s = quote(rbind(many_s, degenerate("Inf width")[7, ],
                      degenerate("NA weight")[23, ])),
      x = quote(many_x), y = quote(many_y), v = quote(many_v)))
  for (cl in list(NULL, 2)) {
    for (case in names(point_sets)) for (tol in c(0, 1e-9)) {
      p <- point_sets[[case]]
      suffix <- sprintf("%s, tol %g%s", case, tol, if (is.null(cl)) "" else ", cl 2")
      calls[[paste("spot_sum", suffix)]] <-
        bquote(spot_sum(.(p$s), .(p$x), .(p$y), cl = .(cl), tol = .(tol)))
      calls[[paste("spot_add", suffix)]] <-
        bquote(spot_add(.(p$v), .(p$s), .(p$x), .(p$y), cl = .(cl), tol = .(tol)))
    }
  }

  env <- environment()
  results <- vector("list", length(calls))
  names(results) <- names(calls)
  seconds <- numeric(length(calls))
  for (i in seq_along(calls)) {
    t0 <- proc.time()[["elapsed"]]
    # A failing call is a result too: the other build may not fail.
    results[[i]] <- tryCatch(suppressWarnings(eval(calls[[i]], env)),
                             error = function(e)
                               structure(list(message = conditionMessage(e)),
                                         class = "call_error"))
    seconds[i] <- proc.time()[["elapsed"]] - t0
  }
  saveRDS(list(results = results, seconds = seconds,
               calls = vapply(calls, function(e) paste(deparse(e), collapse = ""), ""),
               package = find.package("Dorvik"),
               version = as.character(packageVersion("Dorvik", lib.loc = lib)),
               cores = parallel::detectCores(), r = R.version.string),
          out)
}

# ---- Comparison, in the parent ----------------------------------------

md5_of <- function(x) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(serialize(x, NULL, xdr = TRUE), f)
  unname(tools::md5sum(f))
}

# The doubles of a result: the matrix of a grid, or the vector itself.
payload <- function(x) {
  if (inherits(x, "spot_grid")) return(as.vector(x$z))
  if (is.double(x)) return(as.vector(x))
  NULL
}

max_difference <- function(a, b) {
  pa <- payload(a)
  pb <- payload(b)
  if (is.null(pa) || is.null(pb)) return("(not both doubles)")
  if (length(pa) != length(pb)) return(sprintf("(lengths %d, %d)", length(pa), length(pb)))
  if (!identical(is.na(pa), is.na(pb))) return("(NA positions differ)")
  if (!identical(is.nan(pa), is.nan(pb))) return("(NA and NaN differ)")
  ok <- !is.na(pa)
  if (!any(ok)) return("(NaN payloads differ)")
  fa <- pa[ok]
  fb <- pb[ok]
  if (!identical(is.infinite(fa) | is.infinite(fb), is.infinite(fa) & fa == fb))
    return("(infinities differ)")
  fin <- is.finite(fa)
  d <- max(abs(fa[fin] - fb[fin]), 0)
  if (d == 0) {
    if (any(1 / fa[fin] != 1 / fb[fin])) return("0 (signs of zeros differ)")
    return("0 (attributes differ)")
  }
  sprintf("%.3g", d)
}

run_build <- function(lib, label) {
  out <- tempfile(paste0("dorvik-compare-", label), fileext = ".rds")
  rscript <- file.path(R.home("bin"), "Rscript")
  t0 <- proc.time()[["elapsed"]]
  status <- system2(rscript, c(shQuote(script_path()), paste0("--worker=", shQuote(out)),
                               paste0("--lib=", shQuote(lib))),
                    env = paste0("R_LIBS=", shQuote(lib)))
  if (status != 0 || !file.exists(out))
    stop(sprintf("the run against %s failed (status %s)", lib, status), call. = FALSE)
  r <- readRDS(out)
  unlink(out)
  cat(sprintf("%s: Dorvik %s from %s, %d calls in %.1f s\n", label, r$version,
              r$package, length(r$results), proc.time()[["elapsed"]] - t0))
  r
}

compare_builds <- function(lib_a, lib_b, out_file) {
  for (lib in c(lib_a, lib_b))
    if (!dir.exists(file.path(lib, "Dorvik")))
      stop(sprintf("no Dorvik installed in %s", lib), call. = FALSE)
  a <- run_build(normalizePath(lib_a), "A")
  b <- run_build(normalizePath(lib_b), "B")
  stopifnot(identical(names(a$results), names(b$results)),
            identical(a$calls, b$calls))
  rows <- lapply(names(a$results), function(name) {
    x <- a$results[[name]]
    y <- b$results[[name]]
    same <- identical(x, y, num.eq = FALSE, single.NA = TRUE)
    same_md5 <- md5_of(x) == md5_of(y)
    both <- same && same_md5
    data.frame(call = name, bytes = length(serialize(x, NULL, xdr = TRUE)),
               identical = if (both) "yes" else if (same) "no (md5)" else "no",
               difference = if (both) "" else max_difference(x, y),
               note = if (inherits(x, "call_error") || inherits(y, "call_error"))
                 "an error" else "")
  })
  res <- do.call(rbind, rows)
  n_same <- sum(res$identical == "yes")
  lines <- c(
    sprintf("Dorvik builds compared bit for bit: A = %s, B = %s", lib_a, lib_b),
    sprintf("%s; %d cores (parallel::detectCores()); %s.", R.version.string,
            parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
    sprintf("Calls identical: %d of %d.", n_same, nrow(res)),
    "",
    "| call | bytes | identical | max abs difference |",
    "|---|---:|---|---:|",
    sprintf("| %s | %d | %s | %s |", res$call, res$bytes, res$identical,
            paste0(res$difference, ifelse(nzchar(res$note), " (an error)", ""))))
  writeLines(lines)
  if (!is.null(out_file)) writeLines(lines, out_file)
  invisible(n_same == nrow(res))
}

worker <- arg_value("worker")
if (!is.null(worker)) {
  run_calls(arg_value("lib"), worker)
} else {
  lib_a <- arg_value("a")
  lib_b <- arg_value("b")
  if (is.null(lib_a) || is.null(lib_b))
    stop("usage: Rscript bench/compare-builds.R --a=LIB_A --b=LIB_B [--out=FILE]",
         call. = FALSE)
  ok <- compare_builds(lib_a, lib_b, arg_value("out"))
  if (!ok) quit(status = 1)
}
