# cl = "future": the blocks of a round are futures, resolved wherever the
# session's future::plan() sends them (this process, background sessions,
# other hosts, or jobs of a scheduler through future.batchtools).  Each
# runs the same native call as a parallel worker would, on the same block
# and spots, so the result is the serial one.

uses_future <- function(workers) identical(workers, "future")

check_future <- function() {
  for (pkg in c("future", "future.apply"))
    if (!requireNamespace(pkg, quietly = TRUE))
      abort("`cl = \"future\"` needs the %s package.", pkg)
  invisible(TRUE)
}

# The workers of the plan, as a number of blocks per round; a plan
# without a bound (such as a scheduler's) gets as many as a cluster may.
future_workers <- function() {
  k <- future::nbrOfWorkers()
  if (!is.finite(k)) 4096L else max(1L, as.integer(min(k, 4096)))
}

round_on_future <- function(round, part, fun, args, token) {
  jobs <- lapply(round, function(b) list(index = b, part = part(b)))
  future.apply::future_lapply(jobs, run_block, token = token, fun = fun,
                              args = args, future.packages = "Dorvik",
                              future.scheduling = Inf)
}
