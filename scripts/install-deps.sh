#!/usr/bin/env bash
# Installs what Dorvik needs from Debian's packages, skipping what is there.
#
#   bash scripts/install-deps.sh         building and using the package
#   bash scripts/install-deps.sh test    that, and every program and package
#                                        that scripts/test.sh and
#                                        R CMD check --as-cran use
#
# Runs no apt-get at all when nothing is missing; otherwise it runs
# `apt-get update` once, then `apt-get install`.  The last line it prints
# says what it installed.
set -euo pipefail

level=${1:-build}
case "$level" in
  build|test) ;;
  *) echo "usage: bash scripts/install-deps.sh [build|test]" >&2; exit 2 ;;
esac

# Building and using the package: R's headers and build tools, Rcpp's
# headers, and the R packages it imports.
build_pkgs=(r-base-dev r-cran-rcpp r-cran-cli)

# Testing, on top of that.
test_pkgs=(
  # The test suite, and the suggested packages that the tests, the vignette
  # and bench/run.R compare with.
  r-cran-testthat r-cran-mvtnorm r-cran-ks r-cran-terra
  r-cran-spatstat.geom r-cran-spatstat.explore r-cran-bench
  # Building the vignette; R CMD check --as-cran also runs pandoc on
  # README.md and NEWS.md, qpdf on PDF files and tidy on the HTML help.
  r-cran-knitr r-cran-rmarkdown pandoc qpdf tidy
  # The native stages: clang for the sanitizer and fuzzer builds, llvm for
  # llvm-symbolizer (source lines in their reports), valgrind, and binutils
  # for nm in the exported-symbol test.
  clang llvm valgrind binutils
)
# clang's sanitizer and libFuzzer runtime is added below, for the major
# version of the clang that is installed.

if ! command -v dpkg-query >/dev/null 2>&1; then
  pkgs=("${build_pkgs[@]}")
  [ "$level" = build ] || pkgs+=("${test_pkgs[@]}")
  echo "install-deps: not a Debian or Ubuntu machine; install the equivalents" \
    "of these yourself: ${pkgs[*]}" >&2
  exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "install-deps: run as root, or install sudo" >&2; exit 1; }
  sudo="sudo"
fi

is_installed() {
  case "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" in
    ii*) return 0 ;;
    *) return 1 ;;
  esac
}

updated=""
installed=()
need() {  # need PACKAGE...: installs those that are missing
  local p missing=()
  for p in "$@"; do is_installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "install-deps: installing ${missing[*]}"
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq -o Acquire::Retries=3
    updated=1
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    -o Acquire::Retries=3 --no-install-recommends "${missing[@]}"
  installed+=("${missing[@]}")
}

if [ "$level" = build ]; then
  need "${build_pkgs[@]}"
else
  need "${build_pkgs[@]}" "${test_pkgs[@]}"
  # From clang 14 on, Debian ships the sanitizer and libFuzzer runtime of
  # clang N apart, as libclang-rt-N-dev (before, clang-N brought it): on
  # Debian 12, whose clang is 14, libclang-rt-14-dev.
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' |
            head -n 1)
  [ -n "$major" ] || { echo "install-deps: cannot tell clang's version" >&2
                       clang --version >&2; exit 1; }
  [ "$major" -lt 14 ] || need "libclang-rt-$major-dev"
fi

if [ "${#installed[@]}" -gt 0 ]; then
  echo "install-deps ($level): installed ${installed[*]}"
else
  echo "install-deps ($level): nothing missing"
fi
