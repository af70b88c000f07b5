# Progress of long native calls.  The native loop calls the function it is
# given with the fraction done, at most ten times a second; the bar is made
# on the first call and cli shows it once the call has run for
# getOption("cli.progress_show_after") seconds (2 by default).  The bar
# belongs to the frame of `env`, so it goes away when that call returns or
# is interrupted.  Off unless interactive, or as the option says.

progress_enabled <- function() {
  opt <- getOption("dorvik.progress", interactive())
  isTRUE(opt)
}

progress_reporter <- function(name, env) {
  if (!progress_enabled()) return(NULL)
  id <- NULL
  function(done) {
    if (is.null(id))
      id <<- cli::cli_progress_bar(name, total = 100, .envir = env)
    cli::cli_progress_update(set = floor(100 * done), id = id, .envir = env)
  }
}
