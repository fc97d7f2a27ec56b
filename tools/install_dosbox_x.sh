#!/bin/sh
# Installs DOSBox-X in WebAssembly (the npm package `emulators`, as pinned with its integrity by
# tests/platform/dos/dosbox-x/package-lock.json) into build/dosbox-x, where the DOS tests look for it.
# Its package scripts are not run: the tests load only its files.
set -eu
cd "$(dirname "$0")/.."
command -v npm >/dev/null || { echo "npm is not installed (apt-get install nodejs npm)" >&2; exit 1; }
mkdir -p build/dosbox-x
cp tests/platform/dos/dosbox-x/package.json tests/platform/dos/dosbox-x/package-lock.json build/dosbox-x/
npm ci --prefix build/dosbox-x --ignore-scripts --no-audit --no-fund
