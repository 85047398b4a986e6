#!/usr/bin/env bash
# Builds the Debian package dist/keyloft_<version>_amd64.deb with dpkg-deb: the program in
# /usr/lib/keyloft (linked as /usr/bin/keyloft), its "binaries/" folder with ffmpeg (a link to
# Debian's), the fetch script for yt-dlp and qjs, the desktop entry and the hicolor icons, and a
# postrm that removes the yt-dlp and qjs the fetch script put beside the program.
#
# Usage: package.sh [--with-video-tools]
#   --with-video-tools  also put yt-dlp and qjs into binaries/ (downloads them with
#                       scripts/fetch-video-tools.sh; needs the internet)
# Environment:
#   KEYLOFT_PACKAGE_BUILD_DIR  package this native build as it is (pages already embedded);
#                              without it the pages and a Release build in
#                              apps/app/native/build-release are built first
#   KEYLOFT_PACKAGE_OUT        output folder (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

with_tools=0
for arg in "$@"; do
  case $arg in
    --with-video-tools) with_tools=1 ;;
    *) echo "package: unknown argument: $arg (usage: package.sh [--with-video-tools])" >&2; exit 1 ;;
  esac
done

build_dir=${KEYLOFT_PACKAGE_BUILD_DIR:-}
if [[ -z $build_dir ]]; then
  build_dir=apps/app/native/build-release
  npm run build --silent
  cmake -S apps/app/native -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_AUTOMATION=OFF \
    -DKEYLOFT_DEV_PAGES=OFF >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)" --target keyloft
fi
program=$build_dir/keyloft
[[ -x $program ]] || { echo "package: no program at $program" >&2; exit 1; }

out=${KEYLOFT_PACKAGE_OUT:-dist}
version=$(node -p 'require("./apps/app/package.json").version')
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/keyloft

install -d "$lib/binaries" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/doc/keyloft" \
  "$root/usr/share/man/man1" "$root/DEBIAN"
install -m 755 "$program" "$lib/keyloft"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/keyloft"
ln -s ../lib/keyloft/keyloft "$root/usr/bin/keyloft"
ln -s ../../../bin/ffmpeg "$lib/binaries/ffmpeg"
install -m 755 scripts/fetch-video-tools.sh "$lib/fetch-video-tools"
if ((with_tools)); then
  scripts/fetch-video-tools.sh --target "$lib/binaries"
fi

install -m 644 packaging/keyloft.desktop "$root/usr/share/applications/keyloft.desktop"
# The window icon's artwork at the usual theme sizes.
for size in 16 24 32 48 64 128 256 512; do
  dir=$root/usr/share/icons/hicolor/${size}x${size}/apps
  install -d "$dir"
  node scripts/make-icon.mjs "$size" "$dir/keyloft.png"
  chmod 644 "$dir/keyloft.png"
done

gzip -9n <packaging/keyloft.1 >"$root/usr/share/man/man1/keyloft.1.gz"
chmod 644 "$root/usr/share/man/man1/keyloft.1.gz"
install -m 644 packaging/copyright "$root/usr/share/doc/keyloft/copyright"
{
  echo "keyloft ($version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Keyloft developers <packages@keyloft.app>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}")"
} | gzip -9n >"$root/usr/share/doc/keyloft/changelog.gz"
chmod 644 "$root/usr/share/doc/keyloft/changelog.gz"

# The Debian libraries the program links, from their shlibs information.
mkdir -p "$work/debian"
printf 'Source: keyloft\n\nPackage: keyloft\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e"root/usr/lib/keyloft/keyloft" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }

cat >"$root/DEBIAN/control" <<EOF
Package: keyloft
Version: $version
Architecture: $arch
Maintainer: Keyloft developers <packages@keyloft.app>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, ffmpeg
Section: sound
Priority: optional
Homepage: https://keyloft.app
Description: piano practice with a MIDI keyboard
 Keyloft shows a piece as falling notes and a score, listens to a MIDI
 keyboard and follows the player. It imports MIDI files, audio and videos.
 .
 Video search and import also need yt-dlp and a QuickJS interpreter; run
 /usr/lib/keyloft/fetch-video-tools as root to download pinned, checked
 releases of both into /usr/lib/keyloft/binaries.
EOF
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
install -m 755 packaging/postrm "$root/DEBIAN/postrm"

mkdir -p "$out"
deb=$out/keyloft_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: built $deb"
