#!/usr/bin/env bash
# Installs what is missing, installs Dorvik from this checkout and renders
# the built-in example to dorvik-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
R CMD INSTALL --no-multiarch . >/tmp/dorvik-install.log 2>&1 || {
  cat /tmp/dorvik-install.log; exit 1; }
echo "Installed Dorvik $(Rscript -e 'cat(format(packageVersion("Dorvik")))')"
Rscript scripts/demo.R dorvik-demo.png
