# Sources of spots in chunks, for spot tables too large for memory.  A
# source is a list of closures:
#   next_chunk()  the next chunk as a data frame or list with the spot
#                 columns, or NULL once the source is exhausted;
#   done()        the rows handed out so far;
#   total()       the rows in all, NA when the source cannot tell;
#   fraction()    the share of the source read, NA when it cannot tell;
#   close()       releases what the package opened for the source, and
#                 nothing else; calling it twice is harmless.
# Each kind holds at most one chunk (and, for a file, one block of text)
# at a time, so memory does not grow with the source.

is_chunk_source <- function(spots) {
  is.function(spots) || inherits(spots, "DBIResult") ||
    is.character(spots) && !is.object(spots)
}

as_chunk_source <- function(spots, chunk, arg = "spots") {
  check_chunk(chunk)
  chunk <- as.integer(chunk)
  if (is.function(spots)) return(function_source(spots))
  if (inherits(spots, "DBIResult")) return(dbi_source(spots, chunk, arg))
  if (is.character(spots)) return(csv_source(spots, chunk, arg))
  abort("`%s` must be a spot table, a function returning chunks, a DBI result or the path of a CSV file, not %s.",
        arg, describe(spots))
}

check_chunk <- function(chunk) {
  if (!is_plain_numeric(chunk) || length(chunk) != 1L || !is.finite(chunk) ||
      chunk < 1 || chunk != round(chunk) || chunk > MAX_COUNT)
    abort("`chunk` must be a positive whole number of rows, at most %d, not %s.",
          MAX_COUNT,
          if (is_plain_numeric(chunk) && length(chunk) == 1L) format(chunk)
          else describe(chunk))
  invisible(chunk)
}

# A function called with no arguments for each chunk; NULL ends it.  What
# it holds open is the caller's.
function_source <- function(fun) {
  rows <- 0
  list(
    next_chunk = function() {
      ch <- fun()
      if (!is.null(ch)) rows <<- rows + chunk_rows(ch)
      ch
    },
    done = function() rows,
    total = function() NA_real_,
    fraction = function() NA_real_,
    close = function() invisible()
  )
}

# A result set of any DBI backend, fetched `chunk` rows at a time.  The
# result belongs to whoever sent the query: DBI has the caller clear what
# it made, and the caller may have more to do with it (or its connection)
# after the grid.  So the result is left as it is, where an error or an
# interrupt left it, for the caller to clear with DBI::dbClearResult().
dbi_source <- function(res, chunk, arg) {
  if (!requireNamespace("DBI", quietly = TRUE))
    abort("`%s` is a DBI result, and reading it needs the DBI package.", arg)
  if (!DBI::dbIsValid(res))
    abort("`%s` is a DBI result that has been cleared.", arg)
  rows <- 0
  ended <- FALSE
  list(
    next_chunk = function() {
      if (ended) return(NULL)
      # A backend warns when it coerces a value it cannot give as the
      # column's type, and a spot built on that value would be wrong.
      ch <- withCallingHandlers(DBI::dbFetch(res, n = chunk), warning = function(w)
        abort("The chunk of rows %s to %s of `%s` could not be fetched as it stands: %s",
              format_count(rows + 1), format_count(rows + chunk), arg,
              conditionMessage(w)))
      ended <<- NROW(ch) == 0L || DBI::dbHasCompleted(res)
      if (NROW(ch) == 0L) return(NULL)
      rows <<- rows + NROW(ch)
      ch
    },
    done = function() rows,
    total = function() NA_real_,
    fraction = function() NA_real_,
    close = function() invisible()
  )
}

# A CSV file with a header line, parsed by data.table::fread().  fread()
# reads a file at once, and with skip = and nrows = each chunk would scan
# the file from its start again (quadratic in the file's size) and map it
# whole, which counts as resident memory.  So the file is read once,
# through one connection that the package opens and closes, in blocks of
# whole lines of about `chunk` rows, and fread() parses each block from
# memory.  Fields are numbers; a quoted field may not hold a line break.
csv_source <- function(path, chunk, arg) {
  if (length(path) != 1L || is.na(path) || !nzchar(path))
    abort("`%s` must be one path of a CSV file, not a character vector of length %d.",
          arg, length(path))
  if (!file.exists(path) || dir.exists(path))
    abort("`%s` must be the path of a CSV file, but there is no file \"%s\".",
          arg, path)
  if (!requireNamespace("data.table", quietly = TRUE))
    abort("`%s` is the path of a CSV file, and reading it needs the data.table package.",
          arg)
  size <- file.size(path)
  con <- file(path, open = "rb")
  open <- TRUE
  close_con <- function() {
    if (open) close(con)
    open <<- FALSE
    invisible()
  }
  # A source that fails to start leaves nothing open.
  started <- FALSE
  on.exit(if (!started) close_con())
  first <- readBin(con, "raw", n = min(2^20, max(size, 1)))
  header_end <- first_newline(first)
  while (is.na(header_end) && length(first) < size) {
    first <- c(first, readBin(con, "raw", n = 2^20))
    header_end <- first_newline(first)
  }
  if (length(first) == 0L)
    abort("`%s` names an empty file, \"%s\"; a CSV file needs a header line.",
          arg, path)
  if (is.na(header_end)) header_end <- length(first)
  header <- names(data.table::fread(
    text = paste0(rawToChar(first[seq_len(header_end)]), "\n"),
    header = TRUE, nrows = 0L, sep = ",", showProgress = FALSE))
  # Bytes per line, from what the first read holds beyond the header.
  rest <- length(first) - header_end
  lines <- if (rest > 0) sum(first[seq_len(rest) + header_end] == as.raw(10L)) else 0
  per_line <- if (lines > 0) rest / lines else 64
  rm(first)
  block <- min(2^30, max(256, ceiling(chunk * per_line)))
  read <- header_end
  seek(con, read)
  started <- TRUE
  rows <- 0
  at_end <- FALSE
  list(
    next_chunk = function() {
      repeat {
        if (at_end) return(NULL)
        buf <- readBin(con, "raw", n = block)
        n <- length(buf)
        if (n < block) at_end <<- TRUE
        if (n == 0L) return(NULL)
        cut <- if (at_end) n else last_newline(buf)
        # A line longer than the block: read it again with a longer one.
        if (is.na(cut)) {
          seek(con, read)
          block <<- 2 * block
          next
        }
        # The part line after the cut is read again with the next block;
        # here it becomes blank lines, which fread() passes over, so that
        # the block is not copied to drop it.
        if (cut < n) {
          buf[seq.int(cut + 1L, n)] <- as.raw(10L)
          seek(con, read + cut)
        }
        read <<- read + cut
        if (!any(buf[seq_len(min(n, 4096L))] > as.raw(32L)) &&
            !any(buf > as.raw(32L))) next
        if (buf[n] != as.raw(10L)) buf <- c(buf, as.raw(10L))
        ch <- tryCatch(
          data.table::fread(text = rawToChar(buf), header = FALSE,
                            col.names = header, sep = ",", showProgress = FALSE,
                            data.table = FALSE, na.strings = c("", "NA")),
          error = function(e)
            abort("The rows after row %s of `%s` could not be read as CSV: %s",
                  format_count(rows), arg, conditionMessage(e)),
          warning = function(w)
            abort("The rows after row %s of `%s` could not be read as CSV: %s",
                  format_count(rows), arg, conditionMessage(w)))
        rows <<- rows + nrow(ch)
        return(ch)
      }
    },
    done = function() rows,
    total = function() NA_real_,
    fraction = function() if (size > 0) min(1, read / size) else 1,
    close = close_con
  )
}

first_newline <- function(r) {
  i <- which(r == as.raw(10L))
  if (length(i)) i[1L] else NA_integer_
}

# The last newline in a block of bytes, looked for from its end, so that
# a block of many lines is not compared byte by byte.
last_newline <- function(r) {
  n <- length(r)
  step <- 4096
  hi <- n
  while (hi > 0) {
    lo <- max(1, hi - step + 1)
    i <- which(r[lo:hi] == as.raw(10L))
    if (length(i)) return(lo - 1 + i[length(i)])
    hi <- lo - 1
    step <- 2 * step
  }
  NA_integer_
}

chunk_rows <- function(ch) {
  if (is.data.frame(ch)) nrow(ch)
  else if (is.list(ch) && length(ch)) max(lengths(ch))
  else length(ch)
}

# The spot columns of a chunk whose first row is row `from` of the
# source: as as_spot_columns() would have them, or an error that names
# the chunk's rows, and for a value that is not a number, its row.
chunk_columns <- function(ch, from, arg = "spots") {
  n <- chunk_rows(ch)
  where <- sprintf("rows %s to %s of `%s`", format_count(from),
                   format_count(from + n - 1), arg)
  if (is.list(ch) && (!is.object(ch) || is.data.frame(ch))) {
    for (name in intersect(SPOT_COLUMNS, names(ch))) {
      v <- ch[[name]]
      if (is.character(v) || is.factor(v)) {
        v <- as.character(v)
        num <- suppressWarnings(as.numeric(v))
        bad <- which(is.na(num) & !is.na(v))
        if (length(bad))
          abort("The chunk of %s holds a value that is not a number: \"%s\" in column `%s`, row %s.",
                where, v[bad[1L]], name, format_count(from + bad[1L] - 1))
      }
    }
  }
  tryCatch(as_spot_columns(ch, "spots"),
           error = function(e)
             abort("The chunk of %s is not a spot table: %s", where,
                   conditionMessage(e)))
}

format_count <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
