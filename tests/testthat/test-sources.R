# A spot table, its exact grid, and the same spots in chunks from each
# kind of source.
source_fixture <- function(n = 250, seed = 3) {
  set.seed(seed)
  spots(runif(n, -4, 30), runif(n, -4, 22), runif(n, 0.7, 4), runif(n, 0.7, 4),
        rnorm(n))
}
gx <- 0:25
gy <- 0:17

# Full precision, the columns in another order and one more, so that
# columns are matched by name and the values read back bit for bit.
write_spots_csv <- function(s, path) {
  d <- s[c("weight", "y", "x", "fwhm_y", "fwhm_x")]
  d$id <- seq_len(nrow(d))
  lines <- do.call(paste, c(lapply(d, function(v) sprintf("%.17g", v)), sep = ","))
  writeLines(c(paste(names(d), collapse = ","), lines), path)
}

chunk_function <- function(s, size) {
  from <- 1
  function() {
    if (from > nrow(s)) return(NULL)
    rows <- seq(from, min(from + size - 1, nrow(s)))
    from <<- from + size
    s[rows, ]
  }
}

test_that("a function, an SQLite result and a CSV file give the in-memory grid", {
  s <- source_fixture()
  one <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)
  same <- function(g, label) {
    expect_identical(g$z, one$z, label = label)
    expect_identical(attr(g, "n_spots"), attr(one, "n_spots"), label = label)
    expect_equal(attr(g, "total_weight"), attr(one, "total_weight"), label = label)
  }
  same(spot_grid(chunk_function(s, 40), gx, gy, exact = TRUE, tol = 0), "function")

  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  db <- withr_tempfile <- tempfile(fileext = ".sqlite")
  on.exit(unlink(db), add = TRUE)
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con), add = TRUE, after = FALSE)
  DBI::dbWriteTable(con, "locs", cbind(id = seq_len(nrow(s)), s))
  res <- DBI::dbSendQuery(con, "SELECT * FROM locs ORDER BY id")
  same(spot_grid(res, gx, gy, exact = TRUE, tol = 0, chunk = 60), "SQLite")
  # The result is the caller's, and stays valid for the caller to clear.
  expect_true(DBI::dbIsValid(res))
  DBI::dbClearResult(res)

  skip_if_not_installed("data.table")
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(csv), add = TRUE)
  write_spots_csv(s, csv)
  same(spot_grid(csv, gx, gy, exact = TRUE, tol = 0, chunk = 37), "CSV")
  # One chunk, and a file without a final newline.
  writeBin(head(readBin(csv, "raw", file.size(csv)), -1L), csv)
  same(spot_grid(csv, gx, gy, exact = TRUE, tol = 0), "CSV in one chunk")
})

test_that("chunked sources with workers give the serial bits", {
  s <- source_fixture()
  for (exact in c(TRUE, FALSE))
    expect_identical(
      spot_grid(chunk_function(s, 70), gx, gy, exact = exact, cl = 2),
      spot_grid(chunk_function(s, 70), gx, gy, exact = exact),
      label = paste("exact =", exact))
})

test_that("a bad chunk names its rows, and no grid is returned", {
  s <- source_fixture(30)
  chunks <- list(s[1:10, ], s[11:20, -5], s[21:30, ])
  k <- 0
  lacking <- function() if (k < 3) chunks[[k <<- k + 1]]
  g <- "untouched"
  expect_error(g <- spot_grid(lacking, gx, gy), "rows 11 to 20 of `spots`.*`weight`")
  expect_identical(g, "untouched")

  base <- spot_grid(s, gx, gy, exact = TRUE, tol = 0)
  k <- 0
  expect_error(spot_add(base, lacking), "rows 11 to 20 of `spots`")

  skip_if_not_installed("data.table")
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(csv), add = TRUE)
  write_spots_csv(s, csv)
  lines <- readLines(csv)
  lines[1 + 17] <- sub("^[^,]*", "oops", lines[1 + 17])
  writeLines(lines, csv)
  open_before <- nrow(showConnections())
  expect_error(spot_grid(csv, gx, gy, chunk = 8),
               "rows 17 to 2[0-9] of `spots`.*\"oops\" in column `weight`, row 17")
  expect_identical(nrow(showConnections()), open_before)

  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con), add = TRUE, after = FALSE)
  DBI::dbWriteTable(con, "locs", s)
  DBI::dbExecute(con, "UPDATE locs SET y = 'oops' WHERE rowid = 25")
  res <- DBI::dbSendQuery(con, "SELECT * FROM locs")
  expect_error(spot_grid(res, gx, gy, chunk = 10), "rows 21 to 30 of `spots`")
  DBI::dbClearResult(res)
})

test_that("degenerate spots across chunks are named by their rows in the source", {
  s <- source_fixture(30)
  s$weight[c(4, 23)] <- NA
  expect_warning(g <- spot_grid(chunk_function(s, 10), gx, gy),
                 "2 spots of `spots` are degenerate \\(rows 4, 23\\)")
})

test_that("sources and chunk sizes are checked", {
  cases <- list(
    list(quote(spot_grid(function() NULL, gx, gy, chunk = 0)), "`chunk`"),
    list(quote(spot_grid(function() NULL, gx, gy, chunk = 2.5)), "`chunk`"),
    list(quote(spot_grid(file.path(tempdir(), "no-such.csv"), gx, gy)), "no file"),
    list(quote(spot_grid(c("a.csv", "b.csv"), gx, gy)), "one path"),
    list(quote(spot_grid(function() 1:3, gx, gy)), "rows 1 to 3 of `spots`")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  empty <- spot_grid(function() NULL, gx, gy)
  expect_identical(empty$z, spot_grid(spots(numeric(), numeric(), 1), gx, gy)$z)
  expect_identical(attr(empty, "n_spots"), 0L)
})
