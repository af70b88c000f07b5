# Worker processes.  The points are split into one contiguous chunk per
# worker; each chunk is evaluated by the same native code, so the joined
# answer is identical to the serial one.

as_workers <- function(cl) {
  if (is.null(cl) || inherits(cl, "cluster")) return(cl)
  if (is_plain_numeric(cl) && length(cl) == 1L && is.finite(cl) &&
      cl >= 1 && cl == round(cl) && cl <= 4096)
    return(as.integer(cl))
  abort(paste("`cl` must be NULL, a positive whole number of worker",
              "processes, or a cluster from the parallel package, not %s."),
        if (is_plain_numeric(cl) && length(cl) == 1L) format(cl)
        else describe(cl))
}

n_workers <- function(workers) {
  if (is.null(workers)) 1L
  else if (is.integer(workers)) workers
  else length(workers)
}

# Applies fun(i, ...) to each chunk i of seq_len(n) and returns the list of
# results in order.  Serially i is NULL, meaning everything, so that
# nothing is copied to make the one chunk.
over_chunks <- function(n, workers, fun, ...) {
  k <- min(n_workers(workers), n)
  if (k <= 1L) return(list(fun(NULL, ...)))
  chunks <- parallel::splitIndices(n, k)
  if (inherits(workers, "cluster"))
    return(parallel::clusterApply(workers, chunks, fun, ...))
  if (.Platform$OS.type == "unix") {
    out <- parallel::mclapply(chunks, fun, ..., mc.cores = k,
                              mc.preschedule = TRUE)
    failed <- vapply(out, function(o) inherits(o, "try-error") || is.null(o),
                     logical(1))
    if (any(failed))
      abort("A worker process failed: %s",
            if (inherits(out[[which(failed)[1]]], "try-error"))
              conditionMessage(attr(out[[which(failed)[1]]], "condition"))
            else "it returned nothing.")
    return(out)
  }
  cl <- parallel::makeCluster(k)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterApply(cl, chunks, fun, ...)
}
