#!/usr/bin/env bash
# The single-instance question on a display no one sees (BRM_UNSEEN_DISPLAY, as the launcher sets on its
# private display): the second instance says on standard error what it asks and how to end the run, as
# soon as it asks, instead of waiting in silence. Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmunseenonce
fail() { echo "FAIL: $*"; echo "--- first:"; cat first.err 2>/dev/null; echo "--- second:"; cat second.err 2>/dev/null; exit 1; }
printf 'FileAppend "started`n", "log.txt"\nPersistent\n' > once.brm
"$wine" "$exe" /ErrorStdOut=UTF-8 "$wdir\\once.brm" > first.out 2> first.err &
pids+=($!)
logged started || fail "the first instance did not start"
BRM_UNSEEN_DISPLAY=:99 "$wine" "$exe" /ErrorStdOut=UTF-8 "$wdir\\once.brm" > second.out 2> second.err &
second=$!
pids+=("$second")
for _ in $(seq 1 200); do grep -q 'waits on a display no one sees' second.err && break; sleep 0.1; done
grep -q 'a message box waits on a display no one sees' second.err || fail "no note within 20 s"
grep -qx '  title: once.brm' second.err || fail "the note does not name the script"
grep -q '  text: An older instance of this script is already running' second.err || fail "the note does not say what is asked"
grep -qx '  buttons: Yes, No (default Yes)' second.err || fail "the note does not list the buttons"
kill -0 "$second" 2>/dev/null || fail "the second instance did not wait for an answer"
echo "instance_unseen: passed"
