# Points indexed by cell: every spot visits only the cells near its window,
# and every value is still the one the plain loop gives, bit for bit.

add_spots <- function(s, px, py, result, tol = 0)
  .C("DVK_add_spots_tol", length(s$x), as.double(s$x), as.double(s$y),
     as.double(s$fwhm_x), as.double(s$fwhm_y), as.double(s$weight),
     length(px), as.double(px), as.double(py), as.double(tol),
     result = as.double(result), NAOK = TRUE, PACKAGE = "Dorvik")$result

workspace <- function(n)
  .C("DVK_points_work", as.integer(n), n_int = 0L, n_double = 0L,
     PACKAGE = "Dorvik")[c("n_int", "n_double")]

# The indexed .C entry point on a workspace of the given lengths (by
# default what DVK_points_work gives); `chunks` is how many chunks it
# indexed, or -1 when it refused the workspace.
add_indexed <- function(s, px, py, result, tol = 0, w = workspace(length(px)),
                        said = w) {
  out <- .C("DVK_add_spots_indexed", length(s$x), as.double(s$x),
            as.double(s$y), as.double(s$fwhm_x), as.double(s$fwhm_y),
            as.double(s$weight), length(px), as.double(px), as.double(py),
            as.double(tol), integer(w$n_int), double(w$n_double),
            result = as.double(result), chunks = 0L, as.integer(said$n_int),
            as.integer(said$n_double), NAOK = TRUE, PACKAGE = "Dorvik")
  list(result = out$result, chunks = out$chunks)
}

set.seed(11)
small_spots <- function(m, extent, widths = c(1, 3)) {
  data.frame(x = runif(m, 0, extent), y = runif(m, 0, extent),
             fwhm_x = runif(m, widths[1], widths[2]),
             fwhm_y = runif(m, widths[1], widths[2]),
             weight = rnorm(m))
}
base <- small_spots(300, 400)
odd <- base
# Spots that must reach every point, and spots of both signs and no size.
k <- 1:12 * 20
odd$fwhm_x[k[1]] <- 0
odd$fwhm_y[k[2]] <- -2
odd$fwhm_x[k[3]] <- Inf
odd$x[k[4]] <- NaN
odd$y[k[5]] <- -Inf
odd$weight[k[6]] <- Inf
odd$weight[k[7]] <- 0
odd$weight[k[8]] <- -0
odd$fwhm_x[k[9]] <- 1e-200
odd$fwhm_y[k[10]] <- 1e200
odd$fwhm_x[k[11]] <- 5000
odd$x[k[12]] <- 1e300

n <- 4000
clusters <- cbind(runif(40, 0, 400), runif(40, 0, 400))
which_cluster <- sample.int(40, n, replace = TRUE)
line_x <- runif(n, 0, 400)
point_sets <- list(
  random = list(x = runif(n, 0, 400), y = runif(n, 0, 400)),
  clustered = list(x = clusters[which_cluster, 1] + rnorm(n, sd = 4),
                   y = clusters[which_cluster, 2] + rnorm(n, sd = 4)),
  sorted = list(x = sort(runif(n, 0, 400)), y = sort(runif(n, 0, 400))),
  duplicated = list(x = rep(runif(30, 0, 400), length.out = n),
                    y = rep(runif(30, 0, 400), length.out = n)),
  line = list(x = line_x, y = rep(123.25, n)),
  diagonal = list(x = line_x, y = line_x),
  non_finite = list(x = replace(runif(n, 0, 400), c(5, 77, 900), c(NaN, Inf, -Inf)),
                    y = replace(runif(n, 0, 400), c(6, 77, 1200), c(NA, -Inf, Inf))),
  huge_range = list(x = c(-1.5e308, 1.7e308, runif(n - 2, 0, 400)),
                    y = c(1e308, -1e308, runif(n - 2, 0, 400)))
)

# Values to add onto: signed zeros, specials and ordinary numbers.
held <- function(n) rep_len(c(-0, 0, 1.5, -0, NaN, -2, Inf, -0, 3e-310), n)

test_that("the index engages on these workloads and changes no bit", {
  for (name in names(point_sets)) {
    p <- point_sets[[name]]
    for (spot_set in list(base = base, odd = odd)) {
      for (tol in c(0, 1e-9)) {
        label <- sprintf("%s, %d odd spots, tol %g", name,
                         sum(!is.finite(spot_set$fwhm_x)), tol)
        want <- add_spots(spot_set, p$x, p$y, numeric(n), tol)
        got <- add_indexed(spot_set, p$x, p$y, numeric(n), tol)
        expect_gte(got$chunks, 1L, label = label)
        expect_bitwise(got$result, want)
        v <- held(n)
        expect_bitwise(add_indexed(spot_set, p$x, p$y, v, tol)$result,
                       add_spots(spot_set, p$x, p$y, v, tol))
        sum_r <- suppressWarnings(spot_sum(spot_set, p$x, p$y, tol = tol))
        expect_bitwise(sum_r, want)
        expect_bitwise(suppressWarnings(spot_add(v, spot_set, p$x, p$y, tol = tol)),
                       add_spots(spot_set, p$x, p$y, v, tol))
        if (tol == 0)
          expect_bitwise(sum_r, pbr(spot_set, p$x, p$y))
      }
    }
  }
})

test_that("workers index their own chunks and give the serial answer", {
  for (name in c("random", "clustered", "non_finite")) {
    p <- point_sets[[name]]
    v <- held(n)
    expect_identical(suppressWarnings(spot_sum(odd, p$x, p$y, cl = 2)),
                     suppressWarnings(spot_sum(odd, p$x, p$y)), label = name)
    expect_identical(spot_add(v, base, p$x, p$y, cl = 2, tol = 1e-6),
                     spot_add(v, base, p$x, p$y, tol = 1e-6), label = name)
  }
})

test_that("a -0 passed in stays -0 exactly where the plain loop keeps it", {
  p <- point_sets$random
  negative <- transform(base, weight = -abs(weight))
  last_positive <- negative
  last_positive$weight[nrow(negative)] <- 2
  zero_last <- negative
  zero_last$weight[nrow(negative)] <- 0
  nan_height <- negative
  nan_height$weight[1] <- NaN
  v <- rep(-0, n)
  for (spot_set in list(negative, last_positive, zero_last, nan_height)) {
    got <- add_indexed(spot_set, p$x, p$y, v)
    expect_gte(got$chunks, 1L)
    want <- add_spots(spot_set, p$x, p$y, v)
    expect_bitwise(got$result, want)
    expect_bitwise(suppressWarnings(spot_add(v, spot_set, p$x, p$y)), want)
  }
  # Out of reach of every spot of negative height, a -0 stays -0.
  expect_true(any(1 / add_spots(negative, p$x, p$y, v) == -Inf))
})

test_that("every chunk of a long list is indexed on its own", {
  big <- 2^20 + 2^14
  px <- runif(big, 0, 2000)
  py <- runif(big, 0, 2000)
  s <- small_spots(60, 2000, c(0.5, 1))
  got <- add_indexed(s, px, py, numeric(big), tol = 1e-6)
  expect_identical(got$chunks, 2L)
  want <- add_spots(s, px, py, numeric(big), tol = 1e-6)
  expect_bitwise(got$result, want)
  expect_bitwise(spot_sum(s, px, py, tol = 1e-6), want)
})

test_that("the plain loop is kept where the index cannot pay", {
  p <- point_sets$random
  cases <- list(
    few_spots = list(base[1:5, ], p$x, p$y),
    few_points = list(base, p$x[1:40], p$y[1:40]),
    wide_spots = list(transform(base, fwhm_x = 2000, fwhm_y = 3000), p$x, p$y),
    one_cluster = list(transform(base, x = 200, y = 200),
                       200 + rnorm(n, sd = 0.5), 200 + rnorm(n, sd = 0.5)),
    all_non_finite = list(base, rep(NaN, n), p$y)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- add_indexed(case[[1]], case[[2]], case[[3]], numeric(length(case[[2]])))
    expect_identical(got$chunks, 0L, label = name)
    expect_bitwise(got$result, pbr(case[[1]], case[[2]], case[[3]]))
  }
})

test_that("the workspace is what the help page says", {
  sizes <- function(n) unlist(workspace(n))
  for (n in c(0, 63, 64, 1000, 2^20, 2^20 + 1, 5e6)) {
    chunk <- min(n, 2^20)
    cells <- max(1, chunk %/% 8)
    want <- if (n < 64) c(0, 0) else c(chunk + 4 * cells + 2, 3 * chunk + 2 * cells)
    expect_equal(unname(sizes(n)), want, label = format(n))
    expect_lte(sizes(n)[[1]], 1.5 * chunk + 6)
    expect_lte(sizes(n)[[2]], 3.25 * chunk + 2)
  }
})

test_that("points on the edge of a window with a tolerance are not skipped", {
  # Points where q is a hair inside the cut, on ellipses round each spot,
  # at every angle and at the ends of the axes, where the window's edges
  # are: each must get its term of about tol times the height.
  tol <- 1e-3
  cut <- -2 * log(tol)
  s <- small_spots(60, 300, c(1, 6))
  angle <- ifelse(runif(60 * 100) < 0.5, runif(60 * 100, 0, 2 * pi),
                  sample(0:3, 60 * 100, replace = TRUE) * pi / 2)
  j <- rep(seq_len(60), each = 100)
  inside <- 1 - runif(length(j), 1, 50) * 1e-13
  sx <- s$fwhm_x / 2.3548200450309493
  sy <- s$fwhm_y / 2.3548200450309493
  # Many points in all, for cells small enough to tell a window's edge.
  px <- c(s$x[j] + sqrt(cut * inside) * sx[j] * cos(angle), runif(6e4, 0, 300))
  py <- c(s$y[j] + sqrt(cut * inside) * sy[j] * sin(angle), runif(6e4, 0, 300))
  want <- add_spots(s, px, py, numeric(length(px)), tol)
  got <- add_indexed(s, px, py, numeric(length(px)), tol)
  expect_identical(got$chunks, 1L)
  expect_bitwise(got$result, want)
  expect_true(mean(want[seq_along(j)] != 0) > 0.9)
})

test_that("bands of rows change no bit either", {
  # Enough points, and spots wide enough, for the rows of cells to be
  # taken in bands; spots that reach every point and points with a
  # non-finite coordinate cross every band.
  big <- 150000
  px <- replace(runif(big, 0, 300), c(10, 50000, 149999), c(NaN, Inf, -Inf))
  py <- runif(big, 0, 300)
  s <- small_spots(100, 300, c(2, 4))
  s$fwhm_x[c(7, 70)] <- c(Inf, 0)
  s$weight[30] <- NaN
  v <- rep_len(c(-0, 1, NaN, -0, 2.5), big)
  got <- add_indexed(s, px, py, v)
  expect_identical(got$chunks, 1L)
  expect_bitwise(got$result, add_spots(s, px, py, v))
  expect_bitwise(suppressWarnings(spot_sum(s, px, py)), pbr(s, px, py))
})

test_that("a workspace said to be short is refused and no value is touched", {
  p <- point_sets$random
  v <- held(n)
  full <- workspace(n)
  short <- list(
    for_64_points = workspace(64),
    one_int_short = list(n_int = full$n_int - 1L, n_double = full$n_double),
    one_double_short = list(n_int = full$n_int, n_double = full$n_double - 1L),
    negative = list(n_int = -1L, n_double = full$n_double)
  )
  for (name in names(short)) {
    said <- short[[name]]
    got <- add_indexed(base, p$x, p$y, v, w = lapply(said, max, 0L), said = said)
    expect_identical(got$chunks, -1L, label = name)
    expect_bitwise(got$result, v)
  }
  # Longer than needed is fine.
  long <- lapply(full, `+`, 10L)
  got <- add_indexed(base, p$x, p$y, v, w = long)
  expect_gte(got$chunks, 1L)
  expect_bitwise(got$result, add_spots(base, p$x, p$y, v))
})
