#!/usr/bin/env bash
# Downloads the two programs video search and import need beside Debian's ffmpeg: the standalone
# yt-dlp and the QuickJS interpreter (qjs) it runs the video service's player scripts with. Each
# download is checked against the SHA-256 pinned below before anything is replaced, so a failed,
# cut-short or altered download leaves the installed programs as they were.
#
# Usage: fetch-video-tools.sh [--target DIR]
# Without --target the programs go to "binaries/" beside the installed program when that folder
# is writable (run as root for the package), else to $XDG_BIN_HOME (when absolute) or ~/.local/bin.
# Keyloft looks in all of these at every video command; no restart is needed.
#
# Environment (for tests and mirrors): KEYLOFT_YTDLP_BASE_URL, KEYLOFT_QJS_BASE_URL,
# KEYLOFT_YTDLP_SHA256, KEYLOFT_QJS_SHA256, KEYLOFT_PROGRAM_DIR (the installed program's folder),
# KEYLOFT_FETCH_MAX_SECONDS (per download), KEYLOFT_FETCH_STALL_SECONDS (below 1 KiB/s that long
# ends a download), KEYLOFT_FETCH_MAX_BYTES (the size that ends either download).
set -euo pipefail
umask 022

ytdlp_version=2026.08.19
ytdlp_file=yt-dlp_linux
ytdlp_base=${KEYLOFT_YTDLP_BASE_URL:-https://github.com/yt-dlp/yt-dlp/releases/download/$ytdlp_version}
ytdlp_sha256=${KEYLOFT_YTDLP_SHA256:-58162f9bfdc27458ea47bfcb311cf47028f17d8154a8bf7d689861d46399230a}

# QuickJS-ng: a static build yt-dlp accepts through "--js-runtimes quickjs:<path>".
qjs_version=v0.15.1
qjs_file=qjs-linux-x86_64
qjs_base=${KEYLOFT_QJS_BASE_URL:-https://github.com/quickjs-ng/quickjs/releases/download/$qjs_version}
qjs_sha256=${KEYLOFT_QJS_SHA256:-c015660c38e7960669b112dafa3740cd6ce29b3d42066a64da1bd042fbccac07}

# About four times each release's size: a body that grows past it is no release and stops there.
ytdlp_max_bytes=$((160 << 20))
qjs_max_bytes=$((16 << 20))

max_seconds=${KEYLOFT_FETCH_MAX_SECONDS:-600}
stall_seconds=${KEYLOFT_FETCH_STALL_SECONDS:-30}

fail() {
  echo "fetch-video-tools: $*" >&2
  exit 1
}

target=
while (($#)); do
  case $1 in
    --target)
      (($# >= 2)) || fail "--target needs a folder"
      target=$2
      shift 2
      ;;
    -h | --help)
      sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) fail "unknown argument: $1 (usage: fetch-video-tools.sh [--target DIR])" ;;
  esac
done

for tool in curl sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is needed and not installed"
done

if [[ -z $target ]]; then
  program_dir=${KEYLOFT_PROGRAM_DIR:-}
  if [[ -z $program_dir ]]; then
    # The package installs this script beside the program; from a checkout, the package's place.
    here=$(dirname "$(readlink -f "$0")")
    if [[ -x $here/keyloft ]]; then program_dir=$here; else program_dir=/usr/lib/keyloft; fi
  fi
  if [[ -x $program_dir/keyloft && -d $program_dir/binaries && -w $program_dir/binaries ]]; then
    target=$program_dir/binaries
  elif [[ ${XDG_BIN_HOME:-} == /* ]]; then
    target=$XDG_BIN_HOME
  else
    [[ -n ${HOME:-} ]] || fail "HOME is not set; give a folder with --target"
    target=$HOME/.local/bin
  fi
fi
mkdir -p "$target" 2>/dev/null || fail "cannot create $target"
[[ -w $target ]] || fail "$target is not writable (run as root, or give a folder with --target)"

# Downloads land in temporaries inside the target folder, so the final rename stays on one file
# system; they are removed whatever happens.
temporaries=()
cleanup() { ((${#temporaries[@]})) && rm -f "${temporaries[@]}"; return 0; }
trap cleanup EXIT

# download NAME URL SHA256 MAX_BYTES: sets `fetched` to the verified temporary file.
fetched=
download() {
  local name=$1 url=$2 want=$3 max_bytes=${KEYLOFT_FETCH_MAX_BYTES:-$4} tmp got size status=0
  [[ $want =~ ^[0-9a-f]{64}$ ]] || fail "$name: the pinned SHA-256 is not 64 hex digits"
  tmp=$(mktemp "$target/.$name.XXXXXX") || fail "cannot write in $target"
  temporaries+=("$tmp" "$tmp.log")
  echo "fetch-video-tools: downloading $name from $url"
  # head keeps one byte past the bound, which tells a body that is too large; curl then stops on
  # the closed pipe.
  curl --fail --silent --show-error --location --proto '=https,http' \
    --connect-timeout 15 --max-time "$max_seconds" \
    --speed-limit 1024 --speed-time "$stall_seconds" \
    --output - "$url" 2>"$tmp.log" | head -c "$((max_bytes + 1))" >"$tmp" || status=$?
  size=$(stat -c %s "$tmp")
  if ((size > max_bytes)); then
    fail "$name: the download passed $max_bytes bytes, more than any release of it; nothing was installed"
  fi
  if ((status != 0)); then
    local why
    why=$(tr '\n' ' ' <"$tmp.log")
    fail "$name: download failed: ${why% }; nothing was installed"
  fi
  got=$(sha256sum "$tmp" | cut -d' ' -f1)
  [[ $got == "$want" ]] || fail "$name: checksum mismatch (expected $want, got $got); nothing was installed"
  fetched=$tmp
}

# Both are fetched and checked before either replaces what is installed.
download yt-dlp "$ytdlp_base/$ytdlp_file" "$ytdlp_sha256" "$ytdlp_max_bytes"
ytdlp_tmp=$fetched
download qjs "$qjs_base/$qjs_file" "$qjs_sha256" "$qjs_max_bytes"
qjs_tmp=$fetched

# Each name itself is replaced (-T): a link there, even to a folder, gives way to the program.
# A real folder cannot be, and is refused before either is replaced.
for name in yt-dlp qjs; do
  if [[ -d $target/$name && ! -L $target/$name ]]; then
    fail "$target/$name is a folder; remove it and run again; nothing was installed"
  fi
done
chmod 755 "$ytdlp_tmp" "$qjs_tmp"
mv -fT "$ytdlp_tmp" "$target/yt-dlp"
mv -fT "$qjs_tmp" "$target/qjs"
echo "fetch-video-tools: installed yt-dlp $ytdlp_version as $target/yt-dlp"
echo "fetch-video-tools: installed qjs (QuickJS-ng $qjs_version) as $target/qjs"
