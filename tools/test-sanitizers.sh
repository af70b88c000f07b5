#!/usr/bin/env bash
# stage: AddressSanitizer and UndefinedBehaviorSanitizer on the native library
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d)}/asan
mkdir -p "$out"
rcpp=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
clang++ -std=c++14 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$(R RHOME)/include" -I/usr/share/R/include -I"$rcpp" -I"$root/inst/include" \
  -I"$root/tools" "$root/src/Dorvik.cpp" "$root/tools/native-driver.cpp" \
  "$root/tools/r-stubs.cpp" -o "$out/driver"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/driver"
clang++ -std=c++14 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$root/src" "$root/tools/layers-driver.cpp" -o "$out/layers-driver"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/layers-driver"
