#!/usr/bin/env bash
# stage: ThreadSanitizer: concurrent calls on shared inputs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d)}/tsan
mkdir -p "$out"
rcpp=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
clang++ -std=c++14 -O1 -g -fsanitize=thread -pthread \
  -I"$(R RHOME)/include" -I/usr/share/R/include -I"$rcpp" -I"$root/inst/include" \
  -I"$root/tools" "$root/src/Dorvik.cpp" "$root/tools/tsan-driver.cpp" \
  "$root/tools/r-stubs.cpp" -o "$out/driver"
TSAN_OPTIONS=halt_on_error=1:exitcode=66 "$out/driver"
