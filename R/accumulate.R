# Grids that take their spots in chunks.  Each chunk's spots are added
# onto the grid so far by the native grid call, started from those values
# in place of +0.  In the exact mode every node adds each spot's term in
# spot order whatever came before, so chunk after chunk gives the bits of
# one call over all of them.  The fast and integrated modes first add the
# spots that take the tiles and then the rest, within each call, so there
# chunks change the order of the sums, and the result stays within the
# bound of those modes.

# The blocks of columns, c(from, to) 0-based and half open, for k
# workers: whole tiles in the fast mode, as the serial grid sums them.
# Each block spans at least `least` columns.
grid_blocks <- function(nx, ny, mode, k, least = 1) {
  unit <- if (mode == "fast") TILE_COLUMNS else 1L
  units <- ceiling(ny / unit)
  k <- min(k, units)
  if (k <= 1L) return(list(c(0L, ny)))
  lapply(split_blocks(units, k, least = max(1L, ceiling(least / unit)),
                      unit_bytes = 8 * nx * unit), function(j)
    c((j[1L] - 1L) * unit, min(j[length(j)] * unit, ny)))
}

# The spot columns s added onto z, a length(x) by length(y) double matrix,
# or onto +0 when z is NULL.  With workers, each block of columns goes
# with its own spots and its own values, and comes back summed exactly as
# the whole grid sums it.
grid_add <- function(z, s, x, y, mode, tol, workers, progress = NULL) {
  ny <- length(y)
  cols <- grid_blocks(length(x), ny, mode, n_workers(workers),
                      2 * window_columns(s, y, mode, tol))
  if (length(cols) <= 1L)
    return(native_grid(s, x, y, c(0L, ny), mode, tol, progress, values = z))
  rows <- spot_blocks(s, x, y, cols, mode, tol)
  span <- function(b) seq.int(cols[[b]][1L] + 1L, cols[[b]][2L])
  layers <- n_layers(s)
  if (layers == 0L) {
    out <- if (is.null(z)) matrix(0, length(x), ny) else z
    values <- function(b) if (!is.null(z)) z[, span(b)]
    keep <- function(b, value) out[, span(b)] <<- value
    size <- function(b) c(length(x), diff(cols[[b]]))
  } else {
    out <- if (is.null(z)) array(0, c(length(x), ny, layers)) else z
    values <- function(b) if (!is.null(z)) z[, span(b), , drop = FALSE]
    keep <- function(b, value) out[, span(b), ] <<- value
    size <- function(b) c(length(x), diff(cols[[b]]), layers)
  }
  over_blocks(length(cols), workers,
              part = function(b)
                list(cols = cols[[b]], s = spot_rows(s, rows[[b]]), values = values(b)),
              fun = grid_block_onto, args = list(x, y, mode, tol),
              size = size, keep = keep, progress = progress)
  out
}

# Rows i of the spot columns; a matrix of weights keeps its layers.
spot_rows <- function(s, i)
  lapply(s, function(v) if (is.matrix(v)) v[i, , drop = FALSE] else v[i])

# One block on a worker.
grid_block_onto <- function(part, x, y, mode, tol)
  native_grid(part$s, x, y, part$cols, mode, tol, values = part$values)

# Every chunk of the source `src` added onto z (or +0), one chunk in
# memory at a time.  Returns the grid values, the spots and their summed
# weight.  A chunk that fails stops the whole: the values so far are
# dropped, not returned.
grid_from_source <- function(src, x, y, mode, tol, workers, z = NULL,
                             arg = "spots") {
  progress <- chunk_progress("Rendering spots", src)
  n <- 0
  weight <- 0
  odd <- degenerate_tally()
  repeat {
    ch <- src$next_chunk()
    if (is.null(ch)) break
    s <- chunk_columns(ch, n + 1, arg)
    rm(ch)
    m <- length(s$x)
    if (m == 0L) next
    odd$add(s, n)
    z <- grid_add(z, s, x, y, mode, tol, workers)
    n <- n + m
    weight <- weight + sum(s$weight)
    rm(s)
    if (!is.null(progress)) progress(n, src$fraction())
  }
  odd$warn(arg)
  if (is.null(z))
    z <- native_grid(as_spot_columns(spots(numeric(), numeric(), 1)), x, y,
                     c(0L, length(y)), mode, tol)
  list(z = z, n_spots = spot_count(n), total_weight = weight)
}

# A count of spots as spot_grid() records it: an integer, as length()
# gives it, while it fits in one.
spot_count <- function(n) if (n <= MAX_COUNT) as.integer(n) else as.double(n)

# The degenerate spots of all chunks, in one warning at the end that
# names their rows in the whole source, with the message of the first
# chunk that had any.
degenerate_tally <- function() {
  count <- 0
  first_rows <- numeric()
  message <- NULL
  list(
    add = function(s, before) {
      msg <- NULL
      rows <- withCallingHandlers(warn_degenerate(s), warning = function(w) {
        msg <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      })
      if (length(rows) == 0L) return(invisible())
      if (is.null(message))
        message <<- sprintf("in the chunk of rows %s to %s, %s",
                            format_count(before + 1),
                            format_count(before + length(s$x)), msg)
      count <<- count + length(rows)
      if (length(first_rows) < 6L)
        first_rows <<- utils::head(c(first_rows, before + rows), 6L)
      invisible()
    },
    warn = function(arg) {
      if (count == 0) return(invisible())
      shown <- format_count(first_rows[seq_len(min(5L, length(first_rows)))])
      warn("%s of `%s` %s degenerate (%s); %s",
           if (count == 1) "1 spot" else paste(format_count(count), "spots"),
           arg, if (count == 1) "is" else "are",
           paste0(if (count == 1) "row " else "rows ",
                  paste(shown, collapse = ", "), if (count > 5) ", ..."),
           message)
    }
  )
}

# A bar for the chunks of a source: the share read where the source knows
# it, and the rows done so far.
chunk_progress <- function(name, src, env = parent.frame()) {
  if (!progress_enabled()) return(NULL)
  id <- NULL
  function(rows, fraction) {
    known <- !is.na(fraction)
    status <- paste(format_count(rows), "rows")
    if (is.null(id))
      id <<- cli::cli_progress_bar(
        name, total = if (known) 100 else NA, status = status,
        format = if (known) "{cli::pb_name} {cli::pb_bar} {cli::pb_percent} | {cli::pb_status}"
                 else "{cli::pb_spin} {cli::pb_name} | {cli::pb_status}",
        .envir = env)
    if (known) cli::cli_progress_update(set = floor(100 * fraction), status = status,
                                        id = id, .envir = env)
    else cli::cli_progress_update(status = status, id = id, .envir = env)
  }
}

# spot_add() onto a grid: the grid's axes and mode, the spots of a table
# or a source, and the grid's attributes brought up to date.
add_onto_grid <- function(g, spots, x, y, cl, tol, chunk, given) {
  check_spot_grid(g)
  if (given[["x"]] && !identical(as.double(x), g$x))
    abort("`x` must be left out when `values` is a grid: the spots are added on the grid's own axes, which `x` does not match.")
  if (given[["y"]] && !is.null(y) && !identical(as.double(y), g$y))
    abort("`y` must be left out when `values` is a grid: the spots are added on the grid's own axes, which `y` does not match.")
  if (given[["tol"]]) {
    check_tol(tol)
    if (!identical(as.double(tol), as.double(attr(g, "tol"))))
      abort("`tol` is %s, but the grid in `values` was made with tol = %s; spots are added in the grid's own mode, so leave `tol` out.",
            format(tol), format(attr(g, "tol")))
  }
  workers <- as_workers(cl)
  mode <- if (isTRUE(attr(g, "integrate"))) "integrate"
          else if (isTRUE(attr(g, "exact"))) "exact" else "fast"
  tol <- as.double(attr(g, "tol"))
  if (is_chunk_source(spots)) {
    src <- as_chunk_source(spots, chunk)
    on.exit(src$close())
    r <- grid_from_source(src, g$x, g$y, mode, tol, workers, g$z)
  } else {
    s <- as_spot_columns(spots)
    warn_degenerate(s)
    progress <- if (n_workers(workers) <= 1L) progress_reporter("Adding spots", environment())
    r <- list(z = grid_add(g$z, s, g$x, g$y, mode, tol, workers, progress),
              n_spots = length(s$x), total_weight = sum(s$weight))
  }
  g$z <- r$z
  attr(g, "n_spots") <- spot_count(as.double(attr(g, "n_spots")) + r$n_spots)
  attr(g, "total_weight") <- attr(g, "total_weight") + r$total_weight
  g
}

check_spot_grid <- function(g, arg = "values") {
  if (is.list(g) && length(dim(g$z)) == 3L)
    abort("`%s` is a grid of several layers; spot_add() adds spots onto a grid of one.",
          arg)
  ok <- is.list(g) && is.double(g$x) && is.double(g$y) && is.double(g$z) &&
    identical(dim(g$z), c(length(g$x), length(g$y)))
  if (!ok)
    abort("`%s` is a spot_grid whose `z` is not a double matrix of length(x) by length(y) values.",
          arg)
  mode_ok <- is.logical(attr(g, "exact")) && is.logical(attr(g, "integrate")) &&
    is_plain_numeric(attr(g, "tol")) && length(attr(g, "tol")) == 1L &&
    is.numeric(attr(g, "n_spots")) && is.numeric(attr(g, "total_weight"))
  if (!mode_ok)
    abort("`%s` is a spot_grid without the attributes exact, tol, integrate, n_spots and total_weight of one made by spot_grid().",
          arg)
  invisible(g)
}
