#!/usr/bin/env bash
# ./brindlemar into a pipe: a program the script starts and leaves running inherits the script's standard
# output and error, yet the pipe ends when the script ends (`./brindlemar s.brm 2>&1 | grep x` returns),
# with everything the script wrote delivered, and the program still running. Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
. "$root/tests/scripts/scenario.bash"
scenario_begin brmpipe
fail() { echo "FAIL: $*"; exit 1; }
cat > left.brm <<'SCRIPT'
FileAppend "note", "note.txt"
Run 'notepad.exe "' A_ScriptDir '\note.txt"'
FileAppend "to output`n", "*"
FileAppend "to error`n", "**"
ExitApp 3
SCRIPT
started=$(date +%s)
out=$(timeout 60 "$root/brindlemar" "$dir/left.brm" 2>&1 | cat; echo "codes ${PIPESTATUS[*]}")
took=$(( $(date +%s) - started ))
[ "$took" -lt 30 ] || fail "the pipe stayed open for $took s after the script ended"
printf '%s\n' "$out" | grep -qx 'to output' || fail "standard output lost: $out"
printf '%s\n' "$out" | grep -qx 'to error' || fail "standard error lost: $out"
printf '%s\n' "$out" | grep -qx 'codes 3 0' || fail "exit code not passed through: $out"
pgrep -f -- "$(basename "$dir").note.txt" > /dev/null || fail "the program the script started is not running"
echo "launcher_pipe: passed"
