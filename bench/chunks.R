# Spots beyond memory, and workers that get only their spots.  Run after
# installing the package, from the repository root:
#
#   Rscript bench/chunks.R [--spots=1e8] [--grid=4096] [--chunk=1e6]
#                          [--memory-spots=1e7] [--loc-spots=2e5]
#                          [--loc-grid=2048] [--workers=8] [--dir=DIR]
#                          [--keep]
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
# --spots (the table takes 40 bytes a spot).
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
  task = opt("task", "")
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
  sqlite = function(cfg) {
    axis <- seq_len(cfg$grid) - 1
    con <- DBI::dbConnect(RSQLite::SQLite(), paths(cfg)$db)
    on.exit(DBI::dbDisconnect(con))
    res <- DBI::dbSendQuery(con, "SELECT x, y, fwhm_x, fwhm_y, weight FROM locs")
    on.exit(DBI::dbClearResult(res), add = TRUE, after = FALSE)
    seconds <- system.time(g <- spot_grid(res, axis, axis, chunk = cfg$chunk))[["elapsed"]]
    list(seconds = seconds, spots = attr(g, "n_spots"), sum = sum(g$z))
  },
  csv = function(cfg) {
    axis <- seq_len(cfg$grid) - 1
    seconds <- system.time(
      g <- spot_grid(paths(cfg)$csv, axis, axis, chunk = cfg$chunk))[["elapsed"]]
    list(seconds = seconds, spots = attr(g, "n_spots"), sum = sum(g$z))
  }
)

if (nzchar(cfg$task)) {
  out <- tasks[[cfg$task]](cfg)
  out$peak_mb <- peak_mb()
  saveRDS(out, opt("out", ""))
  quit(save = "no")
}

# ---- The parent: runs the tasks, then the workers ----------------------

dir.create(cfg$dir, showWarnings = FALSE, recursive = TRUE)
if (!cfg$keep) on.exit(unlink(cfg$dir, recursive = TRUE), add = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])

run_task <- function(task) {
  out <- tempfile(fileext = ".rds")
  flags <- c(sprintf("--%s=%s", c("spots", "grid", "chunk", "memory-spots", "dir"),
                     c(format(cfg$spots, scientific = FALSE), cfg$grid,
                       format(cfg$chunk, scientific = FALSE),
                       format(cfg$memory_spots, scientific = FALSE), cfg$dir)),
             paste0("--task=", task), paste0("--out=", out))
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(flags)))
  if (status != 0) stop("the task ", task, " failed")
  readRDS(out)
}

cat(sprintf("Dorvik %s, R %s, %d cores (parallel::detectCores()), %s\n",
            packageVersion("Dorvik"), getRversion(), parallel::detectCores(),
            format(Sys.time(), "%Y-%m-%d %H:%M")))
cat(sprintf("%.0f spots on %.0f x %.0f, chunks of %.0f rows; grid %.0f MB\n",
            cfg$spots, cfg$grid, cfg$grid, cfg$chunk, 8 * cfg$grid^2 / 2^20))
grid_mb <- 8 * cfg$grid^2 / 2^20
gen <- run_task("generate")
cat(sprintf("made: SQLite %.2f GB, CSV %.2f GB (peak %.0f MB while making them)\n",
            gen$sqlite_gb, gen$csv_gb, gen$peak_mb))
base <- run_task("memory_chunks")
mem <- run_task("in_memory")
db <- run_task("sqlite")
csv <- run_task("csv")
scaled <- mem$peak_mb + 40 * (cfg$spots - mem$spots) / 2^20
rows <- data.frame(
  source = c("memory, chunk by chunk (spot_add only)",
             sprintf("memory, one table of %.0f spots", mem$spots),
             "SQLite through DBI", "CSV file"),
  seconds = c(base$seconds, mem$seconds, db$seconds, csv$seconds),
  vs_chunks = c(1, NA, db$seconds / base$seconds, csv$seconds / base$seconds),
  peak_mb = c(base$peak_mb, mem$peak_mb, db$peak_mb, csv$peak_mb),
  over_grid_mb = c(base$peak_mb, mem$peak_mb, db$peak_mb, csv$peak_mb) - grid_mb
)
print(rows, digits = 3, row.names = FALSE)
cat(sprintf("one table of %.0f spots, scaled from %.0f: %.0f MB\n",
            cfg$spots, mem$spots, scaled))
cat(sprintf("same sums: SQLite %s, CSV %s (to 1e-9: the CSV holds 15 digits)\n",
            isTRUE(all.equal(db$sum, base$sum, tolerance = 1e-12)),
            isTRUE(all.equal(csv$sum, base$sum, tolerance = 1e-9))))
cat(sprintf("bounds: peak within grid + 1 GB: SQLite %s, CSV %s; time within 1.5x: SQLite %s, CSV %s\n",
            db$peak_mb <= grid_mb + 1024, csv$peak_mb <= grid_mb + 1024,
            db$seconds <= 1.5 * base$seconds, csv$seconds <= 1.5 * base$seconds))

# ---- Workers ----------------------------------------------------------------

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
