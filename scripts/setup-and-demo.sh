#!/usr/bin/env bash
# Installs what building and using Dorvik needs and is missing (R's
# development files, Rcpp's headers, cli; no test tools), installs Dorvik
# from this checkout and renders the built-in example to dorvik-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
log=$(mktemp "${TMPDIR:-/tmp}/dorvik-install.XXXXXX")
R CMD INSTALL --no-multiarch . >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
rm -f "$log"
echo "Installed Dorvik $(Rscript -e 'cat(format(packageVersion("Dorvik")))')"
Rscript scripts/demo.R dorvik-demo.png
