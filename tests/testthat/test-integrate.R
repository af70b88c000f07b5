# Reference cell means by adaptive quadrature of the normal density, which
# shares nothing with the closed forms of the package.
ref_cells <- function(g, centre, sigma) {
  n <- length(g)
  edge <- c(g[1] - (g[2] - g[1]) / 2, (g[-1] + g[-n]) / 2, g[n] + (g[n] - g[n - 1]) / 2)
  width <- diff(edge)
  mass <- mapply(function(a, b)
    stats::integrate(stats::dnorm, a, b, rel.tol = 2e-14, abs.tol = 0)$value,
    (edge[-(n + 1)] - centre) / abs(sigma), (edge[-1] - centre) / abs(sigma))
  sign(sigma) * mass / width
}
ref_integrated <- function(s, gx, gy) {
  sx <- s$fwhm_x / 2.3548200450309493
  sy <- s$fwhm_y / 2.3548200450309493
  s$weight * outer(ref_cells(gx, s$x, sx), ref_cells(gy, s$y, sy))
}

test_that("integrated values match quadrature of the density on each cell", {
  uneven <- c(0, 0.4, 1.5, 1.7, 3, 4.2, 4.25, 6, 7.5, 9, 10)
  cases <- list(
    small = list(spots(4.3, 5.1, 0.7, 0.7, 3), 0:10, 0:10),
    tiny = list(spots(4.01, 5.49, 0.05, 0.12, 1), 0:10, 0:10),
    wide = list(spots(4.3, 5.1, 90, 40, -2), seq(0, 10, by = 0.05), 0:10),
    elliptical_uneven = list(spots(3.3, 6.2, 1.2, 4.5, 1), uneven, rev(10 - uneven)),
    off_grid = list(spots(-2.5, 11.5, 3, 2.5, 5), uneven, 0:10),
    negative_width = list(spots(5, 5, -2, 3, 1), 0:10, uneven)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- suppressWarnings(spot_grid(case[[1]], case[[2]], case[[3]], integrate = TRUE, tol = 0))
    expect_true(attr(got, "integrate"))
    want <- ref_integrated(case[[1]], case[[2]], case[[3]])
    big <- abs(want) > 1e-290
    expect_lte(max(abs(got$z[big] - want[big]) / abs(want[big])), 1e-12, label = name)
    expect_true(all(abs(got$z[!big]) <= 1e-288), label = name)
  }
})

test_that("a unit grid receives a spot's weight, wherever its centre falls", {
  set.seed(5)
  for (k in 1:20) {
    w <- runif(1, 1, 1e5)
    s <- spots(runif(1, 20, 21), runif(1, 20, 21), runif(1, 0.3, 3), runif(1, 0.3, 3), w)
    z <- spot_grid(s, 0:40, 0:40, integrate = TRUE, tol = 0)$z
    expect_equal(sum(z), w, tolerance = 1e-13)
  }
  # Sampling at the centres cannot do this for spots narrower than a pixel.
  s <- spots(20.5, 20.5, 0.3 * 2.3548200450309493, weight = 1)
  expect_gt(abs(sum(spot_grid(s, 0:40, 0:40)$z) - 1), 0.1)
})

test_that("with a tolerance at most that fraction of each spot's weight is dropped", {
  s <- spots(c(20.2, 31.7), c(18.9, 22.4), c(2.5, 7), c(4, 1.5), c(3, 1))
  full <- spot_grid(s, 0:50, 0:45, integrate = TRUE, tol = 0)$z
  for (tol in c(1e-12, 1e-6, 1e-2, 0.5)) {
    z <- spot_grid(s, 0:50, 0:45, integrate = TRUE, tol = tol)$z
    lost <- sum(full) - sum(z)
    expect_gte(lost, -1e-12)
    expect_lte(lost, tol * sum(s$weight), label = paste("tol =", tol))
    expect_true(all(abs(z - full) <= full + 1e-300))
  }
})

test_that("`exact` has no say in the integrated grid; degenerate spots follow the arithmetic", {
  s <- spots(c(3, 7), c(4, 6), c(1, 2), c(2, 1), c(1, -1))
  expect_identical(spot_grid(s, 0:10, 0:9, integrate = TRUE, exact = FALSE)$z,
                   spot_grid(s, 0:10, 0:9, integrate = TRUE)$z)
  flip <- suppressWarnings(spot_grid(transform(s, fwhm_y = -fwhm_y), 0:10, 0:9, integrate = TRUE))$z
  expect_identical(flip, -spot_grid(s, 0:10, 0:9, integrate = TRUE)$z)
  odd <- spots(x = c(5, NaN, 5, 5), y = 5, fwhm_x = c(0, 1, 1, 1), weight = c(1, 1, Inf, NaN))
  for (i in seq_len(nrow(odd))) {
    z <- suppressWarnings(spot_grid(odd[i, ], 0:10, 0:10, integrate = TRUE))$z
    expect_false(any(is.finite(z)), label = paste("spot", i))
  }
  far <- spot_grid(spots(1e6, Inf, 1), 0:10, 0:10, integrate = TRUE)$z
  expect_identical(far, matrix(0, 11, 11))
})

test_that("blocks of columns get the values they have in the whole grid", {
  s <- spots(c(3, 7.5, 5), c(1, 8.2, 4.4), c(1, 3, 0.6), c(2, 1, 0.9), c(1, -2, 4))
  gx <- c(0, 0.5, 2, 3, 5, 6.5, 7, 10)
  gy <- c(0, 1, 1.5, 3, 4.25, 6, 8, 8.5, 10)
  cols <- Dorvik:::as_spot_columns(s)
  for (mode in c("exact", "fast", "integrate")) {
    whole <- Dorvik:::native_grid(cols, gx, gy, c(0L, 9L), mode, 1e-9)
    for (cuts in list(c(0, 1, 9), c(0, 4, 5, 9), c(0, 8, 9), 0:9)) {
      parts <- lapply(seq_len(length(cuts) - 1L), function(k)
        Dorvik:::native_grid(cols, gx, gy, cuts[k + 0:1], mode, 1e-9))
      expect_identical(do.call(cbind, parts), whole, label = paste(mode, toString(cuts)))
    }
  }
})
