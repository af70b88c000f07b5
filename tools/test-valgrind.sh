#!/usr/bin/env bash
# stage: the testthat suite under valgrind memcheck, through R
# background: yes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d)}/valgrind
mkdir -p "$out/lib"
R CMD INSTALL --no-test-load -l "$out/lib" "$root" >"$out/install.log" 2>&1 || {
  cat "$out/install.log"; exit 1; }
cd "$root/tests"
# The files that test R code alone (plots, conversions, argument checks,
# chunked sources, layers of weights), that wait on child processes or
# that spread work over workers reach no native path the others miss (the
# native layers are test-layers-native's), and cost valgrind minutes: they
# run in the check stage only.
r_only="convert|spot_grid-methods|layers-display|interrupt|workers|accumulate|sources|weights|checks|degenerate|spots-sigma"
# The rest runs as two R processes side by side, about 460 s each on one
# core: these four files (the bitwise tables, the native layers, the
# point index and the tiles) in one, every other file in the other, where
# new files land.
heavy="native-bitwise|layers-native|point-index|fast-tiles"
shard() {  # filter, invert, name
  R_LIBS="$out/lib" R -d "valgrind --error-exitcode=99 --leak-check=no \
        --log-file=$out/valgrind.%p.log" \
      --vanilla --slave -e "testthat::test_check('Dorvik', reporter = 'summary',
        filter = '$1', invert = $2)" >"$out/tests-$3.log" 2>&1
}
shard "$heavy" FALSE heavy & heavy_pid=$!
shard "$r_only|$heavy" TRUE rest & rest_pid=$!
wait "$heavy_pid" || fi_rc=1
wait "$rest_pid" || fi_rc=1
# Every R process valgrind watched to its end, forked workers included, must
# be clean; forks that went on to run another program leave no summary.
summaries=$(grep -l "ERROR SUMMARY" "$out"/valgrind.*.log || true)
bad=""
[ -z "$summaries" ] || bad=$(grep -L "ERROR SUMMARY: 0 errors" $summaries || true)
for f in $bad; do
  echo "== $(basename "$f") (its first 2000 lines)"; head -n 2000 "$f"; echo
done
cat "$out/tests-heavy.log" "$out/tests-rest.log"
if [ -z "$summaries" ] || [ -n "$bad" ] || [ -n "${fi_rc:-}" ]; then
  # Last, so that the end of the output shows them after the tests' own
  # report: each faulty process's error count and first error.
  for f in $bad; do
    echo
    echo "== $(basename "$f"): $(grep -m 1 "ERROR SUMMARY" "$f" | sed 's/^==[0-9]*== //')"
    awk '/^==[0-9]+== *$/ { if (++blank == 2) exit; next } blank == 1' "$f" |
      head -n 40
  done
  exit 1
fi
echo "valgrind: $(echo "$summaries" | wc -w) R processes, no errors"
