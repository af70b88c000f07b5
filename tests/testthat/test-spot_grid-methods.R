test_that("print() gives a short summary, never the matrix", {
  g <- spot_grid(spots(10, 10, 2, 3, weight = 5), 0:20, seq(0, 20, by = 0.5), exact = TRUE, tol = 0)
  out <- capture.output(res <- print(g))
  expect_identical(res, g)
  expect_lte(length(out), 6L)
  expect_match(out[1], "21 x 41 nodes from 1 spot, exact mode", fixed = TRUE)
  expect_match(out, "step 0.5", fixed = TRUE, all = FALSE)
  expect_match(out, "integral over the grid (trapezoid rule): 5, total spot weight 5",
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
  # The integral of cell means is the sum of value times cell area.
  g <- spot_grid(s, c(0, 1, 3, 4, 6, 8), c(0, 2, 3, 5, 8), integrate = TRUE)
  edges_x <- c(-0.5, 0.5, 2, 3.5, 5, 7, 9)
  edges_y <- c(-1, 1, 2.5, 4, 6.5, 9.5)
  expect_equal(grid_integral(g, cells = TRUE),
               sum(outer(diff(edges_x), diff(edges_y)) * g$z))
  expect_output(print(g), "integral over the cells: ")
})

test_that("the printed integral is the trapezoid rule", {
  g <- spot_grid(spots(0, 0, 1), c(-1, 0, 2), c(0, 1))
  g$z[] <- 1
  expect_equal(grid_integral(g), 3)
  g$z[] <- c(1, 2, 3, 1, 2, 3)
  # Along x the weights are 0.5, 1.5, 1; along y 0.5, 0.5.
  expect_equal(grid_integral(g), (0.5 + 3 + 3))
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
  expect_lt(allocated(quiet_print(g)), 0.05 * size)
  g$z[5, 7] <- NaN  # NaN amid finite values: one column is gone through
  expect_lt(allocated(quiet_print(g)), 0.05 * size)
  g$z[] <- NaN
  expect_lt(allocated(quiet_print(g)), 0.05 * size)
})

# What a plot drew: each graphics call in the display list, as its name
# and its arguments.
drawn <- function(expr, width = 7, height = 7) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(e)
    list(name = e[[2]][[1]]$name, args = e[[2]][-1]))
}
calls_named <- function(d, name) Filter(function(e) e$name == name, d)
key_labels <- function(d) {
  axes <- calls_named(d, "C_axis")
  axes[[length(axes)]]$args[[3]]
}

g <- spot_grid(spots(3, 1, 0.8, weight = 4), seq(0, 6, by = 1), seq(0, 2, by = 0.5))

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
      # heights in proportion to the breaks, over the 2.5 units of the image
      expect_equal(key[[4]] - key[[2]], c(1, 3, 1) / 5 * 2.5)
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
  field <- spot_grid(spots(c(2, 8), 5, 1.5, weight = c(1, 1e5)), 0:10, 0:10)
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
    list(list(col = character()), "`col` must hold at least one colour")
  )
  pdf(NULL)
  on.exit(dev.off())
  for (case in bad)
    expect_error(do.call(plot, c(list(g), case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
})

test_that("after plot() the caller's margins are back and points land on the image", {
  where <- function(mar) {
    pdf(NULL, width = 6, height = 5)
    on.exit(dev.off())
    par(mar = mar)
    plot(g)
    c(par("mar"), grconvertX(c(1, 5), "user", "ndc"),
      grconvertY(c(0.5, 2), "user", "ndc"))
  }
  # With margins already wide enough plot() changes nothing; with narrow
  # ones it widens them while it draws.
  narrow <- where(c(5.1, 4.1, 4.1, 2.1))
  wide <- where(c(5.1, 4.5, 4.1, 6))
  expect_identical(narrow[1:4], c(5.1, 4.1, 4.1, 2.1))
  expect_equal(narrow[-(1:4)], wide[-(1:4)])
})

test_that("plot() draws without error on odd fields", {
  pdf(NULL)
  on.exit(dev.off())
  flat <- spot_grid(spots(0, 0, 1, weight = 0), 1:5, 1:5)
  nan <- suppressWarnings(spot_grid(spots(0, 0, 0), 1:5, 1:5))
  uneven <- spot_grid(spots(2, 2, 1), c(1, 2, 4, 8), c(1, 3, 4))
  negative <- spot_grid(spots(c(2, 4), 2, 1, weight = c(-3, 1)), 1:5, 1:4)
  single <- spot_grid(spots(2, 2, 1), 1:5, 2)
  for (f in list(flat, nan, uneven, negative, single))
    for (scale in SCALES) expect_identical(plot(f, scale = scale), f)
  expect_output(print(nan), "25 non-finite")
  plot(g)
  expect_identical(plot(g, add = TRUE, col = "red"), g)
})
