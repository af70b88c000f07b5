#!/usr/bin/env bash
# Runs every test of Dorvik: R CMD check --as-cran with the testthat suite,
# then the native library under the sanitizers, the fuzzer and valgrind.
# Installs what is missing first.  Each stage prints a line when it starts
# and one when it ends; its whole output goes to a log in test-logs/ (or
# $DORVIK_TEST_LOGS), and a stage that fails also prints the end of its log
# ($DORVIK_TAIL_LINES lines, 80 unless set).  Ends with
# "dorvik: N passed, N failed" and exits non-zero if any stage fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
logs=${DORVIK_TEST_LOGS:-$root/test-logs}
tail_lines=${DORVIK_TAIL_LINES:-80}
mkdir -p "$logs" && logs=$(cd "$logs" && pwd) || exit 1
rm -f "$logs"/summary.log "$logs"/[0-9]-*   # the last run's

shopt -s nullglob
stages=(tools/test-*.sh)
shopt -u nullglob
total=$((1 + ${#stages[@]}))
passed=0
failed=0
failures=()
run_start=$SECONDS

say() { echo "$*" | tee -a "$logs/summary.log"; }

# Lines such as "10:02:11 [2/5] start  NAME" and "... [2/5] passed NAME (9 s)".
report() { say "$(date +%H:%M:%S) $*"; }

# step LABEL NAME LOG COMMAND...: runs COMMAND with its output in LOG, and
# prints the end of LOG if it fails.
step() {
  local label=$1 name=$2 log=$3; shift 3
  local t0=$SECONDS
  report "$label start  ${name}"
  { echo "# ${name}"; echo "# started $(date '+%F %T') in $root"; echo; } >"$log"
  if "$@" >>"$log" 2>&1 </dev/null; then
    report "$label passed ${name} ($((SECONDS - t0)) s)"
    return 0
  fi
  report "$label FAILED ${name} ($((SECONDS - t0)) s); full log: $log"
  echo "---- the last $tail_lines lines of $log:"
  tail -n "$tail_lines" "$log" | sed 's/^/  | /'
  echo "----"
  return 1
}

# stage INDEX ID NAME COMMAND...: one counted stage, logged to INDEX-ID.log.
stage() {
  local i=$1 id=$2 name=$3; shift 3
  if step "[$i/$total]" "$name" "$logs/$i-$id.log" "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

: >"$logs/summary.log"
say "dorvik: testing $root; logs in $logs"

step "[0/$total]" "dependencies (scripts/install-deps.sh test)" \
  "$logs/0-deps.log" bash scripts/install-deps.sh test || {
  echo "dorvik: could not install the test dependencies; nothing was run"
  exit 1
}
say "  $(tail -n 1 "$logs/0-deps.log")"

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvik-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tarball is built and checked in $work; the check's own logs join the
# stage log at its end, where a failing stage's excerpt comes from.
r_check() {
  echo "== R CMD build"
  (cd "$work" && R CMD build --no-manual "$root") || return 1
  local tarball rc
  tarball=$(ls "$work"/Dorvik_*.tar.gz)
  echo
  echo "== R CMD check --as-cran $(basename "$tarball")"
  (cd "$work" &&
    _R_CHECK_CRAN_INCOMING_REMOTE_=false \
    _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
    R CMD check --as-cran --no-manual "$tarball")
  rc=$?
  local rcheck=$work/Dorvik.Rcheck f
  grep -h "^\[ FAIL" "$rcheck"/tests/testthat.Rout* 2>/dev/null | tail -n 1
  for f in "$rcheck"/00install.out "$rcheck"/tests/testthat.Rout \
           "$rcheck"/tests/testthat.Rout.fail; do
    [ -f "$f" ] && cp "$f" "$logs/1-check-$(basename "$f")"
  done
  if [ $rc -ne 0 ]; then
    if [ -f "$rcheck/tests/testthat.Rout.fail" ]; then
      echo
      echo "== the end of tests/testthat.Rout.fail (all of it: $logs/1-check-testthat.Rout.fail)"
      sed -n '/^> /,$p' "$rcheck/tests/testthat.Rout.fail" | tail -n 60
    fi
    return 1
  fi
  echo
  Rscript scripts/check-log.R "$rcheck/00check.log"
}

# A stage whose script says "# background: yes" (the valgrind run, by far
# the longest, as two processes) starts first and runs beside the others;
# its end line comes once the others are done.
bg_pids=()
bg_stages=()
i=1
for t in "${stages[@]}"; do
  i=$((i + 1))
  grep -q '^# background: yes' "$t" || continue
  id=$(basename "$t" .sh)
  name=$(sed -n 's/^# stage: //p' "$t")
  report "[$i/$total] start  ${name} (beside the other stages)"
  (
    t0=$SECONDS
    log="$logs/$i-${id#test-}.log"
    { echo "# ${name}"; echo "# started $(date '+%F %T') in $root"; echo; } >"$log"
    bash "$t" "$work" >>"$log" 2>&1 </dev/null
    echo "$? $((SECONDS - t0))" >"$work/bg-$i.status"
  ) &
  bg_pids+=($!)
  bg_stages+=("$i|${id#test-}|$name")
done

stage 1 check "R CMD check --as-cran (with the testthat suite)" r_check

i=1
for t in "${stages[@]}"; do
  i=$((i + 1))
  grep -q '^# background: yes' "$t" && continue
  id=$(basename "$t" .sh)
  stage "$i" "${id#test-}" "$(sed -n 's/^# stage: //p' "$t")" bash "$t" "$work"
done

for k in "${!bg_pids[@]}"; do
  wait "${bg_pids[$k]}"
  IFS='|' read -r i id name <<<"${bg_stages[$k]}"
  log="$logs/$i-$id.log"
  read -r rc seconds <"$work/bg-$i.status" 2>/dev/null || { rc=1; seconds=0; }
  if [ "$rc" -eq 0 ]; then
    report "[$i/$total] passed ${name} ($seconds s)"
    passed=$((passed + 1))
  else
    report "[$i/$total] FAILED ${name} ($seconds s); full log: $log"
    echo "---- the last $tail_lines lines of $log:"
    tail -n "$tail_lines" "$log" | sed 's/^/  | /'
    echo "----"
    failed=$((failed + 1))
    failures+=("$name")
  fi
done

say ""
say "dorvik: $((SECONDS - run_start)) s in all; logs in $logs"
for f in "${failures[@]}"; do say "failed: $f"; done
say "dorvik: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
