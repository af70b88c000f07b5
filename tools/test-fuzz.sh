#!/usr/bin/env bash
# stage: libFuzzer with AddressSanitizer and UBSan, bounded run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d)}/fuzz
seconds=${DORVIK_FUZZ_SECONDS:-60}
mkdir -p "$out/corpus"
cp "$root"/tools/fuzz-corpus/* "$out/corpus/"
rcpp=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
clang++ -std=c++14 -O1 -g -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all \
  -I"$(R RHOME)/include" -I/usr/share/R/include -I"$rcpp" -I"$root/inst/include" \
  -I"$root/tools" "$root/src/Dorvik.cpp" "$root/tools/fuzz-target.cpp" \
  "$root/tools/r-stubs.cpp" -o "$out/fuzzer"
cd "$out"
if ./fuzzer -seed="${DORVIK_FUZZ_SEED:-20261220}" -max_total_time="$seconds" \
    -print_final_stats=1 -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 corpus >fuzz.log 2>&1; then
  cat fuzz.log
  echo
  grep -E "^Done|^stat::(number_of_executed_units|new_units_added)" fuzz.log
else
  # The report of what went wrong closes libFuzzer's log.
  cat fuzz.log
  exit 1
fi
