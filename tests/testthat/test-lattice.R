# The lattice path for spots of shared widths, through its own entry
# point, against the exact mode and its own column blocks; and as
# spot_grid() chooses it.

lattice <- function(s, x, y, cols = c(0L, length(y)), integrate = FALSE,
                    tol = 1e-12) {
  z <- .Call("DVK_lattice_call",
             lapply(s[c("x", "y", "fwhm_x", "fwhm_y", "weight")], as.double),
             as.double(x), as.double(y), as.integer(cols), integrate, tol,
             PACKAGE = "Dorvik")
  attr(z, "predicted_ns") <- NULL
  z
}

# The largest share of the fast mode's bound that the lattice uses:
# 1e-12 of the summed absolute contributions plus tol times the summed
# heights, against the exact grid with tol = 0.
share_of_bound <- function(s, x, y, integrate = FALSE, tol = 1e-12) {
  exact <- spot_grid(s, x, y, exact = TRUE, tol = 0, integrate = integrate)$z
  magnitude <- spot_grid(transform(s, weight = abs(weight)), x, y, exact = TRUE,
                         tol = 0, integrate = integrate)$z
  heights <- sum(abs(s$weight) /
                   (2 * pi * (s$fwhm_x / FWHM_PER_SIGMA) * (s$fwhm_y / FWHM_PER_SIGMA)))
  z <- lattice(s, x, y, integrate = integrate, tol = tol)
  max(abs(z - exact) / (1e-12 * magnitude + tol * heights))
}

set.seed(42)
uneven <- cumsum(runif(45, 0.2, 1.8))
cases <- list(
  # Weights of both signs, so that contributions cancel at the nodes.
  "mixed signs, sigma 1" = list(
    s = spots(runif(300, 0, 40), runif(300, 0, 30), sigma_x = 1,
              weight = rnorm(300)),
    x = 0:40, y = 0:30),
  # Spots far outside reach the grid through the lattice's margins only.
  "spots outside, sigma 30" = list(
    s = spots(c(runif(50, -200, 240), -1e6, 1e6), c(runif(50, -150, 180), 0, 0),
              sigma_x = 30, sigma_y = 20, weight = runif(52, 0.5, 2)),
    x = seq(0, 40, by = 2), y = seq(0, 30, by = 1.5)),
  "uneven axes, elliptical" = list(
    s = spots(runif(200, 0, 50), runif(200, 0, 60), sigma_x = 2.5,
              sigma_y = 1.2, weight = runif(200, -1, 3)),
    x = uneven, y = cumsum(runif(40, 0.1, 3))),
  # One weight 1e12 times the others: the small ones' errors are measured
  # against their own contributions, away from the big one.
  "one huge weight" = list(
    s = spots(c(5, runif(100, 0, 40)), c(5, runif(100, 0, 40)), sigma_x = 1.5,
              weight = c(1e12, runif(100))),
    x = 0:40, y = 0:40))

test_that("the lattice keeps within the fast mode's bound", {
  for (name in names(cases)) {
    k <- cases[[name]]
    for (tol in c(1e-12, 1e-6))
      expect_lt(share_of_bound(k$s, k$x, k$y, tol = tol), 0.5,
                label = sprintf("%s, tol %g", name, tol))
    expect_lt(share_of_bound(k$s, k$x, k$y, integrate = TRUE), 0.5,
              label = paste(name, "integrated"))
  }
})

# At the smallest tol the lattice takes, stencils are widest (some 26
# points, up to eight blocks of four once aligned).
test_that("the widest stencils keep within the bound", {
  k <- cases[["uneven axes, elliptical"]]
  expect_lt(share_of_bound(k$s, k$x, k$y, tol = 1e-13), 0.5)
  expect_lt(share_of_bound(k$s, k$x, k$y, integrate = TRUE, tol = 1e-13), 0.5)
})

test_that("column blocks give the whole grid's bits", {
  k <- cases[["uneven axes, elliptical"]]
  for (integrate in c(FALSE, TRUE)) {
    whole <- lattice(k$s, k$x, k$y, integrate = integrate)
    blocks <- cbind(lattice(k$s, k$x, k$y, c(0L, 7L), integrate),
                    lattice(k$s, k$x, k$y, c(7L, 23L), integrate),
                    lattice(k$s, k$x, k$y, c(23L, 40L), integrate))
    expect_bitwise(blocks, whole)
  }
  # Enough spots for a narrow block's small lattice to be summed in
  # chunks, which the whole grid's lattice is not.
  s <- spots(runif(4000, 0, 40), runif(4000, 0, 6), sigma_x = 1.5,
             weight = rnorm(4000))
  x <- as.double(0:399); y <- as.double(0:299)
  expect_bitwise(cbind(lattice(s, x, y, c(0L, 5L)), lattice(s, x, y, c(5L, 300L))),
                 lattice(s, x, y))
})

test_that("spots of a few widths are rendered one lattice per width", {
  n <- 120
  s <- spots(runif(n, 0, 30), runif(n, 0, 30),
             sigma_x = sample(c(1, 2.5, 4), n, TRUE),
             sigma_y = sample(c(1.5, 3), n, TRUE), weight = rnorm(n))
  expect_lt(share_of_bound(s, 0:30, 0:30), 0.5)
  # The groups add up to the sum of the groups rendered one by one.
  pairs <- unique(s[c("fwhm_x", "fwhm_y")])
  parts <- lapply(seq_len(nrow(pairs)), function(i)
    lattice(s[s$fwhm_x == pairs$fwhm_x[i] & s$fwhm_y == pairs$fwhm_y[i], ], 0:30, 0:30))
  expect_equal(lattice(s, 0:30, 0:30), Reduce(`+`, parts), tolerance = 1e-14)
})

test_that("the entry point refuses what the lattice cannot take", {
  s <- spots(1, 1, sigma_x = 1)
  expect_error(lattice(transform(s, weight = NaN), 1:5, 1:5), "finite spots")
  expect_error(lattice(transform(s, fwhm_x = 0), 1:5, 1:5), "positive")
  expect_error(lattice(s, 1:5, 1:5, c(3L, 2L)), "cols")
  expect_error(lattice(s, 1, 1:5, integrate = TRUE), "two nodes")
  expect_error(lattice(s, 1:5, 1:5, tol = 1), "tol")
})

test_that("spot_grid() takes the lattice for shared widths, alike for any cl", {
  set.seed(18)
  n <- 3000
  s <- spots(runif(n, -10, 210), runif(n, -10, 170), sigma_x = 6, sigma_y = 4,
             weight = rnorm(n))
  # A second group too small to pay for a lattice, and a spot the lattice
  # cannot take, stay on the direct path beside it.
  s <- rbind(s, spots(c(50, 120), c(40, 90), c(3, -2), weight = c(2, 1)))
  x <- as.double(0:199)
  y <- cumsum(c(0, runif(159, 0.5, 1.5)))
  for (integrate in c(FALSE, TRUE)) {
    g <- suppressWarnings(spot_grid(s, x, y, integrate = integrate))
    for (cl in list(2L))
      expect_identical(suppressWarnings(spot_grid(s, x, y, integrate = integrate, cl = cl))$z,
                       g$z, label = paste("cl", cl, integrate))
    shared <- s[seq_len(n), ]
    expect_identical(spot_grid(shared, x, y, integrate = integrate)$z,
                     lattice(shared, x, y, integrate = integrate) + 0,
                     label = paste("the lattice chosen", integrate))
    exact <- suppressWarnings(spot_grid(s, x, y, exact = TRUE, tol = 0, integrate = integrate))$z
    magnitude <- suppressWarnings(spot_grid(transform(s, weight = abs(weight)), x, y,
                                            exact = TRUE, tol = 0, integrate = integrate))$z
    heights <- sum(abs(s$weight) /
                     (2 * pi * abs(s$fwhm_x / FWHM_PER_SIGMA) * abs(s$fwhm_y / FWHM_PER_SIGMA)))
    expect_lte(max(abs(g$z - exact) / (1e-12 * magnitude + 1e-12 * heights)), 1)
  }
})

test_that("layers through the lattice hold each layer's own bits", {
  set.seed(29)
  n <- 3000
  s <- spots(runif(n, -10, 110), runif(n, -10, 90), sigma_x = 3, sigma_y = 2)
  cols5 <- lapply(s[c("x", "y", "fwhm_x", "fwhm_y", "weight")], as.double)
  x <- as.double(0:99)
  y <- cumsum(c(0, runif(79, 0.5, 1.5)))
  grid <- function(w, cols, mode) {
    cols5[[5]] <- w
    .Call("DVK_grid_call", cols5, x, y, as.integer(cols), as.integer(mode), 1e-12, NULL,
          NULL, PACKAGE = "Dorvik")
  }
  # Weights of both signs, a layer of -0, and one of larger weights.
  w <- cbind(rnorm(n), -abs(rnorm(n)), -0, runif(n, 0, 1e3), matrix(rnorm(4 * n), n))
  cases <- expand.grid(mode = 1:2, k = c(3L, 8L), cols = c("all", "block"),
                       stringsAsFactors = FALSE)
  ranges <- list(all = c(0L, 80L), block = c(23L, 51L))
  for (r in seq_len(nrow(cases))) {
    cols <- ranges[[cases$cols[r]]]
    k <- cases$k[r]
    all <- grid(w[, seq_len(k)], cols, cases$mode[r])
    for (l in seq_len(k))
      expect_bitwise(all[, , l], grid(w[, l], cols, cases$mode[r]))
  }
  # One live layer a spot, as by = gives, zeros of both signs elsewhere:
  # the spread leaves a layer alone where its weight is zero.
  hot <- cbind(seq_len(n), sample.int(4L, n, replace = TRUE))
  w1 <- matrix(sample(c(0, -0), 4 * n, replace = TRUE), n, 4)
  w1[hot] <- rnorm(n)
  for (mode in 1:2) {
    all <- grid(w1, c(0L, 80L), mode)
    for (l in 1:4) expect_bitwise(all[, , l], grid(w1[, l], c(0L, 80L), mode))
  }
  # The lattice is what renders them.
  expect_bitwise(grid(w[, 1], c(0L, 80L), 1L),
                 lattice(transform(s, weight = w[, 1]), x, y))
})
