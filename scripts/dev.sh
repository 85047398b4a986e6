#!/usr/bin/env bash
# Development: the pages' development server (vite) on loopback and a program built to load its
# pages from it (a Debug build with KEYLOFT_DEV_PAGES in apps/app/native/build-dev), with the same
# bridge, key and permissions the embedded pages get. A page edit shows at once; only a native
# change needs this script again. Without a display the window runs under a virtual one. Closing
# the window ends the development server too.
#
# Usage: dev.sh [--build-only]   --build-only: build the program, start nothing
# Environment: KEYLOFT_DEV_PORT  another loopback port for both halves (the window test's stand-in
#                                server); without it the build option's default, 1420
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
for arg in "$@"; do
  case $arg in
    --build-only) build_only=1 ;;
    *) echo "dev: unknown argument: $arg (usage: dev.sh [--build-only])" >&2; exit 1 ;;
  esac
done

dir=apps/app/native/build-dev
# Without a port given, -U makes it the build option's default again, whatever was built here before.
if [[ -n ${KEYLOFT_DEV_PORT:-} ]]; then port_option=(-DKEYLOFT_DEV_PORT="$KEYLOFT_DEV_PORT"); else port_option=(-U KEYLOFT_DEV_PORT); fi
cmake -S apps/app/native -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEYLOFT_DEV_PAGES=ON "${port_option[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target keyloft
((build_only)) && exit 0
port=$(sed -n 's/^KEYLOFT_DEV_PORT:STRING=//p' "$dir/CMakeCache.txt")

# The server in a process group of its own, ended with this script.
setsid npm run dev -w apps/app -- --host 127.0.0.1 --port "$port" &
server=$!
trap 'kill -- -"$server" 2>/dev/null || true' EXIT
echo "dev: waiting for the page development server on http://127.0.0.1:$port/"
for _ in $(seq 240); do
  if curl -fs -o /dev/null --max-time 2 "http://127.0.0.1:$port/"; then break; fi
  kill -0 "$server" 2>/dev/null || { echo "dev: the page development server ended" >&2; exit 1; }
  sleep 0.5
done
curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$port/" || { echo "dev: no page development server after 2 minutes" >&2; exit 1; }

bin=$dir/keyloft
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x800x24" "$bin"
else
  "$bin"
fi
