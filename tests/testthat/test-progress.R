set.seed(2)
busy <- spots(runif(3000, 0, 256), runif(3000, 0, 256), runif(3000, 2, 6))

progress_output <- function(expr, ...) {
  withr_opts <- options(cli.progress_show_after = 0, ...)
  on.exit(options(withr_opts))
  capture.output(value <- expr, type = "message")
}

test_that("long calls report progress when asked, and only then", {
  shown <- progress_output(g <- spot_grid(busy, 0:255, 0:255), dorvik.progress = TRUE)
  expect_true(any(grepl("Rendering spots", shown)))
  expect_identical(g, spot_grid(busy, 0:255, 0:255))
  shown <- progress_output(spot_sum(busy, runif(3e4, 0, 256), runif(3e4, 0, 256)),
                           dorvik.progress = TRUE)
  expect_true(any(grepl("Summing spots", shown)))
  # Off by the option, and by default outside interactive sessions.
  expect_length(progress_output(spot_grid(busy, 0:255, 0:255), dorvik.progress = FALSE), 0)
  expect_length(progress_output(spot_grid(busy, 0:255, 0:255), dorvik.progress = NULL), 0)
})
