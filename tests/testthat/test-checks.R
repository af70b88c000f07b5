test_that("describe() names what it was given, with the right article", {
  cases <- list(
    list(1L, "an integer vector"), list(1, "a double vector"),
    list("a", "a character vector"), list(TRUE, "a logical vector"),
    list(matrix(1L), "an integer matrix"), list(matrix(1), "a double matrix"),
    list(NULL, "NULL"), list(factor("a"), "a factor"),
    list(data.frame(), "a data frame"), list(list(), "a list"),
    list(new.env(), "an environment"), list(sum, "a function"),
    list(quote(x), "an object of type symbol")
  )
  for (case in cases)
    expect_identical(describe(case[[1]]), case[[2]])
  expect_error(spot_sum(1:5, 0, 0), "not an integer vector")
})
