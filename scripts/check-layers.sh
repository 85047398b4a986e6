#!/usr/bin/env bash
# Fails on a native include that points up or sideways (see ARCHITECTURE.md):
#   shell                      includes shell only
#   lib (core)                 lib, shell
#   lower layers               themselves, lib, shell
#   features                   themselves, lib, shell, lower layers
#   app                        anything
#   test-support               lib, shell, lower layers
# A module's tests and benchmarks may also include test-support.
# Usage: check-layers.sh [native folder]   (default apps/app/native)
set -uo pipefail
native=${1:-"$(dirname "$0")/../apps/app/native"}
cd "$native" || exit 2

lower=" library_store permissions http process youtube_errors "
modules=" $(cd src && ls -d */ | tr -d / | tr '\n' ' ') test-support ble-plugin "

layer() {
  case "$1" in
    shell) echo shell ;;
    lib) echo core ;;
    app) echo app ;;
    test-support) echo test-support ;;
    *) if [[ $lower == *" $1 "* ]]; then echo lower; else echo feature; fi ;;
  esac
}

allowed() {  # allowed FROM TO IN_TESTS
  local from=$1 to=$2 tests=$3 lf lt
  [[ $from == "$to" ]] && return 0
  lf=$(layer "$from"); lt=$(layer "$to")
  [[ $tests == 1 && $lt == test-support ]] && return 0
  case "$lf" in
    app) return 0 ;;
    shell) return 1 ;;
    core) [[ $lt == shell ]] ;;
    lower) [[ $lt == shell || $lt == core ]] ;;
    feature | test-support) [[ $lt == shell || $lt == core || $lt == lower ]] ;;
  esac
}

bad=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${rest#*:}")
  [[ -z $target || $modules != *" $target "* ]] && continue
  case "$file" in
    src/*) from=${file#src/}; from=${from%%/*} ;;
    *) from=${file%%/*} ;;
  esac
  tests=0
  [[ $file == */tests/* || $file == */bench/* || $from == test-support ]] && tests=1
  if ! allowed "$from" "$target" "$tests"; then
    echo "$file:$line: $from ($(layer "$from")) includes $target ($(layer "$target")): includes point down only"
    bad=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src test-support ble-plugin 2>/dev/null \
           --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cpp.in')

if ((bad)); then exit 1; fi
echo "layers: every include points down"
