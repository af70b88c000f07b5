test_that("both entry points are found by their plain names", {
  for (name in c("DVK_add_spot", "DVK_PBR")) {
    expect_true(is.loaded(name, PACKAGE = "Dorvik"), label = name)
    expect_s3_class(getNativeSymbolInfo(name, "Dorvik"), "NativeSymbolInfo")
  }
})

test_that("no routines are registered with R", {
  reg <- getDLLRegisteredRoutines("Dorvik")
  expect_identical(sum(lengths(reg)), 0L)
})

test_that("the shared object exports the names with C linkage", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  so <- getLoadedDLLs()[["Dorvik"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  syms <- sub("^.* ", "", out[grepl(" T ", out)])
  expect_true(all(c("DVK_add_spot", "DVK_PBR") %in% syms))
  expect_false(any(grepl("^_Z.*DVK_", syms)))
})
