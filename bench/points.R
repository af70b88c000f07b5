# Points at scale: spot_sum() and spot_add() against DVK_PBR, the plain loop
# over every point-spot pair, on the same data.  Run after installing the
# package, from the repository root:
#
#   Rscript bench/points.R [--quick]
#
# Each workload runs its contenders in interleaved rounds and reports
# median times and their ratios to DVK_PBR, all from this one run; every
# result is checked bit for bit against the plain loop before it is timed.
# A last table shows how the time grows with the numbers of points and
# spots.
suppressPackageStartupMessages(library(Dorvik))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- if (quick) 1L else 3L
scale <- if (quick) 0.1 else 1

pbr <- function(s, px, py)
  .C("DVK_PBR", nrow(s), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight, length(px),
     px, py, result = numeric(length(px)), NAOK = TRUE, PACKAGE = "Dorvik")$result

plain_tol <- function(s, px, py, tol, values = numeric(length(px)))
  .C("DVK_add_spots_tol", nrow(s), s$x, s$y, s$fwhm_x, s$fwhm_y, s$weight,
     length(px), px, py, as.double(tol), result = as.double(values),
     NAOK = TRUE, PACKAGE = "Dorvik")$result

same_bits <- function(a, b) {
  nan <- is.na(a)
  identical(nan, is.na(b)) &&
    identical(writeBin(a[!nan], raw()), writeBin(b[!nan], raw()))
}

# Runs each contender once per round, in turn, after checking its answer
# against `want` (a function of the contender's name).  Returns the median
# elapsed seconds.
race <- function(contenders, want, rounds) {
  for (name in names(contenders))
    if (!same_bits(suppressWarnings(contenders[[name]]()), want(name)))
      stop("bits differ: ", name)
  times <- matrix(NA_real_, rounds, length(contenders),
                  dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds))
    for (name in names(contenders)) {
      invisible(gc())
      times[r, name] <- system.time(suppressWarnings(contenders[[name]]()))[["elapsed"]]
    }
  apply(times, 2, median)
}

rows <- list()
report <- function(workload, times) {
  base <- times[["DVK_PBR"]]
  for (name in setdiff(names(times), "DVK_PBR"))
    rows[[length(rows) + 1L]] <<- data.frame(
      workload = workload, call = name, seconds = times[[name]],
      DVK_PBR = base, ratio = base / times[[name]])
  cat(sprintf("%-34s %s\n", workload,
              paste(sprintf("%s %.3f s", names(times), times), collapse = ", ")))
}

set.seed(20261221)
n_big <- round(1e6 * scale)
m_big <- round(1e4 * scale)
side <- 1000 * sqrt(scale)
small_spots <- function(m, x = runif(m, 0, side), y = runif(m, 0, side))
  spots(x, y, runif(m, 1, 3), weight = rnorm(m))

# The targets: small spots over a big field, points uniform or clustered.
s <- small_spots(m_big)
fields <- list(
  uniform = list(x = runif(n_big, 0, side), y = runif(n_big, 0, side)),
  clustered = local({
    k <- 300
    cx <- runif(k, 0, side)
    cy <- runif(k, 0, side)
    i <- sample.int(k, n_big, replace = TRUE)
    list(x = cx[i] + rnorm(n_big, sd = 8), y = cy[i] + rnorm(n_big, sd = 8))
  })
)
for (name in names(fields)) {
  px <- fields[[name]]$x
  py <- fields[[name]]$y
  values <- rnorm(n_big)
  exact <- pbr(s, px, py)
  loose <- plain_tol(s, px, py, 1e-12)
  onto <- plain_tol(s, px, py, 0, values)
  contenders <- list(
    DVK_PBR = function() pbr(s, px, py),
    `spot_sum()` = function() spot_sum(s, px, py),
    `spot_sum(tol = 1e-12)` = function() spot_sum(s, px, py, tol = 1e-12),
    `spot_add()` = function() spot_add(values, s, px, py),
    `spot_sum(cl = 2)` = function() spot_sum(s, px, py, cl = 2)
  )
  want <- function(call) switch(call, `spot_sum(tol = 1e-12)` = loose,
                                `spot_add()` = onto, exact)
  report(sprintf("%s, %g points, %g spots", name, n_big, m_big),
         race(contenders, want, rounds))
}

# Where the index cannot pay: each must stay within 1.2 times DVK_PBR.
n_adv <- round(2e5 * scale)
adversarial <- list(
  `one cluster, every spot on it` = local({
    px <- 500 + rnorm(n_adv, sd = 1)
    list(s = small_spots(500, 500 + rnorm(500), 500 + rnorm(500)),
         x = px, y = 500 + rnorm(n_adv, sd = 1))
  }),
  `few spots of huge widths` = list(
    s = spots(runif(8, 0, side), runif(8, 0, side), 1e4, weight = rnorm(8)),
    x = runif(n_big, 0, side), y = runif(n_big, 0, side)),
  `huge spots among small ones` = list(
    s = rbind(small_spots(1000), spots(runif(10, 0, side), runif(10, 0, side), 1e4)),
    x = runif(n_big, 0, side), y = runif(n_big, 0, side)),
  `points along a line` = list(
    s = small_spots(2000), x = runif(n_big, 0, side), y = rep(side / 2, n_big)),
  `spots and points along a line` = list(
    s = small_spots(2000, y = rep(side / 2, 2000)),
    x = runif(n_big, 0, side), y = rep(side / 2, n_big)),
  `100 points, each repeated` = list(
    s = small_spots(2000), x = rep(runif(100, 0, side), length.out = n_big),
    y = rep(runif(100, 0, side), length.out = n_big)),
  `one point, repeated, spots on it` = list(
    s = small_spots(500, 500 + rnorm(500), 500 + rnorm(500)),
    x = rep(500, n_adv), y = rep(500, n_adv)),
  `non-finite coordinates` = list(
    s = small_spots(500), x = rep(c(NaN, Inf, -Inf, NA), length.out = n_adv),
    y = runif(n_adv, 0, side)),
  `half non-finite` = list(
    s = small_spots(500), x = ifelse(runif(n_adv) < 0.5, NaN, runif(n_adv, 0, side)),
    y = runif(n_adv, 0, side)),
  `ten spots` = list(
    s = small_spots(10), x = runif(n_big, 0, side), y = runif(n_big, 0, side)),
  `50 points, many spots` = list(
    s = small_spots(m_big * 10), x = runif(50, 0, side), y = runif(50, 0, side))
)
# The native call alone is timed too: with 50 points, spot_sum()'s checks
# of 100,000 spots in R take longer than the sum.
native <- function(cols, px, py)
  .Call("DVK_points_call", cols, px, py, NULL, 0, NULL, PACKAGE = "Dorvik")
for (name in names(adversarial)) {
  a <- adversarial[[name]]
  exact <- pbr(a$s, a$x, a$y)
  cols <- lapply(unclass(a$s)[c("x", "y", "fwhm_x", "fwhm_y", "weight")], as.double)
  contenders <- list(
    DVK_PBR = function() pbr(a$s, a$x, a$y),
    `spot_sum()` = function() spot_sum(a$s, a$x, a$y),
    `DVK_points_call` = function() native(cols, a$x, a$y)
  )
  report(name, race(contenders, function(call) exact, max(rounds, 3L)))
}

results <- do.call(rbind, rows)
cat("\nRatios to DVK_PBR (median of", rounds, "interleaved rounds):\n\n")
cat(sprintf("| %s | %s | %s | %s | %s |", "workload", "call", "seconds",
            "DVK_PBR s", "times faster"), "|---|---|---:|---:|---:|",
    sprintf("| %s | %s | %.3f | %.3f | %.2f |", results$workload, results$call,
            results$seconds, results$DVK_PBR, results$ratio), sep = "\n")

# Growth: seconds for spot_sum() over the same 1000 by 1000 field as the
# points (N) and spots (M) grow, uniform points, FWHM 1 to 3.
cat("\nGrowth of spot_sum(), seconds (tol = 0 / tol = 1e-12):\n\n")
ns <- round(c(2.5e5, 1e6, 4e6) * scale)
ms <- round(c(2.5e3, 1e4, 4e4) * scale)
grid <- matrix("", length(ns), length(ms))
for (a in seq_along(ns)) {
  px <- runif(ns[a], 0, side)
  py <- runif(ns[a], 0, side)
  for (b in seq_along(ms)) {
    sg <- small_spots(ms[b])
    t0 <- system.time(spot_sum(sg, px, py))[["elapsed"]]
    t12 <- system.time(spot_sum(sg, px, py, tol = 1e-12))[["elapsed"]]
    grid[a, b] <- sprintf("%.3f / %.3f", t0, t12)
  }
}
cat(sprintf("| N \\ M | %s |", paste(format(ms, big.mark = ",", scientific = FALSE),
                                      collapse = " | ")),
    paste0("|---", strrep("|---:", length(ms)), "|"),
    sprintf("| %s | %s |", format(ns, big.mark = ",", scientific = FALSE),
            apply(grid, 1, paste, collapse = " | ")), sep = "\n")
