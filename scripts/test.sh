#!/usr/bin/env bash
# Runs every test of Dorvik: R CMD check --as-cran with the testthat suite,
# then the native library under the sanitizers, the fuzzer and valgrind.
# Installs what is missing first.  Exits non-zero if any part fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvik-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
failures=()

stage() {  # stage NAME COMMAND...
  local name=$1; shift
  echo
  echo "== $name"
  local t0=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "== $name: passed ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "== $name: FAILED ($((SECONDS - t0)) s)"
  fi
}

r_check() {
  (cd "$work" && R CMD build --no-manual "$root" >build.log 2>&1) || {
    cat "$work/build.log"; return 1; }
  local tarball
  tarball=$(ls "$work"/Dorvik_*.tar.gz)
  (cd "$work" &&
    _R_CHECK_CRAN_INCOMING_REMOTE_=false \
    _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
    R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1)
  local rc=$?
  cat "$work/check.log"
  grep -h "^\[ FAIL" "$work"/Dorvik.Rcheck/tests/testthat.Rout* 2>/dev/null | tail -1
  [ $rc -eq 0 ] || { tail -40 "$work"/Dorvik.Rcheck/tests/testthat.Rout.fail 2>/dev/null; return 1; }
  Rscript scripts/check-log.R "$work/Dorvik.Rcheck/00check.log"
}

stage "R CMD check --as-cran (with the testthat suite)" r_check

for t in tools/test-*.sh; do
  [ -e "$t" ] || continue
  stage "$(sed -n 's/^# stage: //p' "$t")" bash "$t" "$work"
done

echo
if [ "$failed" -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}"
fi
echo "dorvik: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
