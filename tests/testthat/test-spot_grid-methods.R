test_that("print() gives a short summary, never the matrix", {
  g <- spot_grid(spots(10, 10, 2, 3, weight = 5), 0:20, seq(0, 20, by = 0.5), exact = TRUE, tol = 0)
  out <- capture.output(res <- print(g))
  expect_identical(res, g)
  expect_lte(length(out), 6L)
  expect_match(out[1], "21 x 41 nodes from 1 spot, exact mode", fixed = TRUE)
  expect_match(out, "step 0.5", fixed = TRUE, all = FALSE)
  expect_match(out, "integral over the pixels (values times pixel areas): 5, total spot weight 5",
               fixed = TRUE, all = FALSE)
})

test_that("print() names the mode, the tolerance and integrated cells", {
  s <- spots(c(3, 5), 4, 1.5, weight = c(2, 1))
  cases <- list(
    list(spot_grid(s, 0:8, 0:8, exact = FALSE, tol = 0), "2 spots, fast mode$"),
    list(spot_grid(s, 0:8, 0:8, exact = TRUE, tol = 1e-9), "2 spots, exact mode, tol 1e-09$"),
    list(spot_grid(s, 0:8, 0:8, integrate = TRUE, tol = 0),
         "2 spots, cell means \\(integrate = TRUE\\)$")
  )
  for (case in cases)
    expect_match(capture.output(print(case[[1]]))[1], case[[2]])
})

test_that("the printed integral is the sum over the pixels, as terra and spatstat hold them", {
  s <- spots(c(3, 5), 4, 1.5, weight = c(2, 1))
  # Pixels reach halfway to the neighbours and half a step beyond the
  # outer nodes, on uneven axes too.
  g <- spot_grid(s, c(0, 1, 3, 4, 6, 8), c(0, 2, 3, 5, 8), exact = TRUE, tol = 0)
  edges_x <- c(-0.5, 0.5, 2, 3.5, 5, 7, 9)
  edges_y <- c(-1, 1, 2.5, 4, 6.5, 9.5)
  expect_equal(grid_integral(g), sum(outer(diff(edges_x), diff(edges_y)) * g$z))
  expect_output(print(g), sprintf("pixel areas\\): %s,", format(grid_integral(g), digits = 4)))
  line <- spot_grid(s, 0:8, 4, exact = TRUE, tol = 0)
  expect_output(print(line), "pixel areas\\): none, one node along y,")
  even <- spot_grid(s, seq(0, 8, by = 0.5), seq(1, 7, by = 1.5), exact = TRUE, tol = 0)
  expected <- grid_integral(even)
  if (requireNamespace("spatstat.geom", quietly = TRUE))
    expect_equal(spatstat.geom::integral(spatstat.geom::as.im(even)), expected)
  if (requireNamespace("terra", quietly = TRUE)) {
    r <- terra::rast(even)
    expect_equal(sum(terra::values(r)) * prod(terra::res(r)), expected)
  }
})

test_that("print() counts non-finite values and finds the finite range", {
  g <- spot_grid(spots(0, 0, 1), 1:300, 1:400)
  cases <- list(
    list(NULL, "z: values on \\[0, 1\\]$"),
    list(list(c(5, 7), NaN), "z: values on \\[0, 1\\], 1 non-finite$"),
    list(list(c(1, 400), NA), "z: values on \\[0, 1\\], 1 non-finite$"),
    list(list(c(2, 9), Inf), "z: values on \\[0, 1\\], 1 non-finite$"),
    list(list(c(300, 1), -Inf), "z: values on \\[0, 1\\], 1 non-finite$"),
    list(list(NULL, NaN), "z: values on \\[NA, NA\\], 120000 non-finite$"),
    list(list(NULL, Inf), "z: values on \\[NA, NA\\], 120000 non-finite$")
  )
  for (case in cases) {
    h <- g
    h$z[] <- 0.5
    h$z[1, 1] <- 0
    h$z[300, 400] <- 1
    if (!is.null(case[[1]])) {
      where <- case[[1]][[1]]
      if (is.null(where)) h$z[] <- case[[1]][[2]]
      else h$z[where[1], where[2]] <- case[[1]][[2]]
    }
    expect_match(capture.output(print(h))[4], case[[2]],
                 label = deparse(case[[1]]))
  }
})

# Bytes that R allocates while evaluating expr, as Rprofmem() logs them.
allocated <- function(expr) {
  log <- tempfile()
  on.exit(unlink(log))
  utils::Rprofmem(log, threshold = 0)
  force(expr)
  utils::Rprofmem(NULL)
  lines <- readLines(log)
  sum(as.numeric(sub(" :.*", "", grep("^[0-9]+ :", lines, value = TRUE))))
}

test_that("print() of a large grid makes no copy of it", {
  skip_if_not(capabilities("profmem"))
  g <- spot_grid(spots(2000, 2000, 30), 1:4096, 1:4096)
  size <- as.numeric(object.size(g$z))
  quiet_print <- function(g) {
    sink(nullfile())
    on.exit(sink())
    print(g)
  }
  expect_lt(allocated(quiet_print(g)), 0.01 * size)
  g$z[5, 7] <- NaN  # NaN amid finite values: one column is gone through
  expect_lt(allocated(quiet_print(g)), 0.01 * size)
  g$z[] <- NaN
  expect_lt(allocated(quiet_print(g)), 0.01 * size)
  a <- spot_grid(spots(1000, 1000, 30), 1:2048, 1:2048)
  lg <- stack_layers(list(a = a, b = a, c = a))
  lg$z[9, 9, 2] <- NaN
  expect_lt(allocated(quiet_print(lg)), 0.01 * as.numeric(object.size(lg$z)))
})

key_labels <- function(d) {
  axes <- calls_named(d, "C_axis")
  axes[[length(axes)]]$args[[3]]
}

g <- spot_grid(spots(3, 1, 0.8, weight = 4), seq(0, 6, by = 1), seq(0, 2, by = 0.5),
               exact = TRUE, tol = 0)

test_that("plot() takes the arguments of image() and they override its own", {
  cases <- list(
    list(list(main = "M", xlab = "XL", ylab = "YL"), function(d) {
      expect_identical(unname(calls_named(d, "C_title")[[1]]$args[1:4]),
                       list("M", NULL, "XL", "YL"))
    }),
    list(list(col = c("red", "blue")), function(d) {
      expect_true(all(calls_named(d, "C_raster")[[1]]$args[[1]] %in% c("red", "blue")))
      expect_identical(calls_named(d, "C_rect")[[1]]$args$col, c("red", "blue"))
    }),
    list(list(zlim = c(0, 20), col = c("red", "blue")), function(d) {
      # every value lies in the lower half of these limits
      expect_true(all(calls_named(d, "C_raster")[[1]]$args[[1]] == "red"))
      expect_identical(key_labels(d), c("0", "5", "10", "15", "20"))
    }),
    list(list(useRaster = FALSE), function(d) {
      expect_length(calls_named(d, "C_raster"), 0L)
      expect_length(calls_named(d, "C_image"), 1L)
    }),
    list(list(xlim = c(1, 2), ylim = c(0, 1), asp = NA), function(d) {
      w <- calls_named(d, "C_plot_window")[[1]]$args
      expect_identical(unname(w[1:2]), list(c(1, 2), c(0, 1)))
    }),
    list(list(axes = FALSE), function(d) {
      # only the key's axis
      expect_length(calls_named(d, "C_axis"), 1L)
    }),
    list(list(breaks = c(0, 1, 4, 5), col = c("red", "green", "blue")), function(d) {
      key <- calls_named(d, "C_rect")[[1]]$args
      expect_identical(key$col, c("red", "green", "blue"))
      # heights in proportion to the breaks
      expect_equal(key[[4]] - key[[2]], c(1, 3, 1))
    }),
    list(list(log = TRUE), function(d) {
      expect_true(all(log10(as.numeric(key_labels(d))) %% 1 == 0))
    }),
    list(list(contours = 4), function(d) {
      expect_length(calls_named(d, "C_contour"), 1L)
    })
  )
  for (case in cases) {
    d <- drawn(do.call(plot, c(list(g), case[[1]])))
    case[[2]](d)
  }
})

test_that("the key is labelled in the field's units on every scale", {
  field <- spot_grid(spots(c(2, 8), 5, 1.5, weight = c(1, 1e5)), 0:10, 0:10,
                     exact = TRUE, tol = 0)
  labels <- list(
    linear = c("0", "10000", "20000", "30000"),
    sqrt = NULL,
    log = c("0.001", "0.01", "0.1", "1", "10", "100", "1000", "10000"),
    asinh = NULL
  )
  for (scale in names(labels)) {
    l <- key_labels(drawn(plot(field, scale = scale)))
    values <- as.numeric(l)
    expect_false(anyNA(values), label = scale)
    expect_true(all(diff(values) > 0), label = scale)
    expect_lte(max(values), max(field$z))
    if (!is.null(labels[[scale]])) expect_identical(l, labels[[scale]], label = scale)
  }
  # The log scale reaches eight decades down from the largest value.
  sc <- display_scale("log", field$z, is.finite(field$z), NULL, NULL, NULL)
  expect_equal(sc$zlim, max(field$z) * c(1e-8, 1))
  expect_equal(display_scale("asinh", field$z, TRUE, NULL, NULL, 2)$flim,
               asinh(c(0, max(field$z)) / 2))
})

test_that("values at or below zero take the lowest colour under log, non-finite ones na.col", {
  f <- spot_grid(spots(0, 0, 1), 1:4, 1:3)
  f$z[] <- c(-1, 0, 1e-20, 1, 20, 200, 2000, NaN, Inf, -Inf, NA, 1e4)
  cols <- c("red", "orange", "yellow", "white")
  d <- drawn(plot(f, scale = "log", zlim = c(1, 1e4), col = cols, na.col = "black"))
  r <- calls_named(d, "C_raster")
  # The first raster holds the field, the second the non-finite mask; a
  # raster's first row is the largest y.
  shown <- as.matrix(r[[1]]$args[[1]])[3:1, ]
  expect_identical(as.vector(t(shown))[c(1:7, 12)],
                   cols[c(1, 1, 1, 1, 2, 3, 4, 4)])
  hole <- as.vector(t(as.matrix(r[[2]]$args[[1]])[3:1, ]))
  expect_identical(hole %in% "black", !is.finite(as.vector(f$z)))
})

test_that("bad display arguments get an error that names them", {
  bad <- list(
    list(list(scale = "cube"), "`scale` must be one of \"linear\", \"sqrt\", \"log\", \"asinh\", not \"cube\""),
    list(list(scale = 2), "`scale` must be one of .* not a double vector"),
    list(list(zlim = c(1, 0)), "`zlim` must be two finite increasing numbers, not 1 and 0"),
    list(list(zlim = 1), "`zlim` must be two finite increasing numbers, not a double vector"),
    list(list(scale = "log", zlim = c(0, 1)), "`zlim` must be positive under the log scale, not 0 and 1"),
    list(list(scale = "asinh", softening = -1), "`softening` must be one positive number, not -1"),
    list(list(breaks = c(0, 1), col = c("red", "blue")), "`breaks` must have one more value than `col` has colours \\(3\\), not 2"),
    list(list(breaks = c(1, 0)), "`breaks` must be an increasing numeric vector"),
    list(list(log = 1), "`log` must be TRUE or FALSE for the log scale, or a string of axes as in image\\(\\), not a double vector"),
    list(list(log = TRUE, scale = "sqrt"), "`log = TRUE` asks for the log scale, but `scale` is \"sqrt\""),
    list(list(key = NA), "`key` must be TRUE or FALSE, not NA"),
    list(list(col = character()), "`col` must hold at least one colour"),
    list(list(contours = "yes"), "`contours` must be TRUE, FALSE or a whole number of levels, not \"yes\""),
    list(list(contours = 2.5), "`contours` must be TRUE, FALSE or a whole number of levels, not 2.5"),
    list(list(asp = -1), "`asp` must be one positive number, or NA for none, not -1"),
    list(list(asp = c(1, 2)), "`asp` must be one positive number, or NA for none, not a double vector"),
    list(list(useRaster = NA), "`useRaster` must be TRUE or FALSE, not NA")
  )
  pdf(NULL)
  on.exit(dev.off())
  for (case in bad)
    expect_error(do.call(plot, c(list(g), case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
})

test_that("after plot() the user coordinates are the image's extent", {
  pdf(NULL, width = 6, height = 5)
  on.exit(dev.off())
  uneven <- spot_grid(spots(2, 2, 1), c(1, 2, 4, 8), c(1, 3, 4), exact = TRUE, tol = 0)
  single <- spot_grid(spots(2, 2, 1), 1:5, 2, exact = TRUE, tol = 0)
  # With any margins, key or no key, aspect ratio or none.
  cases <- list(
    list(g, list(), c(-0.5, 6.5, -0.25, 2.25)),
    list(g, list(key = FALSE, asp = NA), c(-0.5, 6.5, -0.25, 2.25)),
    list(uneven, list(asp = NA), c(0.5, 10, -0, 4.5)),
    list(single, list(), c(0.5, 5.5, 1.5, 2.5))
  )
  for (mar in list(c(5.1, 4.1, 4.1, 2.1), c(1, 1, 1, 8))) {
    for (case in cases) {
      par(mar = mar)
      do.call(plot, c(list(case[[1]]), case[[2]]))
      expect_equal(par("usr"), case[[3]], label = deparse(case[[2]]))
    }
  }
  # On log axes, in their logarithms, the key leaving them as they were.
  positive <- spot_grid(spots(3, 2, 0.8), 1:6, 1:4, exact = TRUE, tol = 0)
  expect_no_warning(plot(positive, log = "xy"))
  expect_equal(par("usr"), log10(c(0.5, 6.5, 0.5, 4.5)))
  # A fixed aspect ratio shrinks the region to the image: its width and
  # height in inches are in the ratio of the extent.
  for (asp in c(1, 2)) {
    par(mar = c(5.1, 4.1, 4.1, 2.1))
    plot(g, asp = asp)
    expect_equal(par("pin")[2] / par("pin")[1], asp * 2.5 / 7)
  }
  # Panels side by side start from the same margins: none shrinks.
  par(mfrow = c(1, 2), mar = c(5.1, 4.1, 4.1, 2.1))
  plot(g)
  first <- par("pin")
  plot(g)
  expect_equal(par("pin"), first)
})

test_that("what is added after plot() lands on the image", {
  d <- drawn({
    plot(g)
    points(3, 1)
  })
  # The point is drawn at the centre of its pixel, in the raster's frame.
  r <- calls_named(d, "C_raster")[[1]]$args
  p <- calls_named(d, "C_plotXY")
  xy <- p[[length(p)]]$args[[1]]
  expect_equal(unlist(xy[c("x", "y")]), c(x = 3, y = 1))
  expect_equal(unlist(r[2:5]), c(-0.5, -0.25, 6.5, 2.25))
})

test_that("the log scale of a grid with no positive value draws an empty image and says why", {
  f <- spot_grid(spots(0, 0, 1), 1:4, 1:3, exact = TRUE, tol = 0)
  cases <- list(
    list(0, "every value of the grid is zero;"),
    list(c(0, -1), "every value of the grid is zero or negative;"),
    list(NaN, "every value of the grid is NaN, NA or infinite;"),
    list(c(-Inf, -2), "every value of the grid is negative or NaN, NA or infinite;")
  )
  for (case in cases) {
    f$z[] <- case[[1]]
    expect_warning(d <- drawn(plot(f, scale = "log")), case[[2]], fixed = TRUE)
    expect_length(calls_named(d, "C_rect"), 0L)  # no key
  }
  # Limits given by the caller are drawn as asked.
  f$z[] <- 0
  expect_no_warning(d <- drawn(plot(f, scale = "log", zlim = c(1, 10))))
  expect_length(calls_named(d, "C_rect"), 2L)
})

test_that("contours are drawn where they can exist, and skipped without error elsewhere", {
  nan <- spot_grid(spots(2, 2, 1), 1:5, 1:4, exact = TRUE, tol = 0)
  nan$z[] <- NaN
  inf <- nan
  inf$z[] <- Inf
  cases <- list(
    list(g, 1L),
    list(nan, 0L),
    list(inf, 0L),
    list(spot_grid(spots(2, 2, 1), 1:5, 2, exact = TRUE, tol = 0), 0L),
    list(spot_grid(spots(2, 2, 1), 2, 1:5, exact = TRUE, tol = 0), 0L)
  )
  for (case in cases) {
    d <- drawn(plot(case[[1]], contours = TRUE))
    expect_length(calls_named(d, "C_contour"), case[[2]])
  }
})

test_that("plot() picks a bitmap only for axes that image() takes as even", {
  # Steps made uneven by rounding alone, far from zero.
  far <- spot_grid(spots(1e6, 0, 1), 1e6 + 0:4 * 1e-3, 0:3, exact = TRUE, tol = 0)
  d <- drawn(plot(far))
  expect_length(calls_named(d, "C_raster"), 0L)
  expect_length(calls_named(d, "C_image"), 1L)
  expect_error(drawn(plot(far, useRaster = TRUE)),
               "`useRaster = TRUE` needs evenly spaced axes")
})

test_that("plot() draws without error on odd fields", {
  pdf(NULL)
  on.exit(dev.off())
  flat <- spot_grid(spots(0, 0, 1, weight = 0), 1:5, 1:5, exact = TRUE, tol = 0)
  nan <- suppressWarnings(spot_grid(spots(0, 0, 0), 1:5, 1:5, exact = TRUE, tol = 0))
  uneven <- spot_grid(spots(2, 2, 1), c(1, 2, 4, 8), c(1, 3, 4), exact = TRUE, tol = 0)
  negative <- spot_grid(spots(c(2, 4), 2, 1, weight = c(-3, 1)), 1:5, 1:4,
                        exact = TRUE, tol = 0)
  single <- spot_grid(spots(2, 2, 1), 1:5, 2, exact = TRUE, tol = 0)
  for (f in list(flat, uneven, negative, single))
    for (scale in setdiff(SCALES, if (identical(f, flat)) "log"))
      expect_identical(plot(f, scale = scale), f)
  for (scale in c("linear", "sqrt", "asinh"))
    expect_identical(plot(nan, scale = scale), nan)
  expect_output(print(nan), "25 non-finite")
  plot(g)
  expect_identical(plot(g, add = TRUE, col = "red"), g)
})
