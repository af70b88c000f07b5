test_that("print() gives a short summary, never the matrix", {
  g <- spot_grid(spots(10, 10, 2, 3, weight = 5), 0:20, seq(0, 20, by = 0.5))
  out <- capture.output(res <- print(g))
  expect_identical(res, g)
  expect_lte(length(out), 6L)
  expect_match(out[1], "21 x 41 nodes from 1 spots, exact mode", fixed = TRUE)
  expect_match(out, "step 0.5", fixed = TRUE, all = FALSE)
  expect_match(out, "integral over the grid (trapezoid rule): 5, total spot weight 5",
               fixed = TRUE, all = FALSE)
})

test_that("the printed integral is the trapezoid rule", {
  g <- spot_grid(spots(0, 0, 1), c(-1, 0, 2), c(0, 1))
  g$z[] <- 1
  expect_equal(grid_integral(g), 3)
  g$z[] <- c(1, 2, 3, 1, 2, 3)
  # Along x the weights are 0.5, 1.5, 1; along y 0.5, 0.5.
  expect_equal(grid_integral(g), (0.5 + 3 + 3))
})

test_that("plot() draws without error on odd fields", {
  pdf(NULL)
  on.exit(dev.off())
  flat <- spot_grid(spots(0, 0, 1, weight = 0), 1:5, 1:5)
  nan <- spot_grid(spots(0, 0, 0), 1:5, 1:5)
  uneven <- spot_grid(spots(2, 2, 1), c(1, 2, 4, 8), c(1, 3, 4))
  for (g in list(flat, nan, uneven)) expect_identical(plot(g), g)
  expect_output(print(nan), "25 non-finite")
})
