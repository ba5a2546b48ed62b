#!/usr/bin/env bash
# Reload starts the script again with /restart; the new instance closes the old one, whose OnExit sees the
# reason "Reload" before the new instance's first line runs; the old one exits with 0.
# Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmreload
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
"$wine" "$exe" /ErrorStdOut=UTF-8 "$wdir\\again.brm" > first.out 2>&1 &
first=$!; pids+=("$first")
gone "$first" || fail "the first instance was not closed by the reloaded one"
wait "$first"; code=$?
[ $code = 0 ] || fail "the first instance exited with $code"
logged "second exit: Exit 0"
[ "$(cat log.txt)" = "first started
first exit: Reload 0
second started
second exit: Exit 0" ] || fail "unexpected order"
for _ in $(seq 1 50); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "the reloaded instance did not end after its ExitApp"
echo "reload: passed"
