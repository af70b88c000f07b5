# Fails unless an R CMD check log is free of ERRORs and WARNINGs and of
# NOTEs other than the one about routine registration: Dorvik's entry points
# are found by name on purpose.  Usage: Rscript scripts/check-log.R 00check.log
log <- readLines(commandArgs(trailingOnly = TRUE)[1])
starts <- grep("^\\* ", log)
ends <- c(starts[-1] - 1L, length(log))
bad <- character()
for (k in seq_along(starts)) {
  head <- log[starts[k]]
  if (!grepl("\\.\\.\\. *(NOTE|WARNING|ERROR)$", head)) next
  body <- log[starts[k]:ends[k]]
  registration <- grepl("checking compiled code ... NOTE", head, fixed = TRUE) &&
    any(grepl("R_registerRoutines", body, fixed = TRUE)) &&
    !any(grepl("Found '|Found \u2018", body))
  if (!registration) bad <- c(bad, body)
}
if (length(bad)) {
  cat("R CMD check gave unexpected findings:\n", paste(bad, collapse = "\n"),
      "\n", sep = "")
  quit(status = 1)
}
cat("R CMD check: no ERROR, no WARNING, only the routine-registration NOTE\n")
