#!/usr/bin/env bash
# Reload starts the script again with /restart; the new instance closes the old one, whose OnExit sees the
# reason "Reload" before the new instance's first line runs; the old one exits with 0.
# Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
dir=$(mktemp -d /tmp/brmreload.XXXXXX)
# The reloaded instance is not this shell's child: it is found by the unique folder in its command line.
ours() { pgrep -f -- "$(basename "$dir")" | grep -vx "$$"; }
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  for p in $(ours); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*"; echo "--- log:"; cat log.txt 2>/dev/null; cat first.out; exit 1; }
cat > again.brm <<'BRM'
found := 0
Loop Files "marker.txt"
    found := 1
name := found ? "second" : "first"
OnExit (reason, code) => FileAppend(name " exit: " reason " " code "`n", "log.txt")
FileAppend name " started`n", "log.txt"
if found
    ExitApp
FileAppend "", "marker.txt"
Persistent
Reload
BRM
"$wine" "$exe" /ErrorStdOut=UTF-8 "$(printf 'Z:%s' "$dir" | sed 's|/|\\|g')\\again.brm" > first.out 2>&1 &
first=$!
for _ in $(seq 1 150); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the first instance was not closed by the reloaded one"
wait "$first"; code=$?; first=
[ $code = 0 ] || fail "the first instance exited with $code"
for _ in $(seq 1 100); do grep -q 'second exit' log.txt 2>/dev/null && break; sleep 0.1; done
[ "$(cat log.txt)" = "first started
first exit: Reload 0
second started
second exit: Exit 0" ] || fail "unexpected order"
for _ in $(seq 1 50); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "the reloaded instance did not end after its ExitApp"
echo "reload: passed"
