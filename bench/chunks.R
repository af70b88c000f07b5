# Spots beyond memory, and workers that get only their spots.  Run after
# installing the package, from the repository root:
#
#   Rscript bench/chunks.R [--spots=1e8] [--grid=4096] [--chunk=1e6]
#                          [--memory-spots=1e7] [--loc-spots=2e5]
#                          [--loc-grid=2048] [--workers=8] [--dir=DIR]
#                          [--keep] [--reuse] [--no-workers]
#
# Part one: --spots localisations (FWHM 1 to 3 px, weight 1), written in
# chunks to an SQLite file through DBI and to a CSV file, so that making
# them stays bounded in memory too, are rendered onto a --grid square in
# the default fast mode from each file, a chunk of --chunk rows at a
# time.  Each render runs in a fresh R process, whose peak resident
# memory (VmHWM of /proc/self/status) is read at its end.  Beside them:
# the same spots rendered from memory chunk by chunk (made chunk by chunk
# and timed over spot_add() alone), the baseline for the time, and
# --memory-spots spots held whole in one table, whose memory is scaled to
# --spots (the table takes 40 bytes a spot).  The table in both files and
# in memory holds the same five double columns (REAL in SQLite), x, y,
# fwhm_x, fwhm_y and weight, and the query selects just those.
#
# Each render's memory is given twice: the peak of the R process (VmHWM)
# and the peak of the memory of it and any children together, sampled
# every 0.2 s as the sum of their proportional set sizes (a page that
# processes share counts once).  SQLite is read twice: through a
# connection as RSQLite opens it, and through one opened read-only
# without SQLite's mutex (SQLITE_OPEN_NOMUTEX).  dbFetch() alone, over
# the same query and chunks with nothing rendered, is timed beside them:
# the floor of the time from SQLite.  The chunk-by-chunk baseline runs
# first and last, and the ratios are to the mean of the two.  --reuse
# takes the files already in --dir (with --keep, from an earlier run) in
# place of making them again; the files do not depend on the package.
# --no-workers stops after part one.
#
# Part two: the localisation render of --loc-spots spots (FWHM 1.5 to 4
# px) on a --loc-grid square, exact = TRUE, tol = 0, serial, with
# cl = --workers forked workers and with cl = "future" under
# plan(multisession, workers = --workers), checked identical, with each
# worker's share of the spots.
#
# Child processes inherit the environment, so set R_LIBS before starting
# this script if the package is in a private library.
suppressPackageStartupMessages(library(Dorvik))

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1L]) else default
}
num <- function(name, default) as.numeric(opt(name, default))

cfg <- list(
  spots = num("spots", 1e8), grid = num("grid", 4096), chunk = num("chunk", 1e6),
  memory_spots = num("memory-spots", 1e7), loc_spots = num("loc-spots", 2e5),
  loc_grid = num("loc-grid", 2048), workers = as.integer(num("workers", 8)),
  dir = opt("dir", tempfile("dorvik-chunks-")), keep = "--keep" %in% args,
  reuse = "--reuse" %in% args, task = opt("task", "")
)

# Chunk i of the localisations: the same rows whatever reads them.
make_chunk <- function(i, rows, size) {
  set.seed(i)
  data.frame(x = runif(rows, 0, size), y = runif(rows, 0, size),
             fwhm_x = runif(rows, 1, 3), fwhm_y = runif(rows, 1, 3), weight = 1)
}
chunk_rows <- function(total, chunk) {
  n <- ceiling(total / chunk)
  c(rep(chunk, n - 1), total - chunk * (n - 1))
}

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
  kb / 1024
}

paths <- function(cfg) list(db = file.path(cfg$dir, "locs.sqlite"),
                            csv = file.path(cfg$dir, "locs.csv"))

# ---- Tasks, each run in a child process --------------------------------

tasks <- list(
  generate = function(cfg) {
    p <- paths(cfg)
    con <- DBI::dbConnect(RSQLite::SQLite(), p$db)
    on.exit(DBI::dbDisconnect(con))
    rows <- chunk_rows(cfg$spots, cfg$chunk)
    for (i in seq_along(rows)) {
      ch <- make_chunk(i, rows[i], cfg$grid)
      DBI::dbWriteTable(con, "locs", ch, append = i > 1, overwrite = i == 1)
      data.table::fwrite(ch, p$csv, append = i > 1)
    }
    list(sqlite_gb = file.size(p$db) / 2^30, csv_gb = file.size(p$csv) / 2^30)
  },
  memory_chunks = function(cfg) {
    axis <- seq_len(cfg$grid) - 1
    rows <- chunk_rows(cfg$spots, cfg$chunk)
    g <- spot_grid(spots(numeric(), numeric(), 1), axis, axis)
    seconds <- 0
    for (i in seq_along(rows)) {
      ch <- make_chunk(i, rows[i], cfg$grid)
      seconds <- seconds + system.time(g <- spot_add(g, ch))[["elapsed"]]
    }
    list(seconds = seconds, sum = sum(g$z))
  },
  in_memory = function(cfg) {
    axis <- seq_len(cfg$grid) - 1
    rows <- chunk_rows(cfg$memory_spots, cfg$chunk)
    s <- do.call(rbind, lapply(seq_along(rows), function(i)
      make_chunk(i, rows[i], cfg$grid)))
    seconds <- system.time(g <- spot_grid(s, axis, axis))[["elapsed"]]
    list(seconds = seconds, spots = nrow(s))
  },
  sqlite = function(cfg, flags = RSQLite::SQLITE_RWC) {
    axis <- seq_len(cfg$grid) - 1
    con <- DBI::dbConnect(RSQLite::SQLite(), paths(cfg)$db, flags = flags)
    on.exit(DBI::dbDisconnect(con))
    res <- DBI::dbSendQuery(con, "SELECT x, y, fwhm_x, fwhm_y, weight FROM locs")
    on.exit(DBI::dbClearResult(res), add = TRUE, after = FALSE)
    seconds <- system.time(g <- spot_grid(res, axis, axis, chunk = cfg$chunk))[["elapsed"]]
    list(seconds = seconds, spots = attr(g, "n_spots"), sum = sum(g$z))
  },
  # RSQLite opens a connection in SQLite's serialized mode, where every
  # value read takes the connection's mutex; R uses a connection from one
  # thread, so SQLITE_OPEN_NOMUTEX (0x8000) loses nothing, read-only.
  sqlite_nomutex = function(cfg)
    tasks$sqlite(cfg, flags = bitwOr(RSQLite::SQLITE_RO, 0x00008000L)),
  fetch_only = function(cfg, flags = RSQLite::SQLITE_RWC) {
    con <- DBI::dbConnect(RSQLite::SQLite(), paths(cfg)$db, flags = flags)
    on.exit(DBI::dbDisconnect(con))
    res <- DBI::dbSendQuery(con, "SELECT x, y, fwhm_x, fwhm_y, weight FROM locs")
    on.exit(DBI::dbClearResult(res), add = TRUE, after = FALSE)
    rows <- 0
    seconds <- system.time(repeat {
      ch <- DBI::dbFetch(res, n = cfg$chunk)
      if (nrow(ch) == 0L) break
      rows <- rows + nrow(ch)
    })[["elapsed"]]
    list(seconds = seconds, spots = rows)
  },
  fetch_only_nomutex = function(cfg)
    tasks$fetch_only(cfg, flags = bitwOr(RSQLite::SQLITE_RO, 0x00008000L)),
  csv = function(cfg) {
    axis <- seq_len(cfg$grid) - 1
    seconds <- system.time(
      g <- spot_grid(paths(cfg)$csv, axis, axis, chunk = cfg$chunk))[["elapsed"]]
    list(seconds = seconds, spots = attr(g, "n_spots"), sum = sum(g$z))
  }
)

if (nzchar(cfg$task)) {
  writeLines(as.character(Sys.getpid()), paste0(opt("out", ""), ".pid"))
  out <- tasks[[cfg$task]](cfg)
  out$peak_mb <- peak_mb()
  saveRDS(out, opt("out", ""))
  quit(save = "no")
}

# ---- The parent: runs the tasks, then the workers ----------------------

dir.create(cfg$dir, showWarnings = FALSE, recursive = TRUE)
if (!cfg$keep) on.exit(unlink(cfg$dir, recursive = TRUE), add = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])

# The memory of a process and its descendants, in MB: the sum of their
# proportional set sizes, in which a page that n of them share counts 1/n
# in each, so that pages a fork shares with its parent count once.
tree_rss_mb <- function(pid) {
  kb <- 0
  rollup <- file.path("/proc", pid, "smaps_rollup")
  if (file.exists(rollup)) {
    line <- grep("^Pss:", tryCatch(suppressWarnings(readLines(rollup)),
                                   error = function(e) ""),
                 value = TRUE)
    if (length(line)) kb <- as.numeric(gsub("[^0-9]", "", line))
  }
  kids <- file.path("/proc", pid, "task", pid, "children")
  ids <- if (file.exists(kids))
    tryCatch(scan(kids, quiet = TRUE), error = function(e) numeric()) else numeric()
  kb / 1024 + sum(vapply(ids, tree_rss_mb, 0))
}

load_1min <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

run_task <- function(task) {
  out <- tempfile(fileext = ".rds")
  flags <- c(sprintf("--%s=%s", c("spots", "grid", "chunk", "memory-spots", "dir"),
                     c(format(cfg$spots, scientific = FALSE), cfg$grid,
                       format(cfg$chunk, scientific = FALSE),
                       format(cfg$memory_spots, scientific = FALSE), cfg$dir)),
             paste0("--task=", task), paste0("--out=", out))
  load <- load_1min()
  done <- paste0(out, ".done")
  run <- paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
               paste(shQuote(flags), collapse = " "), "; echo $? >", shQuote(done))
  system2("sh", c("-c", shQuote(run)), wait = FALSE)
  tree <- 0
  pid_file <- paste0(out, ".pid")
  while (!file.exists(done)) {
    if (file.exists(pid_file)) {
      pid <- readLines(pid_file)
      if (length(pid)) tree <- max(tree, tree_rss_mb(pid))
    }
    Sys.sleep(0.2)
  }
  Sys.sleep(0.1)
  if (!identical(readLines(done), "0") || !file.exists(out))
    stop("the task ", task, " failed")
  r <- readRDS(out)
  r$tree_mb <- max(tree, r$peak_mb)
  r$load <- load
  r
}

cat(sprintf("Dorvik %s, R %s, %d cores (parallel::detectCores()), %s\n",
            packageVersion("Dorvik"), getRversion(), parallel::detectCores(),
            format(Sys.time(), "%Y-%m-%d %H:%M")))
cat(sprintf("%.0f spots on %.0f x %.0f, chunks of %.0f rows; grid %.0f MB\n",
            cfg$spots, cfg$grid, cfg$grid, cfg$chunk, 8 * cfg$grid^2 / 2^20))
grid_mb <- 8 * cfg$grid^2 / 2^20
p <- paths(cfg)
if (cfg$reuse && file.exists(p$db) && file.exists(p$csv)) {
  cat(sprintf("taken from %s: SQLite %.2f GB, CSV %.2f GB\n", cfg$dir,
              file.size(p$db) / 2^30, file.size(p$csv) / 2^30))
} else {
  gen <- run_task("generate")
  cat(sprintf("made: SQLite %.2f GB, CSV %.2f GB (peak %.0f MB while making them)\n",
              gen$sqlite_gb, gen$csv_gb, gen$peak_mb))
}
base <- run_task("memory_chunks")
db <- run_task("sqlite")
db_nomutex <- run_task("sqlite_nomutex")
csv <- run_task("csv")
fetch <- run_task("fetch_only")
fetch_nomutex <- run_task("fetch_only_nomutex")
runs <- list(base, NULL, db, db_nomutex, csv, fetch, fetch_nomutex)
labels <- c("memory, chunk by chunk (spot_add only)", "",
            "SQLite through DBI", "SQLite, read-only, no mutex", "CSV file",
            "dbFetch() alone", "dbFetch() alone, read-only, no mutex")
mem <- run_task("in_memory")
runs[[2]] <- mem
labels[2] <- sprintf("memory, one table of %.0f spots", mem$spots)
# The baseline once more at the end, and the ratios against the mean of
# the two, as the machine may be busier or quieter by then.
again <- run_task("memory_chunks")
runs <- c(runs, list(again))
labels <- c(labels, "memory, chunk by chunk, again")
base$seconds <- mean(c(base$seconds, again$seconds))
scaled <- mem$peak_mb + 40 * (cfg$spots - mem$spots) / 2^20
field <- function(name) vapply(runs, function(r) as.double(r[[name]]), 0)
rows <- data.frame(
  source = labels,
  seconds = field("seconds"),
  vs_chunks = field("seconds") / base$seconds,
  spots = vapply(runs, function(r) as.double(if (is.null(r$spots)) cfg$spots else r$spots), 0),
  peak_mb = field("peak_mb"),
  tree_mb = field("tree_mb"),
  over_grid_mb = field("tree_mb") - grid_mb,
  load = field("load")
)
rows$vs_chunks[2] <- NA
print(rows, digits = 3, row.names = FALSE)
cat(sprintf("vs_chunks: seconds over the mean of the two chunk-by-chunk runs, %.1f s\n",
            base$seconds))
cat("peak_mb: VmHWM of the R process; tree_mb: peak PSS of it and its children, sampled;\n",
    "load: the 1-minute load average as the run started\n", sep = "")
cat(sprintf("one table of %.0f spots, scaled from %.0f: %.0f MB\n",
            cfg$spots, mem$spots, scaled))
cat(sprintf("same sums: SQLite %s %s, CSV %s (to 1e-9: the CSV holds 15 digits)\n",
            isTRUE(all.equal(db$sum, base$sum, tolerance = 1e-12)),
            isTRUE(all.equal(db_nomutex$sum, base$sum, tolerance = 1e-12)),
            isTRUE(all.equal(csv$sum, base$sum, tolerance = 1e-9))))
cat(sprintf("bounds: peak within grid + 1 GB: SQLite %s %s, CSV %s; time within 1.5x: SQLite %s %s, CSV %s\n",
            db$tree_mb <= grid_mb + 1024, db_nomutex$tree_mb <= grid_mb + 1024,
            csv$tree_mb <= grid_mb + 1024, db$seconds <= 1.5 * base$seconds,
            db_nomutex$seconds <= 1.5 * base$seconds, csv$seconds <= 1.5 * base$seconds))

# ---- Workers ----------------------------------------------------------------

if ("--no-workers" %in% args) quit(save = "no")

k <- cfg$workers
n <- cfg$loc_spots
axis <- seq_len(cfg$loc_grid) - 1
set.seed(42)
s <- spots(runif(n, 0, cfg$loc_grid), runif(n, 0, cfg$loc_grid),
           runif(n, 1.5, 4), runif(n, 1.5, 4))
cat(sprintf("\nlocalisation render: %.0f spots on %.0f x %.0f, exact = TRUE, tol = 0, %d workers\n",
            n, cfg$loc_grid, cfg$loc_grid, k))
t_serial <- system.time(serial <- spot_grid(s, axis, axis, exact = TRUE, tol = 0))[["elapsed"]]
t_forks <- system.time(forks <- spot_grid(s, axis, axis, exact = TRUE, tol = 0,
                                          cl = k))[["elapsed"]]
shares <- Dorvik:::worker_shares(s, axis, axis, exact = TRUE, tol = 0, workers = k)
t_future <- NA
same_future <- NA
if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = k)
  # The sessions start and load the package before the clock does.
  invisible(spot_grid(spots(1, 1, 2), 0:47, 0:47, cl = "future"))
  t_future <- system.time(fut <- spot_grid(s, axis, axis, exact = TRUE, tol = 0,
                                           cl = "future"))[["elapsed"]]
  same_future <- identical(fut, serial)
  future::plan(old)
}
print(data.frame(run = c("serial", sprintf("cl = %d (forks)", k),
                         sprintf("cl = \"future\", multisession, %d", k)),
                 seconds = c(t_serial, t_forks, t_future),
                 speedup = t_serial / c(t_serial, t_forks, t_future),
                 identical = c(TRUE, identical(forks, serial), same_future)),
      digits = 3, row.names = FALSE)
cat(sprintf("spots per worker: %s (N / workers = %.0f; largest %.2f x that; blocks: %d)\n",
            paste(format(shares, big.mark = ","), collapse = ", "), n / k,
            max(shares) / (n / k), length(attr(shares, "blocks"))))
