#!/usr/bin/env bash
# Fails on a native include that points up or sideways. The modules, their
# layers and what each layer may use are declared in apps/app/native/layers.txt
# (CMake checks the links from the same file). Every include form is
# followed: "mod/x.hpp", "../mod/x.hpp", "x.hpp" and <mod/x.hpp>, each
# resolved as the compiler would (the file's folder for quoted ones, then the
# include roots) to the module that holds the header.
# Usage: check-layers.sh [native folder]   (default apps/app/native)
set -uo pipefail
native=${1:-"$(dirname "$0")/../apps/app/native"}
cd "$native" || exit 2

declare -A layer_of uses
modules=()
tests_use=""
while read -r first rest; do
  first=${first%%#*}
  [[ -z $first ]] && continue
  rest=${rest%%#*}
  case "$first" in
    layer) read -r name list <<<"$rest"; uses[$name]=" $list " ;;
    tests) tests_use=" $rest " ;;
    *) modules+=("$first"); layer_of[$first]=${rest//[[:space:]]/} ;;
  esac
done <layers.txt

# REPLY: the listed module holding path $1 (the longest listed prefix), or "".
module_of() {
  local m best=""
  for m in "${modules[@]}"; do
    if [[ $1 == "$m" || $1 == "$m"/* ]] && ((${#m} > ${#best})); then best=$m; fi
  done
  REPLY=$best
}

# REPLY: path $1 with "." and ".." folded away.
normalize() {
  local IFS=/ part
  local -a parts out=()
  read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case "$part" in
      '' | .) ;;
      ..) if ((${#out[@]})) && [[ ${out[-1]} != .. ]]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  REPLY="${out[*]}"
}

bad=0
# Every source folder holds a listed module or lies above one.
for dir in src/*/; do
  dir=${dir%/}
  module_of "$dir"
  if [[ -z $REPLY ]] && ! printf '%s\n' "${modules[@]}" | grep -q "^$dir/"; then
    echo "$dir: no layer in layers.txt"
    bad=1
  fi
done

sources=()
for m in "${modules[@]}"; do [[ -d $m ]] && sources+=("$m"); done
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
  form=${BASH_REMATCH[1]}
  header=${BASH_REMATCH[2]}
  module_of "$file"
  from=$REPLY
  [[ -z $from ]] && continue
  # Where the compiler looks: the file's own folder (quoted only), then the roots.
  roots=(src .)
  [[ $from == ble-plugin ]] && roots=(ble-plugin/src src .)
  [[ $form == '"' ]] && roots=("${file%/*}" "${roots[@]}")
  to=""
  for root in "${roots[@]}"; do
    normalize "$root/$header"
    if [[ -f $REPLY ]]; then
      module_of "$REPLY"
      to=$REPLY
      break
    fi
  done
  [[ -z $to || $to == "$from" ]] && continue
  lf=${layer_of[$from]}
  lt=${layer_of[$to]}
  allowed=${uses[$lf]}
  [[ $file == */tests/* || $file == */bench/* ]] && allowed+=$tests_use
  [[ $allowed == *" * "* || $allowed == *" $lt "* ]] && continue
  echo "$file:$line: $from ($lf) includes $to ($lt): $lf may use only${allowed% } (layers.txt)"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "${sources[@]}" 2>/dev/null \
           --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cpp.in')

if ((bad)); then exit 1; fi
echo "layers: every include points down"
