#!/usr/bin/env bash
# Builds everything and runs every suite; fails when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh || exit 1

# Pages built for tests talk only to loopback: nothing leaves the machine.
# Only the builds see these; unit tests check the build's own defaults.
loopback=(VITE_API_BASE=http://127.0.0.1:9 VITE_DOWNLOADS_URL=http://127.0.0.1:9/downloads)

failed=()
step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

step "build" env "${loopback[@]}" scripts/build.sh
# The window-test variant lives in its own build folder.
step "build (automation)" env "${loopback[@]}" KEYLOFT_BUILD_DIR=apps/app/native/build-automation scripts/build.sh -DKEYLOFT_AUTOMATION=ON
step "ctest" ctest --test-dir apps/app/native/build --output-on-failure -j "$(nproc)" --timeout 300
step "vitest" npm run test:unit --silent
step "pages in chromium" npm run test:e2e --silent
if compgen -G "apps/app/native/tests/window/*.test.mjs" >/dev/null; then
  step "window" node --test --test-concurrency=1 apps/app/native/tests/window/
fi

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
