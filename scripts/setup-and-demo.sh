#!/usr/bin/env bash
# Sets Dorvik up from this checkout and runs the demo:
#
#   1. installs the Debian packages that building the package with its
#      vignettes needs and are missing (scripts/install-deps.sh build: R's
#      development files, Rcpp, cli, knitr, markdown; no pandoc, no test
#      tools), printing the list, and the sudo command when not root, first;
#   2. builds the source tarball with R CMD build, which renders the
#      vignettes, and installs that tarball, so that
#      vignette("dorvik", package = "Dorvik") is there afterwards;
#   3. renders the demo frame to dorvik-demo.png and prints a few values.
#
# Usage: bash scripts/setup-and-demo.sh [--lib DIR] [--no-deps]
#
#   --lib DIR   install Dorvik into the library DIR (created if missing).
#               Without it, R_LIBS_USER if that is set; otherwise R's first
#               library if it is writable (as root on Debian, the site
#               library /usr/local/lib/R/site-library), else R's per-user
#               library, created if missing.
#   --no-deps   skip step 1 (list what is missing and stop if anything is)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
lib=""
deps=1
while [ "$#" -gt 0 ]; do
  case "$1" in
    --lib) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; lib=$2; shift 2 ;;
    --lib=*) lib=${1#--lib=}; shift ;;
    --no-deps) deps=""; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "setup: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done

say() { echo "setup: $*"; }

# 1. Debian packages.
if [ -n "$deps" ]; then
  bash scripts/install-deps.sh build
else
  bash scripts/install-deps.sh --list build || {
    say "install those (bash scripts/install-deps.sh build), then run this again"
    exit 1; }
fi

# The library to install into.
if [ -z "$lib" ] && [ -n "${R_LIBS_USER:-}" ]; then
  lib=$R_LIBS_USER
fi
if [ -z "$lib" ]; then
  first=$(Rscript -e 'cat(.libPaths()[1])')
  if [ -w "$first" ]; then
    lib=$first
  else
    lib=$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')
  fi
fi
case "$lib" in "~"/*) lib=$HOME/${lib#"~/"} ;; esac
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)
[ -w "$lib" ] || { say "cannot write to the library $lib; choose one with --lib DIR"; exit 1; }
# Every R run below sees the library first, and the packages installed
# before it (Rcpp, cli, knitr, markdown) after it.
given_libs=${R_LIBS:-}
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

# 2. Build the tarball (vignettes included) and install it.
work=$(mktemp -d "${TMPDIR:-/tmp}/dorvik-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "building the source package with its vignettes (R CMD build)"
(cd "$work" && R CMD build --no-manual "$root") >"$work/build.log" 2>&1 || {
  cat "$work/build.log"; say "R CMD build failed"; exit 1; }
tarball=$(ls "$work"/Dorvik_*.tar.gz)
say "installing $(basename "$tarball") into $lib"
R CMD INSTALL --no-multiarch --library="$lib" "$tarball" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; say "R CMD INSTALL failed"; exit 1; }

Rscript -e '
  v <- tools::getVignetteInfo("Dorvik", lib.loc = .libPaths()[1])
  cat(sprintf("setup: installed Dorvik %s, with %d vignettes: %s\n",
              format(packageVersion("Dorvik", lib.loc = .libPaths()[1])),
              nrow(v), paste(v[, "Topic"], collapse = ", ")))
  if (!"dorvik" %in% v[, "Topic"]) stop("the vignette dorvik is missing")'

# 3. The demo.
Rscript scripts/demo.R dorvik-demo.png

on_path=$(R_LIBS=$given_libs Rscript -e 'cat(normalizePath(.libPaths()) == normalizePath(commandArgs(TRUE)[1]))' "$lib" 2>/dev/null | grep -c TRUE || true)
echo
if [ "$on_path" -gt 0 ]; then
  say 'done; in R: library(Dorvik); vignette("dorvik", package = "Dorvik")'
else
  say "done; Dorvik is in $lib, which R does not search by itself:"
  say "  R_LIBS=$lib R, then library(Dorvik); vignette(\"dorvik\", package = \"Dorvik\")"
fi
