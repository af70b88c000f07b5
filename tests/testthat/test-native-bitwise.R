# The kernel against the same double operations in R's own arithmetic.

special <- c(0, -0, 1, -1, 5e-324, -5e-324, 2.2250738585072014e-308,
             1e-300, 1e300, 1.7976931348623157e308, Inf, -Inf, NaN, NA)

cases <- local({
  set.seed(20261220)
  n <- 200
  # Points on one axis whose exp argument sweeps -700 .. -760 in fine steps,
  # across the underflow edge near -745.13.
  a <- c(seq(-700, -760, length.out = 4001), -745.13321910194110842,
         -745.1332191019411, -745.1332191019412, -744.44007192138126)
  list(
    random = list(s = list(x = runif(20, -5, 5), y = runif(20, -5, 5),
                           fwhm_x = runif(20, 0.1, 4), fwhm_y = runif(20, 0.1, 4),
                           weight = rnorm(20)),
                  px = runif(n, -8, 8), py = runif(n, -8, 8)),
    # Small spots over a wide field: blocks of points that are all far, all
    # near and mixed, in random and in grid order, with a ragged tail.
    sparse = list(s = list(x = runif(30, 0, 300), y = runif(30, 0, 300),
                           fwhm_x = runif(30, 2, 6), fwhm_y = runif(30, 2, 6),
                           weight = rexp(30)),
                  px = c(runif(1003, 0, 300), rep(seq(0, 300, by = 0.7), 3)),
                  py = c(runif(1003, 0, 300), rep(c(50, 150.5, 250), each = 429))),
    near_centre = list(s = spot(1e-3, -2e-3, 0.7, 1.9, 1e5),
                       px = 1e-3 + c(0, 2^-40, -2^-30, 1e-9, 1e-6),
                       py = -2e-3 + c(0, 0, 1e-12, -1e-7, 1e-3)),
    underflow_edge = list(s = spot(fwhm_x = FWHM_PER_SIGMA, weight = 1e10),
                          px = sqrt(-2 * a), py = rep(0, length(a))),
    underflow_edge_y = list(s = spot(fwhm_x = 3, fwhm_y = 0.5, weight = -7),
                            px = rep(0, length(a)),
                            py = sqrt(-2 * a) * 0.5 / FWHM_PER_SIGMA),
    huge_widths = list(s = list(x = c(0, 1e200), y = c(0, -1e200),
                                fwhm_x = c(1e300, 1e154), fwhm_y = c(1e200, 1e160),
                                weight = c(1e300, 1)),
                       px = c(0, 1e150, 1e200, 1e299), py = c(0, 1e150, -1e200, 1e299)),
    tiny_widths = list(s = list(x = c(0, 0, 1e-200), y = c(0, 0, 0),
                                fwhm_x = c(1e-150, 1e-300, 5e-324),
                                fwhm_y = c(1e-160, 1e-10, 1e-300),
                                weight = c(1e-300, 1, 1)),
                       px = c(0, 1e-150, 1e-300, 1e-200, 1), py = c(0, 1e-160, 0, 0, 1)),
    special_points = list(s = spot(0.5, 0.5, 2, 3, -2),
                          px = rep(special, each = length(special)),
                          py = rep(special, length(special))),
    special_spots = list(s = list(x = special, y = rev(special),
                                  fwhm_x = sample(special), fwhm_y = special,
                                  weight = rev(special)),
                         px = c(0, 1, -1, 1e-300, 1e300),
                         py = c(0, -1, 1, 0, 0))
  )
})

test_that("DVK_PBR matches R's arithmetic bit for bit", {
  for (name in names(cases)) {
    k <- cases[[name]]
    expect_bitwise(pbr(k$s, k$px, k$py), ref_pbr(k$s, k$px, k$py))
  }
})

test_that("DVK_add_spot matches R's arithmetic bit for bit", {
  for (name in names(cases)) {
    k <- cases[[name]]
    held <- seq_along(k$px) - 3.5
    one <- lapply(k$s, `[`, 1)
    expect_bitwise(add_spot(one, k$px, k$py, held),
                   ref_add_spot(one, k$px, k$py, held))
  }
})

test_that("each special spot value matches R's arithmetic on its own", {
  g <- expand.grid(x = special, fwhm = special, weight = c(1, -1, 0, Inf, NaN))
  px <- c(0, 0.5, -3, 30, 1e300)
  for (i in seq_len(nrow(g))) {
    s <- spot(g$x[i], 0.25, g$fwhm[i], 1.5, g$weight[i])
    expect_bitwise(pbr(s, px, rev(px)), ref_pbr(s, px, rev(px)))
  }
})
