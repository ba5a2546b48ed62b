#!/usr/bin/env bash
# The script-test runner fails a test whose script leaked objects it did not declare, and one that declares
# a leak that does not happen; it passes the declared leak, and names a closure cycle without failing. Arguments: wine loader, program (the test build
# beside it is the one the runner is given).
set -uo pipefail
wine=$1 exe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=$here/../../../tools/run-script-test
test_exe=$(dirname "$exe")/BrindlemarTest.exe
[ -f "$test_exe" ] || { echo "FAIL: no test build at $test_exe"; exit 1; }
dir=$(mktemp -d /tmp/brmleakrun.XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; echo "--- runner said:"; cat "$dir/said.txt"; exit 1; }

cp "$here/leak_check.brm" "$here/leak_check.out" "$dir/"
run() { bash "$runner" "$wine" "$dir/leak_check.brm" "$test_exe" "$test_exe" > "$dir/said.txt" 2>&1; }

# declaration, expected runner status, a line the runner must say (empty: none)
cases=(
  ""                                           1 "  brindlemar: leaked objects: Map 1"
  "brindlemar: leaked objects: Map 1"          0 "  brindlemar: closure-cycle objects: Array 1, Closure 1"
  "brindlemar: leaked objects: Map 2"          1 "  leak_check.leaks declares instead:"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  declared=${cases[i]} want=${cases[i+1]} line=${cases[i+2]}
  rm -f "$dir/leak_check.leaks"
  [ -n "$declared" ] && printf '%s\n' "$declared" > "$dir/leak_check.leaks"
  run; got=$?
  [ "$got" = "$want" ] || fail "declared \"$declared\": the runner ended with $got, expected $want"
  [ -z "$line" ] || grep -qxF -- "$line" "$dir/said.txt" || fail "declared \"$declared\": no line \"$line\""
done

# A script that leaks nothing but declares a leak fails too: declarations stay true.
printf 'FileAppend "end`n", "*"\n' > "$dir/leak_check.brm"
printf 'end\n' > "$dir/leak_check.out"
printf 'brindlemar: leaked objects: Map 1\n' > "$dir/leak_check.leaks"
run; got=$?
[ "$got" = 1 ] && grep -q '^LEAK DECLARED BUT NONE FOUND' "$dir/said.txt" || fail "a false declaration passed"
rm -f "$dir/leak_check.leaks"
run || fail "a script that leaks nothing failed"
echo "ok"
