#!/usr/bin/env bash
# Every example of the manual, guides and reference alike, is a script that loads: each file that
# tools/make-manual wrote is checked with /validate (loaded, not run), two at a time. A failure names the
# source line the example came from.
# Arguments: wine loader, program, the examples folder.
set -uo pipefail
wine=$1 exe=$2 dir=$3
cd "$dir" || { echo "FAIL: no examples folder $dir"; exit 1; }
check() {
  local out rc
  out=$(timeout -k 5 30 "$wine" "$exe" /ErrorStdOut=UTF-8 /validate "$1" 2>&1 < /dev/null); rc=$?
  [ $rc = 0 ] && return 0
  printf '%s (%s): exit code %s\n%s\n\n' "$(awk -F'\t' -v f="$1" '$1 == f { print $2 }' index.txt)" "$1" "$rc" \
    "$(printf '%s\n' "$out" | tr -d '\r' | sed 's/^/    /')"
}
export -f check
export wine exe
count=$(ls -- *.brm 2>/dev/null | wc -l)
failures=$(ls -- *.brm 2>/dev/null | xargs -r -P2 -I{} bash -c 'check "$1"' _ {})
if [ -n "$failures" ]; then
  printf 'Examples that do not load:\n\n%s' "$failures"
  exit 1
fi
echo "all $count examples load"
