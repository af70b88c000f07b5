#!/usr/bin/env bash
# Installs what building, checking and testing Dorvik needs, from Debian's
# packages.  Does nothing when everything is already there.
set -euo pipefail

pkgs=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-mvtnorm qpdf tidy
      clang libclang-rt-14-dev valgrind binutils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
