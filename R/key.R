# The colour key beside an image: a bar of the palette on the display
# scale, its ticks labelled in the field's units.  It takes a strip of its
# own right of the image's plot region, with coordinates of its own, and
# then puts back the image's region and user coordinates, so that what is
# added to the plot afterwards lands on the image.

KEY_GAP <- 0.8  # lines between the image and the bar
KEY_BAR <- 0.9  # lines across the bar
KEY_CEX <- 0.8

# The lines of right margin that the key needs: the gap, the bar, and its
# labels where axis() puts them, with half a line to spare.
key_lines <- function(sc) {
  labels <- tick_labels(key_ticks(sc), sc$scale)
  width <- max(graphics::strwidth(labels, units = "inches", cex = KEY_CEX))
  KEY_GAP + KEY_BAR + graphics::par("mgp")[2L] + width / line_inches() + 0.5
}

line_inches <- function() graphics::par("csi") * graphics::par("mex")

# A second key beside the first starts `offset` lines right of the image;
# `title` names what a key shows when there are two.
colour_key <- function(sc, col, offset = 0, title = NULL) {
  old <- graphics::par(c("plt", "usr", "xlog", "ylog"))
  line <- line_inches() / graphics::par("fin")[1L]
  x0 <- old$plt[2L] + (offset + KEY_GAP) * line
  x1 <- x0 + KEY_BAR * line
  if (x1 > 1) {
    warn("The colour key does not fit right of the image; widen the right margin with par(mar = ) or pass `key = FALSE`.")
    return(invisible())
  }
  on.exit({
    graphics::par(plt = old$plt)
    graphics::par(xlog = old$xlog, ylog = old$ylog)
    graphics::par(usr = old$usr)
  })
  graphics::par(plt = c(x0, x1, old$plt[3:4]), xlog = FALSE, ylog = FALSE)
  graphics::plot.window(c(0, 1), sc$flim, xaxs = "i", yaxs = "i")
  edges <- if (is.null(sc$fbreaks))
    seq(sc$flim[1L], sc$flim[2L], length.out = length(col) + 1L)
  else sc$fbreaks
  n <- length(edges)
  # Setting plt leaves the clipping region at the image: xpd lets the key
  # draw outside it.
  graphics::rect(0, edges[-n], 1, edges[-1L], col = col, border = NA,
                 xpd = NA)
  graphics::rect(0, sc$flim[1L], 1, sc$flim[2L], border = "grey30", xpd = NA)
  ticks <- key_ticks(sc)
  graphics::axis(4, at = sc$forward(ticks), labels = tick_labels(ticks, sc$scale),
                 las = 1, cex.axis = KEY_CEX, tcl = -0.3)
  if (!is.null(title))
    graphics::mtext(title, side = 3, line = 0.3, cex = 0.7)
  else if (sc$scale != "linear")
    graphics::mtext(paste(sc$scale, "scale"), side = 3, line = 0.3, cex = 0.7)
  invisible()
}
