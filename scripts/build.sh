#!/usr/bin/env bash
# Builds the pages, then the native program with the pages embedded.
# KEYLOFT_BUILD_DIR picks the native build folder; KEYLOFT_SKIP_PAGES=1 reuses the pages already
# built; extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${KEYLOFT_SKIP_PAGES:-} != 1 ]]; then
  npm run build --silent >/tmp/keyloft-pages-build.log 2>&1 || { cat /tmp/keyloft-pages-build.log; exit 1; }
fi
dir=${KEYLOFT_BUILD_DIR:-apps/app/native/build}
cmake -S apps/app/native -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
