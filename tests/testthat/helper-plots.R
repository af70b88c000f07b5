# What a plot drew: each graphics call in the display list, as its name
# and its arguments.
drawn <- function(expr, width = 7, height = 7) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(e)
    list(name = e[[2]][[1]]$name, args = e[[2]][-1]))
}
calls_named <- function(d, name) Filter(function(e) e$name == name, d)
