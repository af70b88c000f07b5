#!/usr/bin/env bash
# stage: the testthat suite under valgrind memcheck, through R
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d)}/valgrind
mkdir -p "$out/lib"
R CMD INSTALL --no-test-load -l "$out/lib" "$root" >"$out/install.log" 2>&1 || {
  cat "$out/install.log"; exit 1; }
cd "$root/tests"
if R_LIBS="$out/lib" R -d "valgrind --error-exitcode=99 --leak-check=no \
      --log-file=$out/valgrind.%p.log" \
    --vanilla --slave -e 'testthat::test_check("Dorvik", reporter = "summary")' \
    >"$out/tests.log" 2>&1; then
  tail -3 "$out/tests.log"
else
  tail -40 "$out/tests.log"
  fi_rc=1
fi
# Every R process valgrind watched to its end, forked workers included, must
# be clean; forks that went on to run another program leave no summary.
summaries=$(grep -l "ERROR SUMMARY" "$out"/valgrind.*.log || true)
bad=$(grep -L "ERROR SUMMARY: 0 errors" $summaries || true)
if [ -z "$summaries" ] || [ -n "$bad" ] || [ -n "${fi_rc:-}" ]; then
  for f in $bad; do sed -n '1,80p' "$f"; done
  exit 1
fi
echo "valgrind: $(echo "$summaries" | wc -w) R processes, no errors"
