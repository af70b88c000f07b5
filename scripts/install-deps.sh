#!/usr/bin/env bash
# Installs what Dorvik needs from Debian's packages, skipping what is there.
#
#   bash scripts/install-deps.sh [--list] [build]
#        building the package with its vignettes, and using it: R's
#        development files, Rcpp's headers, cli, knitr and markdown
#        (the vignettes are rendered without pandoc)
#   bash scripts/install-deps.sh [--list] test
#        that, and every program and package that scripts/test.sh and
#        R CMD check --as-cran use
#
# It first prints the Debian packages that are missing, then installs them:
# as root directly, otherwise through sudo, after printing the command it is
# about to run.  With --list it only prints what is missing (one line,
# "install-deps (LEVEL): missing: ..." or "... nothing missing") and exits 0
# if nothing is, 1 otherwise.  Runs no apt-get at all when nothing is
# missing; otherwise `apt-get update` once, then `apt-get install`.  The
# last line it prints says what it installed.
set -euo pipefail

list_only=""
level=build
for arg in "$@"; do
  case "$arg" in
    --list) list_only=1 ;;
    build|test) level=$arg ;;
    *) echo "usage: bash scripts/install-deps.sh [--list] [build|test]" >&2; exit 2 ;;
  esac
done

# Building and using the package: R's headers and build tools, Rcpp's
# headers, the R packages it imports, and knitr with markdown, which render
# the vignettes (knitr::knitr engine, no pandoc) when R CMD build makes the
# tarball that scripts/setup-and-demo.sh installs.
build_pkgs=(r-base-dev r-cran-rcpp r-cran-cli r-cran-knitr r-cran-markdown)

# Testing, on top of that.
test_pkgs=(
  # The test suite, and the suggested packages that the tests, the vignettes
  # and bench/run.R compare with.
  r-cran-testthat r-cran-mvtnorm r-cran-ks r-cran-terra
  r-cran-spatstat.geom r-cran-spatstat.explore r-cran-bench
  # Chunked sources (DBI results, CSV files) and cl = "future".
  r-cran-dbi r-cran-rsqlite r-cran-data.table r-cran-future r-cran-future.apply
  # R CMD check --as-cran runs pandoc on README.md and NEWS.md, qpdf on
  # PDF files and tidy on the HTML help.
  pandoc qpdf tidy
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

is_installed() {
  case "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" in
    ii*) return 0 ;;
    *) return 1 ;;
  esac
}

missing_of() {  # missing_of PACKAGE...: prints those that are not installed
  local p
  for p in "$@"; do is_installed "$p" || echo "$p"; done
}

wanted=("${build_pkgs[@]}")
[ "$level" = build ] || wanted+=("${test_pkgs[@]}")
# clang's runtime is known only once clang is there: listed here if it is,
# and looked at again below after clang has been installed.
clang_rt() {
  local major
  major=$(clang --version 2>/dev/null |
            sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -z "$major" ] || [ "$major" -lt 14 ] || echo "libclang-rt-$major-dev"
}
[ "$level" = build ] || wanted+=($(clang_rt))
mapfile -t missing < <(missing_of "${wanted[@]}")

if [ -n "$list_only" ]; then
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "install-deps ($level): missing: ${missing[*]}"
    exit 1
  fi
  echo "install-deps ($level): nothing missing"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

updated=""
installed=()
install_now() {  # install_now PACKAGE...: installs these missing packages
  [ "$#" -gt 0 ] || return 0
  echo "install-deps ($level): missing Debian packages: $*"
  if [ -n "$sudo" ]; then
    echo "install-deps: not root, so installing them through sudo:"
    echo "  sudo apt-get update && sudo apt-get install --no-install-recommends $*"
    command -v sudo >/dev/null 2>&1 || {
      echo "install-deps: sudo is not installed; run that as root, then run this again" >&2
      exit 1; }
  fi
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq -o Acquire::Retries=3
    updated=1
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    -o Acquire::Retries=3 --no-install-recommends "$@"
  installed+=("$@")
}

install_now "${missing[@]}"

if [ "$level" = test ]; then
  # From clang 14 on, Debian ships the sanitizer and libFuzzer runtime of
  # clang N apart, as libclang-rt-N-dev (before, clang-N brought it): on
  # Debian 12, whose clang is 14, libclang-rt-14-dev.
  clang --version >/dev/null 2>&1 || {
    echo "install-deps: clang does not run" >&2; exit 1; }
  mapfile -t missing < <(missing_of $(clang_rt))
  install_now "${missing[@]}"
fi

if [ "${#installed[@]}" -gt 0 ]; then
  echo "install-deps ($level): installed ${installed[*]}"
else
  echo "install-deps ($level): nothing missing"
fi
