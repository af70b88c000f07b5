# Pictures made of several layers: a colour composite of three layers,
# and a layer of a property coloured by its local mean and lit by a
# density.  plot() and as.raster() colour a layered grid through them;
# each gives a length(x) by length(y) matrix of colours, [i, j] for the
# node (x[i], y[j]).

clamp01 <- function(v) pmin(pmax(v, 0), 1)

# Where the values of one layer fall between the limits of its display
# scale, 0 at the lower and 1 at the upper; NA where they are not finite.
scaled_layer <- function(z, scale, zlim, softening) {
  finite <- is.finite(z)
  sc <- display_scale(scale, z, finite, zlim, NULL, softening)
  v <- if (sc$empty) array(0, dim(z))
       else clamp01((sc$forward(z) - sc$flim[1L]) / diff(sc$flim))
  v[!finite] <- NA
  list(value = v, sc = sc)
}

# Each layer of a composite takes its own limits, so that a faint band
# shows beside a bright one: `zlim` is one pair for all three or a list of
# three, each a pair or NULL.
rgb_colours <- function(x, rgb, scale, zlim, softening, na.col) {
  nx <- length(x$x)
  ny <- length(x$y)
  if (is.function(rgb)) {
    if (!is_layered(x))
      abort("`rgb` colours a layered grid, but this grid has a single field.")
    colours <- rgb(x$z)
    if (!is.character(colours) || length(colours) != as.double(nx) * ny)
      abort("`rgb`, a function, must return one colour per node (%.0f), not %s.",
            as.double(nx) * ny,
            if (is.character(colours)) sprintf("%.0f", as.double(length(colours)))
            else describe(colours))
    return(matrix(colours, nx, ny))
  }
  k <- pick_layers(x, rgb, "rgb", 3L)
  if (is.list(zlim)) {
    if (length(zlim) != 3L)
      abort("`zlim` must be one pair of limits for all three layers of `rgb`, or a list of three, not a list of %d.",
            length(zlim))
  } else {
    zlim <- rep(list(zlim), 3L)
  }
  channels <- lapply(1:3, function(i)
    scaled_layer(x$z[, , k[i]], scale, zlim[[i]], softening)$value)
  missing <- is.na(channels[[1L]]) | is.na(channels[[2L]]) | is.na(channels[[3L]])
  for (i in 1:3) channels[[i]][missing] <- 0
  colours <- grDevices::rgb(channels[[1L]], channels[[2L]], channels[[3L]])
  colours[missing] <- na.col
  matrix(colours, nx, ny)
}

# The palette of a property, from low to high, with nearly even lightness
# so that brightness is left to the density.
PROPERTY_COLOURS <- function(n = 256) grDevices::rainbow(n, end = 0.8)

# The local mean of a property, property / density where the density is
# positive, picks the hue; the density on its display scale the
# brightness, from black up to the full colour.  Nodes without density
# have no mean: they are black, or grey on a scale whose lowest value is
# above zero.  Non-finite values take na.col.
property_colours <- function(x, property, density, scale, zlim, plim, col,
                             na.col, softening) {
  kp <- pick_layers(x, property, "property")
  kd <- pick_layers(x, density, "density")
  if (kp == kd)
    abort("`property` and `density` must be two different layers, not both \"%s\".",
          layer_names(x)[kp])
  if (length(col) == 0L) abort("`col` must hold at least one colour.")
  d <- x$z[, , kd]
  p <- x$z[, , kp]
  mean <- p / d
  mean[!(d > 0)] <- NA
  known <- is.finite(mean)
  if (is.null(plim)) {
    plim <- if (any(known)) range(mean[known]) else c(0, 1)
    if (plim[1L] == plim[2L]) plim <- plim + c(-1, 1) * max(1, abs(plim[1L]))
  } else if (!is_plain_numeric(plim) || length(plim) != 2L ||
             !all(is.finite(plim)) || plim[1L] >= plim[2L]) {
    abort("`plim` must be two finite increasing numbers, not %s.",
          if (is_plain_numeric(plim) && length(plim) == 2L)
            paste(format(plim), collapse = " and ")
          else describe(plim))
  }
  lit <- scaled_layer(d, scale, zlim, softening)
  b <- lit$value
  n <- length(col)
  hue <- pmin(pmax(ceiling((mean - plim[1L]) / diff(plim) * n), 1), n)
  base <- grDevices::col2rgb(col) / 255
  channel <- function(i) {
    v <- base[i, hue] * b
    v[!known] <- b[!known]
    v
  }
  bad <- is.na(b) | (d > 0 & !is.finite(p))
  bad[is.na(bad)] <- TRUE
  r <- channel(1L)
  g <- channel(2L)
  bl <- channel(3L)
  r[bad] <- g[bad] <- bl[bad] <- 0
  colours <- grDevices::rgb(r, g, bl)
  colours[bad] <- na.col
  list(colours = matrix(colours, length(x$x), length(x$y)),
       hue = list(scale = "linear", zlim = plim, flim = plim,
                  forward = function(v) v, fbreaks = NULL, softening = NULL,
                  empty = FALSE),
       brightness = lit$sc,
       names = layer_names(x)[c(kp, kd)])
}

BRIGHTNESS_COLOURS <- grDevices::grey(seq(0, 1, length.out = 256))

# Which picture of a grid the layer arguments ask for.
layer_view <- function(x, layer, rgb, property, density) {
  given <- c(layer = !is.null(layer), rgb = !is.null(rgb),
             property = !is.null(property) || !is.null(density))
  if (sum(given) > 1L)
    abort("Give one of `layer`, `rgb` and `property`, not %s.",
          paste0("`", names(given)[given], "`", collapse = " and "))
  if (!is.null(property) && is.null(density))
    abort("`property` needs `density`, the layer whose weights it is averaged over.")
  if (is.null(property) && !is.null(density))
    abort("`density` goes with `property`, the layer to colour by.")
  if (any(given)) return(names(given)[given])
  if (is_layered(x)) "panels" else "single"
}

# Rows and columns of panels for K images of width / height `ratio` that
# show them largest on the device, after the margins and a key, which
# shrink with the text as par(mfrow = ) shrinks it.
panel_layout <- function(K, ratio) {
  din <- grDevices::dev.size("in")
  mar <- graphics::par("mar")
  csi <- graphics::par("csi") / graphics::par("cex")
  best <- c(1L, K)
  size <- 0
  for (nc in seq_len(K)) {
    nr <- ceiling(K / nc)
    if (nr * nc - K >= nc) next  # a whole row left empty
    cex <- if (max(nr, nc) >= 3L) 0.66 else if (nr == 2L && nc == 2L) 0.83 else 1
    line <- csi * cex
    w <- din[1L] / nc - (mar[2L] + max(mar[4L], 5)) * line
    h <- din[2L] / nr - (mar[1L] + mar[3L]) * line
    s <- min(w / ratio, h)
    if (s > size * (1 + 1e-9)) {
      size <- s
      best <- c(nr, nc)
    }
  }
  as.integer(best)
}
