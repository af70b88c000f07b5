s <- spots(x = c(0, 1.5), y = c(0, 0.5), fwhm_x = c(1, 2), weight = c(1, -2))
px <- c(0, 1, 2)
py <- c(-1, 0.5, 3)

test_that("columns named x and y are matched by name in a matrix too", {
  ref <- spot_sum(s, px, py)
  swapped <- list(
    matrix = cbind(y = py, x = px),
    matrix_extra = cbind(id = 1:3, y = py, x = px),
    data_frame = data.frame(y = py, x = px)
  )
  for (name in names(swapped))
    expect_identical(unname(spot_sum(s, swapped[[name]])), ref, label = name)
  # Without those names the columns are taken in order.
  expect_identical(spot_sum(s, cbind(a = px, b = py)), ref)
  expect_error(spot_sum(s, cbind(x = px, y = letters[1:3])),
               "`x` must be a numeric vector, not a character matrix")
  expect_error(spot_sum(s, cbind(id = 1:3, y = py, z = px)),
               "`x` must have two columns when `y` is NULL, not 3")
})

test_that("as_points() finds the names of the points", {
  m <- cbind(x = px, y = py)
  rownames(m) <- c("a", "b", "c")
  cases <- list(
    list(list(c(a = 0, b = 1, c = 2), py), c("a", "b", "c")),
    list(list(px, c(u = 0, v = 1, w = 2)), c("u", "v", "w")),
    list(list(c(a = 0, b = 1, c = 2), c(u = 0, v = 1, w = 2)), c("a", "b", "c")),
    list(list(m), c("a", "b", "c")),
    list(list(data.frame(x = px, y = py, row.names = c("p", "q", "r"))),
         c("p", "q", "r")),
    list(list(list(x = c(a = 0, b = 1, c = 2), y = py)), c("a", "b", "c")),
    # automatic row names of a data frame are no names
    list(list(data.frame(x = px, y = py)), NULL),
    list(list(data.frame(x = px, y = py)[2:3, ]), c("2", "3")),
    list(list(px, py), NULL),
    list(list(cbind(px, py)), NULL)
  )
  for (case in cases) {
    p <- do.call(as_points, case[[1]])
    expect_identical(p$names, case[[2]], label = deparse(case[[1]]))
    expect_identical(names(p), c("x", "y", "names"))
  }
})

test_that("spot_sum() keeps the names of the points", {
  m <- cbind(x = px, y = py)
  rownames(m) <- c("a", "b", "c")
  expect_named(spot_sum(s, m), c("a", "b", "c"))
  expect_named(spot_sum(s, c(a = 0, b = 1, c = 2), py), c("a", "b", "c"))
  expect_named(spot_sum(s, m, cl = 2), c("a", "b", "c"))
  expect_null(names(spot_sum(s, px, py)))
  expect_identical(unname(spot_sum(s, m)), spot_sum(s, px, py))
})

test_that("spot_add() keeps the attributes of `values`", {
  named <- c(a = 1, b = 2, c = 3)
  shaped <- matrix(1:3 + 0, 1, 3, dimnames = list("r", c("u", "v", "w")))
  tagged <- structure(c(1, 2, 3), units = "counts")
  pts <- c(p = 0, q = 1, r = 2)
  cases <- list(
    list(named, px), list(shaped, px), list(tagged, px),
    list(named, pts), list(shaped, pts), list(c(1, 2, 3), pts), list(tagged, pts)
  )
  for (case in cases) {
    values <- case[[1]]
    out <- spot_add(values, s, case[[2]], py)
    expect_identical(attributes(out),
                     attributes(values + spot_sum(s, case[[2]], py)),
                     label = deparse(values))
    expect_identical(as.vector(out), spot_add(as.vector(values), s, px, py))
  }
})

test_that("more than INT_MAX points or spots are refused before they are read", {
  # A compact sequence would be expanded, 24 GB of it, by reading it.
  long <- 1:3e9
  compact <- function(x) grepl("(compact)", capture.output(.Internal(inspect(x)))[1],
                               fixed = TRUE)
  expect_true(compact(long))
  cols <- list(0, 0, 1, 1, 1)
  call <- function(s, px, py)
    .Call("DVK_points_call", s, px, py, NULL, 0, NULL, PACKAGE = "Dorvik")
  expect_error(call(cols, long, long), "too many points")
  expect_error(call(rep(list(long), 5), 0, 0), "too many spots")
  expect_true(compact(long))
})
