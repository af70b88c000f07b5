# Direct .C calls, and the same double operations in R's own arithmetic.

FWHM_PER_SIGMA <- 2.3548200450309493
TWO_PI <- 6.283185307179586

pbr <- function(s, px, py, result = numeric(length(px)),
                n_spots = length(s$x), n_points = length(px)) {
  .C("DVK_PBR", as.integer(n_spots), as.double(s$x), as.double(s$y),
     as.double(s$fwhm_x), as.double(s$fwhm_y), as.double(s$weight),
     as.integer(n_points), as.double(px), as.double(py),
     result = as.double(result), NAOK = TRUE, PACKAGE = "Dorvik")$result
}

add_spot <- function(s, px, py, result, n_points = length(px)) {
  .C("DVK_add_spot", as.integer(n_points), as.double(px), as.double(py),
     as.double(s$x), as.double(s$y), as.double(s$fwhm_x),
     as.double(s$fwhm_y), as.double(s$weight), result = as.double(result),
     NAOK = TRUE, PACKAGE = "Dorvik")$result
}

ref_add_spot <- function(s, px, py, result) {
  sigma_x <- s$fwhm_x / FWHM_PER_SIGMA
  sigma_y <- s$fwhm_y / FWHM_PER_SIGMA
  var_x <- sigma_x * sigma_x
  var_y <- sigma_y * sigma_y
  norm <- s$weight / ((sigma_x * TWO_PI) * sigma_y)
  dx <- px - s$x
  dy <- py - s$y
  q <- dx * dx / var_x + dy * dy / var_y
  t <- exp(-0.5 * q)
  t * norm + result
}

ref_pbr <- function(s, px, py) {
  result <- rep(0, length(px))
  for (j in seq_along(s$x))
    result <- ref_add_spot(lapply(s, `[`, j), px, py, result)
  result
}

spot <- function(x = 0, y = 0, fwhm_x = 1, fwhm_y = fwhm_x, weight = 1)
  list(x = x, y = y, fwhm_x = fwhm_x, fwhm_y = fwhm_y, weight = weight)

# Same doubles, bit for bit (signed zeros included); any NaN matches any
# NaN, since NaN payloads are not part of the contract.
expect_bitwise <- function(actual, expected) {
  label <- paste(deparse(substitute(actual)), collapse = "")
  expect_identical(length(actual), length(expected), label = label)
  nan <- is.na(expected)
  expect_identical(is.na(actual), nan, label = paste("NaN positions of", label))
  keep <- !nan & !is.na(actual)
  bits <- function(v) matrix(writeBin(v, raw(), endian = "little"), nrow = 8)
  same <- colSums(bits(actual[keep]) != bits(expected[keep])) == 0
  bad <- which(keep)[!same]
  expect(length(bad) == 0,
         sprintf("%s differs in the bits at %d value(s), first at [%d]: %.17g vs %.17g",
                 label, length(bad), bad[1], actual[bad[1]], expected[bad[1]]))
  invisible(actual)
}

# The order in which spot_grid() takes the direct spots of the fast mode:
# by cells of 32 by 32 nodes, rows of cells along y, then along x, and in
# index order within a cell.  The .C entries take the spots as given.
cache_order <- function(s, gx, gy) {
  cell <- function(v, g) {
    width <- if (length(g) > 1L) 32 * (g[length(g)] - g[1L]) / (length(g) - 1L) else 1
    pmin(pmax(floor((v - g[1L]) / width), 0), length(g) %/% 32L)
  }
  s[order(cell(s$y, gy), cell(s$x, gx)), ]
}
