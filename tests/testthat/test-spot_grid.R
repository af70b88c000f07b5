s <- spots(x = c(3, 12.3, 7, -40), y = c(4, 9, 15.5, 0), fwhm_x = c(1.5, 3, 0.8, 2),
           fwhm_y = c(2.5, 1, 0.8, 2), weight = c(10, -3, 2, 1))

test_that("the exact grid is spot_sum() on the expanded points", {
  axes <- list(even = list(0:20, seq(0, 20, by = 0.5)),
               uneven = list(sort(c(runif(30, -5, 25), 3, 12.3)), c(-1, 4, 9, 9.5, 20)),
               single = list(7, seq(10, 20, by = 0.25)),
               far = list(100:110, 100:105),
               wide_integer = list(c(-.Machine$integer.max, 3L, .Machine$integer.max), 1:3))
  for (name in names(axes)) {
    gx <- axes[[name]][[1]]
    gy <- axes[[name]][[2]]
    g <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)
    expect_s3_class(g, "spot_grid")
    expect_identical(dim(g$z), c(length(gx), length(gy)))
    expect_bitwise(as.vector(g$z), spot_sum(s, expand.grid(gx, gy)))
  }
})

test_that("spots the window cannot bound are evaluated on the whole grid", {
  odd <- spots(x = c(5, NaN, 5, 5, Inf, 5, 5), y = c(5, 5, 5, 5, 5, 5, 5),
               fwhm_x = c(2, 1, 0, -2, 1, Inf, 1e-320),
               fwhm_y = c(2, 1, 1, 2, 1, 1, 1),
               weight = c(1, 1, 1, 1, 1, 1, Inf))
  gx <- seq(0, 10, by = 0.5)
  gy <- 0:10
  for (i in seq_len(nrow(odd))) for (tol in c(0, 1e-6)) {
    g <- suppressWarnings(spot_grid(odd[c(1, i), ], gx, gy, exact = TRUE, tol = tol))
    expect_bitwise(as.vector(g$z),
                   suppressWarnings(spot_sum(odd[c(1, i), ], expand.grid(gx, gy), tol = tol)))
  }
})

test_that("the fast grid is within 1e-12 of the sum of absolute contributions", {
  set.seed(3)
  many <- spots(runif(200, 0, 64), runif(200, 0, 64), runif(200, 0.7, 8),
                runif(200, 0.7, 8), rnorm(200))
  gx <- seq(0, 64, by = 0.5)
  gy <- seq(0, 64, by = 0.75)
  magnitude <- spot_grid(transform(many, weight = abs(weight)), gx, gy, exact = TRUE, tol = 0)$z
  exact <- spot_grid(many, gx, gy, exact = TRUE, tol = 0)$z
  height <- sum(abs(many$weight) / (2 * pi * (many$fwhm_x / 2.3548200450309493) *
                                      (many$fwhm_y / 2.3548200450309493)))
  # A tolerance adds at most tol times the summed heights.
  for (tol in c(0, 1e-12, 1e-6)) {
    fast <- spot_grid(many, gx, gy, exact = FALSE, tol = tol)
    expect_false(attr(fast, "exact"))
    expect_true(all(abs(fast$z - exact) <= 1e-12 * magnitude + tol * height + 1e-300),
                label = paste("fast grid with tol =", tol))
  }
  # That is the default, and the grid says so.
  default <- spot_grid(many, gx, gy)
  expect_identical(default, spot_grid(many, gx, gy, exact = FALSE, tol = 1e-12))
  expect_identical(attributes(default)[c("exact", "tol")], list(exact = FALSE, tol = 1e-12))
  expect_identical(attributes(spot_grid(many, gx, gy, exact = TRUE, tol = 0))[c("exact", "tol")],
                   list(exact = TRUE, tol = 0))
  # With weights of one sign that is relative to the value itself.
  pos <- transform(many, weight = abs(weight))
  fast <- spot_grid(pos, gx, gy, exact = FALSE, tol = 0)$z
  big <- magnitude > 1e-300
  expect_gt(mean(big), 0.5)
  expect_lte(max(abs(fast[big] - magnitude[big]) / magnitude[big]), 1e-12)
  # Degenerate spots fall back to the exact evaluation.
  odd <- spots(c(5, NaN), 5, c(0, 1))
  expect_bitwise(as.vector(suppressWarnings(spot_grid(odd, gx, gy, tol = 0))$z),
                 as.vector(suppressWarnings(spot_grid(odd, gx, gy, exact = TRUE, tol = 0))$z))
})

test_that("a grid feeds image(), contour() and persp()", {
  g <- spot_grid(s, 0:20, 0:20)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(image(g))
  expect_silent(contour(g))
  expect_silent(persp(g))
  expect_identical(plot(g, contours = TRUE), g)
})

test_that("grid progress follows the work of each mode, not a fixed split", {
  set.seed(5)
  m <- 3000
  s <- Dorvik:::as_spot_columns(spots(runif(m, 0, 256), runif(m, 0, 256),
                                      runif(m, 1.5, 4)))
  axis <- as.double(0:255)
  for (mode in c("exact", "fast", "integrate")) {
    seen <- numeric()
    p <- structure(function(done) seen <<- c(seen, done), interval = 0)
    Dorvik:::native_grid(s, axis, axis, c(0L, 256L), mode, 0, p)
    # Steps of equal work: the fractions rise through the middle, from
    # near 0, whatever the mode skips.
    expect_gt(length(seen), 4L, label = mode)
    expect_false(is.unsorted(seen), label = mode)
    expect_lt(seen[1L], 0.25, label = mode)
    expect_gt(median(seen), 0.25, label = mode)
    expect_lt(median(seen), 0.75, label = mode)
    expect_lte(max(seen), 1)
  }
})
