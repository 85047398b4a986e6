#!/usr/bin/env bash
# Builds the pages, then the native program with the pages embedded.
# KEYLOFT_BUILD_DIR picks the native build folder; extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
npm run build --silent >/tmp/keyloft-pages-build.log 2>&1 || { cat /tmp/keyloft-pages-build.log; exit 1; }
dir=${KEYLOFT_BUILD_DIR:-apps/app/native/build}
cmake -S apps/app/native -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
