#!/usr/bin/env bash
# Idempotent set-up on Debian 12 (run as root): missing Debian packages, then npm ci when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libasound2-dev libdbus-1-dev libasio-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool webkit2gtk-driver chromium alsa-utils dbus dbus-x11 python3-mido python3-dbus python3-gi
  python3 python3-numpy python3-onnx openssl ca-certificates mma
  ffmpeg sox fluidsynth fluid-soundfont-gm
  nodejs npm
  clang-format clang-tidy
  desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere (a newer Node on the PATH is fine).
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

stamp=node_modules/.keyloft-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  echo "bootstrap: npm ci"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
