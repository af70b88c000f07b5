# Spots in a 48 by 40 field around a grid of 0:39 by 0:31, a few wide
# enough for the tiles of the fast and integrated modes, some off the grid.
chunk_fixture <- function(n = 600, seed = 11) {
  set.seed(seed)
  s <- spots(runif(n, -6, 45), runif(n, -6, 37), runif(n, 0.6, 5),
             runif(n, 0.6, 5), rnorm(n))
  wide <- seq(5, n, by = 60)
  s$fwhm_x[wide] <- runif(length(wide), 20, 40)
  s$fwhm_y[wide] <- runif(length(wide), 20, 40)
  s
}

gx <- 0:39
gy <- 0:31
modes <- list(
  exact = list(exact = TRUE, tol = 0, integrate = FALSE),
  exact_tol = list(exact = TRUE, tol = 1e-9, integrate = FALSE),
  fast = list(exact = FALSE, tol = 1e-12, integrate = FALSE),
  integrate = list(exact = FALSE, tol = 1e-9, integrate = TRUE)
)
grid_in <- function(s, m, ...)
  spot_grid(s, gx, gy, exact = m$exact, tol = m$tol, integrate = m$integrate, ...)
ten_chunks <- function(s) parallel::splitIndices(nrow(s), 10)

test_that("spot_add() onto an exact grid, chunk by chunk, gives the bits of one call", {
  s <- chunk_fixture()
  for (name in c("exact", "exact_tol")) {
    m <- modes[[name]]
    chunks <- ten_chunks(s)
    g <- grid_in(s[chunks[[1]], ], m)
    for (i in chunks[-1]) g <- spot_add(g, s[i, ])
    one <- grid_in(s, m)
    expect_identical(g$z, one$z, label = name)
    expect_identical(attr(g, "n_spots"), attr(one, "n_spots"))
    expect_equal(attr(g, "total_weight"), attr(one, "total_weight"))
    expect_identical(attributes(g)[c("exact", "tol", "integrate")],
                     attributes(one)[c("exact", "tol", "integrate")])
  }
})

test_that("chunks in the fast and integrated modes stay within their bound", {
  s <- chunk_fixture()
  h <- abs(s$weight) / (2 * pi * (s$fwhm_x / 2.3548200450309493) *
                          (s$fwhm_y / 2.3548200450309493))
  for (name in c("fast", "integrate")) {
    m <- modes[[name]]
    chunks <- ten_chunks(s)
    g <- grid_in(s[chunks[[1]], ], m)
    for (i in chunks[-1]) g <- spot_add(g, s[i, ])
    exact <- spot_grid(s, gx, gy, exact = TRUE, tol = 0, integrate = m$integrate)
    a <- s
    a$weight <- abs(a$weight)
    mass <- spot_grid(a, gx, gy, exact = TRUE, tol = 0, integrate = m$integrate)
    bound <- 1e-12 * mass$z + m$tol * sum(h)
    expect_true(all(abs(g$z - exact$z) <= bound), label = name)
  }
})

test_that("spot_add() onto a grid refuses what contradicts the grid", {
  s <- chunk_fixture(40)
  g <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)
  bad <- g
  bad$z <- bad$z[, -1]
  cases <- list(
    list(quote(spot_add(g, s, x = 1:40)), "`x`"),
    list(quote(spot_add(g, s, y = 0:30)), "`y`"),
    list(quote(spot_add(g, s, tol = 1e-12)), "`tol`"),
    list(quote(spot_add(bad, s)), "`values`"),
    list(quote(spot_add(g, s, chunk = 0)), "`chunk`")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  # Its own axes and tolerance are no contradiction.
  expect_identical(spot_add(g, s, x = gx, y = gy, tol = 0)$z,
                   spot_add(g, s)$z)
})

test_that("workers give the serial bits in every mode, each with its blocks' spots", {
  s <- chunk_fixture()
  # Half the spots share one width pair, as simulated localisations do.
  shared <- s
  shared$fwhm_x[c(TRUE, FALSE)] <- shared$fwhm_y[c(TRUE, FALSE)] <- 2
  for (name in names(modes)) {
    m <- modes[[name]]
    expect_identical(grid_in(s, m, cl = 2), grid_in(s, m), label = name)
    expect_identical(grid_in(shared, m, cl = 2), grid_in(shared, m), label = name)
  }
  g <- grid_in(s[1:300, ], modes$exact)
  expect_identical(spot_add(g, s[301:600, ], cl = 2), spot_add(g, s[301:600, ]))
})

test_that("a worker is sent the spots that reach its blocks, and wide ones everywhere", {
  set.seed(5)
  n <- 4000
  x <- 0:511
  s <- spots(runif(n, 0, 511), runif(n, 0, 511), runif(n, 1, 3))
  shares <- Dorvik:::worker_shares(s, x, x, exact = FALSE, tol = 1e-12,
                                   workers = 4L)
  expect_true(all(shares <= 2 * n / 4))
  blocks <- attr(shares, "blocks")
  expect_true(sum(blocks) < 2 * n)
  # At tol = 0 the exact windows reach 38.7 sigmas.
  far <- attr(Dorvik:::worker_shares(s, x, x, exact = TRUE, tol = 0,
                                     workers = 4L), "blocks")
  expect_true(all(far >= blocks) && sum(far) > sum(blocks))
  # A spot wide enough for the tiles, or whose window cannot be placed,
  # goes to every block.
  odd <- rbind(s, spots(c(100, 50), c(100, 50), c(200, NA)))
  wide <- attr(Dorvik:::worker_shares(odd, x, x, workers = 4L), "blocks")
  expect_identical(wide - blocks, rep(2L, length(blocks)))
  # So do spots that share a width pair, which may take the lattice.
  twins <- s
  twins$fwhm_x[1:3] <- twins$fwhm_y[1:3] <- 2.5
  shared <- attr(Dorvik:::worker_shares(twins, x, x, workers = 4L), "blocks")
  expect_true(all(shared >= 3L))
  expect_identical(attr(Dorvik:::worker_shares(twins, x, x, exact = TRUE,
                                               workers = 4L), "blocks"),
                   attr(Dorvik:::worker_shares(s, x, x, exact = TRUE,
                                               workers = 4L), "blocks"))
})

test_that("cl = \"future\" gives the serial bits under a multisession plan", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  s <- chunk_fixture()
  old <- future::plan(future::multisession, workers = 2)
  # gc() runs the finalizers of the plan's workers now: run later, in a
  # forked child, they would write to whatever connection took their
  # numbers in the meantime.
  on.exit({
    future::plan(old)
    gc()
  }, add = TRUE)
  for (name in c("exact", "fast"))
    expect_identical(grid_in(s, modes[[name]], cl = "future"),
                     grid_in(s, modes[[name]]), label = name)
  pts <- expand.grid(seq(0, 39, by = 3), seq(0, 31, by = 3))
  expect_identical(spot_sum(s, pts, cl = "future"), spot_sum(s, pts))
})
