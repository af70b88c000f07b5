.onUnload <- function(libpath) library.dynam.unload("Dorvik", libpath)
