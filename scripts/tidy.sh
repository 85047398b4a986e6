#!/usr/bin/env bash
# Runs the .clang-tidy checks over the native sources of the main build tree
# (scripts/build.sh first). On demand: slow, so not part of make test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KEYLOFT_BUILD_DIR:-apps/app/native/build}
find apps/app/native/src apps/app/native/test-support -name '*.cpp' 2>/dev/null |
  grep -v '/assetgen/' | xargs -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet
