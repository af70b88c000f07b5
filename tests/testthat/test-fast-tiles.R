# The fast grid sends wide spots through tiles and narrow ones node by
# node.  Fixtures mix both, of both signs, on uneven axes with spots
# reaching over the edges.

tile_fixture <- function(m = 60, seed = 11) {
  set.seed(seed)
  wide <- m %/% 2
  fwhm <- c(runif(wide, 15, 70), runif(m - wide, 0.8, 4))
  s <- spots(runif(m, -30, 140), runif(m, -30, 120), fwhm,
             fwhm * runif(m, 0.4, 2.5), rnorm(m) * 10^runif(m, -2, 2))
  # Uneven axes: steps of 0.7 to 1.3 in x and a denser band in y.
  gx <- cumsum(c(-3, runif(119, 0.7, 1.3)))
  gy <- sort(c(seq(0, 100, by = 1.1), seq(40, 60, by = 0.37)))
  list(s = s, gx = gx, gy = unique(gy))
}

native_sum_grid <- function(s, gx, gy, exact = 0L) {
  matrix(.C("DVK_sum_grid", length(s$x), as.double(s$x), as.double(s$y),
            as.double(s$fwhm_x), as.double(s$fwhm_y), as.double(s$weight),
            length(gx), as.double(gx), length(gy), as.double(gy),
            as.integer(exact), double(length(gx) + length(gy)),
            result = double(length(gx) * length(gy)),
            as.double(length(gx) + length(gy)), status = 1L, NAOK = TRUE,
            PACKAGE = "Dorvik")$result, length(gx))
}

native_render_grid <- function(s, gx, gy, mode, tol) {
  matrix(.C("DVK_render_grid", length(s$x), as.double(s$x), as.double(s$y),
            as.double(s$fwhm_x), as.double(s$fwhm_y), as.double(s$weight),
            length(gx), as.double(gx), length(gy), as.double(gy),
            as.integer(mode), as.double(tol),
            double(4 * (length(gx) + length(gy)) + 2),
            result = double(length(gx) * length(gy)),
            as.double(4 * (length(gx) + length(gy)) + 2), status = 1L, NAOK = TRUE,
            PACKAGE = "Dorvik")$result, length(gx))
}

test_that("wide and narrow spots of both signs stay within the fast bound", {
  f <- tile_fixture()
  s <- f$s
  exact <- spot_grid(s, f$gx, f$gy, exact = TRUE, tol = 0)$z
  magnitude <- spot_grid(transform(s, weight = abs(weight)), f$gx, f$gy, exact = TRUE, tol = 0)$z
  height <- sum(abs(s$weight) / (2 * pi * (s$fwhm_x / FWHM_PER_SIGMA) *
                                   (s$fwhm_y / FWHM_PER_SIGMA)))
  for (tol in c(0, 1e-12, 1e-6)) {
    fast <- spot_grid(s, f$gx, f$gy, exact = FALSE, tol = tol)$z
    err <- abs(fast - exact)
    expect_true(all(err <= 1e-12 * magnitude + tol * height),
                label = paste("fast grid within its bound, tol =", tol))
  }
  # Without a tolerance the error is far inside the bound, relative to
  # each node's own magnitude.
  fast <- spot_grid(s, f$gx, f$gy, exact = FALSE, tol = 0)$z
  big <- magnitude > 1e-200
  expect_lt(max(abs(fast - exact)[big] / magnitude[big]), 1e-13)
})

test_that("the fast grid is the same for every split of its columns", {
  f <- tile_fixture(m = 40, seed = 5)
  s <- Dorvik:::as_spot_columns(f$s)
  ny <- length(f$gy)
  for (tol in c(0, 1e-9)) {
    whole <- spot_grid(f$s, f$gx, f$gy, exact = FALSE, tol = tol)$z
    # Splits at tile boundaries and anywhere else, down to one column.
    for (cuts in list(c(24, 48), c(1, 7, 30, 55, ny - 1), seq(3, ny - 1, by = 13))) {
      edges <- c(0, cuts, ny)
      parts <- lapply(seq_len(length(edges) - 1), function(k)
        Dorvik:::native_grid(s, as.double(f$gx), as.double(f$gy),
                             c(edges[k], edges[k + 1]), "fast", tol))
      expect_bitwise(as.vector(do.call(cbind, parts)), as.vector(whole))
    }
    expect_bitwise(as.vector(spot_grid(f$s, f$gx, f$gy, exact = FALSE, tol = tol,
                                       cl = 2)$z), as.vector(whole))
  }
})

test_that("the fast grid does not depend on the workspace or the batches", {
  # Enough wide spots for several batches in the .Call path; .C has room
  # for a few spots at a time (DVK_render_grid) or none (DVK_sum_grid).
  set.seed(8)
  m <- 1500
  s <- spots(runif(m, -20, 120), runif(m, -20, 100), runif(m, 12, 40),
             runif(m, 12, 40), rnorm(m))
  gx <- as.double(0:99)
  gy <- seq(0, 80, by = 0.8)
  s <- cache_order(s, gx, gy)
  fast <- spot_grid(s, gx, gy, exact = FALSE, tol = 0)$z
  expect_bitwise(as.vector(native_sum_grid(s, gx, gy)), as.vector(fast))
  expect_bitwise(as.vector(native_render_grid(s, gx, gy, 1L, 0)), as.vector(fast))
  fast_tol <- spot_grid(s, gx, gy, exact = FALSE, tol = 1e-6)$z
  expect_bitwise(as.vector(native_render_grid(s, gx, gy, 1L, 1e-6)),
                 as.vector(fast_tol))
  exact <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)$z
  magnitude <- spot_grid(transform(s, weight = abs(weight)), gx, gy, exact = TRUE, tol = 0)$z
  expect_true(all(abs(fast - exact) <= 1e-12 * magnitude))
})

test_that("edge cases of the tiles match the exact grid", {
  gx <- as.double(0:49)
  gy <- as.double(0:29)
  cases <- list(
    # Wider than the whole grid, centred off it.
    "huge spot off the grid" = spots(-40, 70, 400, 300, 5),
    # Wide in x, narrow in y, and the other way round.
    "uneven widths" = spots(c(25, 10), c(15, 20), c(60, 1), c(1, 60), c(1, -2)),
    # Wide spots whose windows miss the grid entirely.
    "windows off the grid" = spots(c(-500, 25), c(15, 900), 30, 30, c(3, 4)),
    # Positive and negative spots cancelling exactly.
    "cancelling" = spots(c(20, 20), c(12, 12), 30, 30, c(1, -1)))
  for (name in names(cases)) {
    s <- cases[[name]]
    exact <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)$z
    magnitude <- spot_grid(transform(s, weight = abs(weight)), gx, gy, exact = TRUE, tol = 0)$z
    fast <- spot_grid(s, gx, gy, exact = FALSE, tol = 0)$z
    expect_true(all(abs(fast - exact) <= 1e-12 * magnitude), label = name)
  }
  # Products that underflow: a fused step rounds a negative one to -0,
  # which the margins of some tiles, and not others, would turn into +0.
  # Every zero comes out as +0, whatever the workspace.
  s <- spots(c(-20, 70), c(10, 20), 30, 25, c(-1e-318, -3e-319))
  fast <- spot_grid(s, gx, gy, exact = FALSE, tol = 0)$z
  expect_true(any(fast == 0) && any(fast != 0))
  expect_true(all(1 / fast[fast == 0] > 0))
  expect_bitwise(as.vector(native_sum_grid(s, gx, gy)), as.vector(fast))
  expect_bitwise(as.vector(native_render_grid(s, gx, gy, 1L, 0)), as.vector(fast))
  # One-node axes leave every spot narrow; degenerate spots next to wide
  # ones give NaN exactly where the exact grid does.
  s <- spots(c(10, 5, NaN), c(10, 5, 3), c(30, 0, 2), c(30, 1, 2))
  for (axes in list(list(gx, gy), list(5, gy), list(gx, 3))) {
    exact <- suppressWarnings(spot_grid(s, axes[[1]], axes[[2]], exact = TRUE, tol = 0))$z
    fast <- suppressWarnings(spot_grid(s, axes[[1]], axes[[2]], exact = FALSE, tol = 0))$z
    expect_identical(is.nan(fast), is.nan(exact))
  }
})

test_that("the integrated grid takes the tiles too, with the same cells", {
  f <- tile_fixture(m = 40, seed = 21)
  pos <- transform(f$s, weight = abs(weight))
  z <- spot_grid(pos, f$gx, f$gy, integrate = TRUE)$z
  # Spot by spot, each grid is one rounded product per node; their sum
  # differs from the fused sums by roundings of the sum alone.
  one <- Reduce(`+`, lapply(seq_len(nrow(pos)), function(j)
    spot_grid(pos[j, ], f$gx, f$gy, integrate = TRUE)$z))
  big <- one > 1e-200
  expect_gt(mean(big), 0.5)
  expect_lt(max(abs(z - one)[big] / one[big]), 1e-13)
  # Blocks of columns, workers and a workspace without room for tiles.
  s <- Dorvik:::as_spot_columns(f$s)
  whole <- spot_grid(f$s, f$gx, f$gy, integrate = TRUE, tol = 1e-9)$z
  ny <- length(f$gy)
  edges <- c(0, 5, 30, 77, ny)
  parts <- lapply(seq_len(length(edges) - 1), function(k)
    Dorvik:::native_grid(s, as.double(f$gx), as.double(f$gy),
                         c(edges[k], edges[k + 1]), "integrate", 1e-9))
  expect_bitwise(as.vector(do.call(cbind, parts)), as.vector(whole))
  expect_bitwise(as.vector(spot_grid(f$s, f$gx, f$gy, integrate = TRUE, tol = 1e-9,
                                     cl = 2)$z), as.vector(whole))
  expect_bitwise(as.vector(native_render_grid(f$s, f$gx, f$gy, 2L, 1e-9)),
                 as.vector(whole))
})

test_that("the .C grid entry points refuse a workspace shorter than they need", {
  f <- tile_fixture(m = 20)
  gx <- f$gx[1:40]
  gy <- f$gy[1:30]
  s <- cache_order(f$s, gx, gy)
  call <- function(entry, mode, n_work) {
    args <- list(entry, length(s$x), as.double(s$x), as.double(s$y),
                 as.double(s$fwhm_x), as.double(s$fwhm_y), as.double(s$weight),
                 length(gx), as.double(gx), length(gy), as.double(gy))
    args <- c(args, if (entry == "DVK_render_grid") list(mode, 0) else list(as.integer(mode == 0L)))
    do.call(.C, c(args, list(work = rep(NaN, max(n_work, 1)), result = rep(7, length(gx) * length(gy)),
                             as.double(n_work), status = 1L, NAOK = TRUE, PACKAGE = "Dorvik")))
  }
  for (case in list(list("DVK_render_grid", 0L), list("DVK_render_grid", 1L),
                    list("DVK_render_grid", 2L), list("DVK_sum_grid", 0L),
                    list("DVK_sum_grid", 1L))) {
    entry <- case[[1]]; mode <- case[[2]]
    need <- .C("DVK_grid_work", length(gx), length(gy), mode, n = 0,
               PACKAGE = "Dorvik")$n
    label <- paste(entry, mode)
    short <- call(entry, mode, need - 1)
    expect_identical(short$status, -1L, label = label)
    expect_identical(short$result, rep(7, length(gx) * length(gy)), label = label)
    expect_true(all(is.nan(short$work)), label = label)
    enough <- call(entry, mode, need)
    expect_identical(enough$status, 0L, label = label)
    want <- spot_grid(s, gx, gy, exact = mode == 0L, integrate = mode == 2L, tol = 0)$z
    expect_identical(matrix(enough$result, length(gx)), want, label = label)
  }
  expect_identical(.C("DVK_grid_work", 40L, 30L, 2L, n = 0, PACKAGE = "Dorvik")$n, 4 * 70 + 2)
})

test_that("the grid entry refuses more nodes than a grid holds before allocating", {
  s <- Dorvik:::as_spot_columns(spots(1, 1, 2))
  axis <- as.double(seq_len(50000))
  expect_error(Dorvik:::native_grid(s, axis, axis, c(0L, 50000L), "exact"),
               "span 50000 by 50000 = 2500000000 grid nodes; at most 2147483647 fit")
  # A long compact sequence is refused by its length, not expanded.
  long <- as.double(seq_len(2^31))
  expect_error(Dorvik:::native_grid(s, long, 1, c(0L, 1L), "exact"), "non-empty double vectors")
})
