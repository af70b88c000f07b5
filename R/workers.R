# Worker processes.  The work is split into contiguous blocks, evaluated
# by the same native code as the serial call, so the joined answer is
# identical to the serial one.  Blocks go out one round of one block per
# worker at a time: the parent then holds the result and one round of
# blocks, not every block and their join, and a progress bar advances
# between rounds.

as_workers <- function(cl) {
  if (is.null(cl) || inherits(cl, "cluster")) return(cl)
  if (identical(cl, "future")) {
    check_future()
    return(cl)
  }
  if (is_plain_numeric(cl) && length(cl) == 1L && is.finite(cl) &&
      cl >= 1 && cl == round(cl) && cl <= 4096)
    return(as.integer(cl))
  abort(paste("`cl` must be NULL, a positive whole number of worker",
              "processes, a cluster from the parallel package, or \"future\",",
              "not %s."),
        if (is_plain_numeric(cl) && length(cl) == 1L) format(cl)
        else describe(cl))
}

n_workers <- function(workers) {
  if (is.null(workers)) 1L
  else if (uses_future(workers)) future_workers()
  else if (is.integer(workers)) workers
  else length(workers)
}

# Rounds of one block per worker.  Four rounds give a progress bar its
# steps; more are made when a round would exceed BLOCK_BYTES per worker,
# as the parent holds a few copies of a round's results (mclapply's
# buffers, the values, the list) beside the joined result.  A block keeps
# at least `least` units of `unit_bytes` each, and a round costs only one
# dispatch per worker.
split_blocks <- function(n, k, least = 1L, unit_bytes = 0) {
  rounds <- max(4, ceiling(n * unit_bytes / (k * BLOCK_BYTES)))
  rounds <- max(1, min(rounds, n %/% (k * least)))
  parallel::splitIndices(n, min(n, k * rounds))
}

BLOCK_BYTES <- 2^24

# Evaluates fun(part(b), ...) with the arguments `args` for each block b
# in seq_len(n_blocks), on k = min(workers, n_blocks) workers, and hands
# each value to keep(b, value) once it is known to be the value of block b
# of this call, of the length (or dimensions) size(b).
over_blocks <- function(n_blocks, workers, part, fun, args, size, keep,
                        progress = NULL) {
  k <- min(n_workers(workers), n_blocks)
  token <- call_token()
  if (is.integer(workers) && .Platform$OS.type != "unix") {
    workers <- parallel::makeCluster(k)
    on.exit(parallel::stopCluster(workers))
  }
  cluster <- inherits(workers, "cluster")
  if (cluster) check_in_step(workers)
  if (!is.null(progress)) progress(0)
  for (first in seq(1L, n_blocks, by = k)) {
    round <- seq(first, min(first + k - 1L, n_blocks))
    out <- if (cluster) round_on_cluster(workers, round, part, fun, args, token)
           else if (uses_future(workers)) round_on_future(round, part, fun, args, token)
           else round_on_forks(round, part, fun, args, token)
    for (j in seq_along(round)) {
      b <- round[j]
      keep(b, checked_value(out[[j]], b, token, size(b), if (cluster) workers))
    }
    if (!is.null(progress)) progress(round[length(round)] / n_blocks)
  }
  invisible()
}

# What each worker runs.  Errors (and interrupts) on the worker come back
# as values, so that every block gets a reply: a reply missing or from
# another call then means that the cluster itself is out of step.
run_block <- function(job, token, fun, args) {
  value <- tryCatch(do.call(fun, c(list(job$part), args)),
                    error = function(e) e, interrupt = function(e) e)
  list(token = token, index = job$index, value = value)
}

round_on_forks <- function(round, part, fun, args, token) {
  parallel::mclapply(round, function(b)
    run_block(list(index = b, part = part(b)), token, fun, args),
    mc.cores = length(round), mc.preschedule = TRUE)
}

round_on_cluster <- function(cl, round, part, fun, args, token) {
  jobs <- lapply(round, function(b) list(index = b, part = part(b)))
  # parallel::clusterApply() sends one job to each node and then waits for
  # each reply in turn.  Left before the last reply, it leaves the others
  # queued on their sockets, where the next call would read them as its
  # own; so its nodes are marked for the time they are in use.
  nodes <- cl[seq_along(jobs)]
  set_in_use(nodes, TRUE)
  out <- parallel::clusterApply(nodes, jobs, run_block, token, fun, args)
  set_in_use(nodes, FALSE)
  out
}

checked_value <- function(reply, b, token, size, cluster = NULL) {
  if (is.null(cluster) && inherits(reply, "try-error"))
    abort("A worker process failed: %s",
          conditionMessage(attr(reply, "condition")))
  if (!(is.list(reply) && identical(reply$token, token) &&
        identical(reply$index, b))) {
    if (is.null(cluster)) abort("A worker process failed: it returned nothing.")
    set_in_use(cluster, TRUE)
    abort(out_of_step_message("a worker of `cl` replied with the result of an earlier call"))
  }
  value <- reply$value
  if (inherits(value, "interrupt"))
    abort("A worker process was interrupted.")
  if (inherits(value, "condition"))
    abort("A worker process failed: %s", conditionMessage(value))
  got <- if (length(size) >= 2L) dim(value) else length(value)
  if (!is.double(value) || !identical(as.double(got), as.double(size)))
    abort("A worker process returned %s for block %d, not %s.",
          describe(value), b,
          if (length(size) >= 2L)
            paste("a", paste(sprintf("%.0f", size), collapse = " by "),
                  if (length(size) == 2L) "matrix" else "array")
          else sprintf("%.0f values", size))
  value
}

# The nodes of clusters whose last call was left while replies were
# outstanding, by a key made of each node (for socket clusters, its
# connection's id, which is never reused within a session), so that no
# reference to a cluster is kept and a node is known in any cluster that
# holds it.
cluster_state <- new.env(parent = emptyenv())
cluster_state$in_use <- character()
cluster_state$calls <- 0

node_keys <- function(cl)
  vapply(cl, function(node) paste(deparse(node), collapse = " "), "")

set_in_use <- function(cl, in_use) {
  keys <- setdiff(cluster_state$in_use, node_keys(cl))
  cluster_state$in_use <- if (in_use) c(keys, node_keys(cl)) else keys
}

check_in_step <- function(cl) {
  if (any(node_keys(cl) %in% cluster_state$in_use))
    abort(out_of_step_message("an earlier call on `cl` was left before its workers replied"))
  invisible(cl)
}

out_of_step_message <- function(what)
  paste0("`cl` is out of step: ", what, " (interrupted, or stopped by an ",
         "error), so replies to that call may still be queued on its nodes ",
         "and would be taken for this one's. Stop it with ",
         "parallel::stopCluster() and make a new one.")

# Tells the replies of one call from those of any other, without drawing
# on the random number stream of the session.
call_token <- function() {
  cluster_state$calls <- cluster_state$calls + 1
  sprintf("%d:%.6f:%.0f", Sys.getpid(), as.numeric(Sys.time()),
          cluster_state$calls)
}
