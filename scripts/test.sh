#!/usr/bin/env bash
# Builds everything and runs every suite; fails when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh || exit 1

# Pages built for tests talk only to loopback: nothing leaves the machine.
# Only the builds see these; unit tests check the build's own defaults.
loopback=(VITE_API_BASE=http://127.0.0.1:9 VITE_DOWNLOADS_URL=http://127.0.0.1:9/downloads)

failed=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@" 2>&1 | tee -a "$log"; then failed+=("$name"); fi
}

# Adds up the test counts the runners printed (CTest, Vitest, node's runner).
totals() {
  sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
    /tests passed, [0-9]+ tests failed out of/ { f = $4; n = $NF; pass += n - f; fail += f }
    /^ +Tests +[0-9]/ { for (i = 1; i < NF; i++) { if ($(i+1) == "passed") pass += $i; if ($(i+1) == "failed") fail += $i } }
    /^# pass [0-9]+$/ { pass += $3 }
    /^# fail [0-9]+$/ { fail += $3 }
    END { printf "tests: %d passed, %d failed\n", pass, fail }'
}

# The native sources keep the checked-in .clang-format style.
native_format() {
  find apps/app/native/src apps/app/native/test-support apps/app/native/ble-plugin \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror
}
step "format (native)" native_format
step "build" env "${loopback[@]}" scripts/build.sh
# The window-test variant lives in its own build folder and embeds the same pages.
step "build (automation)" env KEYLOFT_SKIP_PAGES=1 KEYLOFT_BUILD_DIR=apps/app/native/build-automation scripts/build.sh -DKEYLOFT_AUTOMATION=ON
# The development program (make dev) in its own build folder; its window test rebuilds it for a port.
step "build (development)" scripts/dev.sh --build-only
# The pages' format, their type check (warnings fail it too) and the lint of their floor plan.
step "prettier" npm run format:check --silent
step "svelte-check" npm run check --silent
step "eslint" npm run lint --silent
step "ctest" ctest --test-dir apps/app/native/build --output-on-failure -j "$(nproc)" --timeout 300

# The pages' test of the native error texts reads the list the native build wrote.
step "vitest" env KEYLOFT_NATIVE_ERROR_TEXTS="$PWD/apps/app/native/build/native-error-texts.json" npm run test:unit --silent
step "pages in chromium" npm run test:e2e --silent
if compgen -G "apps/app/native/tests/window/*.test.mjs" >/dev/null; then
  step "window" node --test --test-concurrency=1 apps/app/native/tests/window/
fi
# The Debian package as make package builds it (its own Release tree), unpacked, installed and
# removed by dpkg on a scratch root, and started; the video-tools fetch script against a fake
# release on loopback.
step "package" node --test --test-concurrency=1 scripts/tests/

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  totals
  exit 1
fi
echo "all suites passed"
totals
