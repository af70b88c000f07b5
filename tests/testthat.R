library(testthat)
library(Dorvik)

test_check("Dorvik")
