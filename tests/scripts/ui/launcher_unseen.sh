#!/usr/bin/env bash
# ./brindlemar on the private display: a dialog that waits there says so on standard error as soon as it
# shows, and Ctrl+C (SIGINT to the launcher) ends the run with code 130 rather than leave it waiting for
# an answer no one can give. Runs inside the session ./test holds, on its private display (as
# startup/launcher_private_display does); otherwise it checks nothing. Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
state=/tmp/brindlemar-resident.$UID
if [ -z "${DISPLAY:-}" ] || ! read -r n _ < "$state/display" 2>/dev/null || [ "$DISPLAY" != ":$n" ]; then
  echo "launcher_unseen: ./test runs on the caller's display; nothing to check"; exit 0
fi
. "$root/tests/scripts/scenario.bash"
scenario_begin brmunseen
fail() { echo "FAIL: $*"; echo "  stderr: $(cat err 2>/dev/null)"; exit 1; }
printf 'MsgBox("Waiting for no one", "Unseen", "YesNo")\n' > wait.brm
# Started with SIGINT at its default: a background job's is ignored, and an ignored signal cannot be trapped.
env -u DISPLAY perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' "$root/brindlemar" "$dir/wait.brm" > out 2> err &
launcher=$!
pids+=("$launcher")
for _ in $(seq 1 200); do grep -q 'a message box waits on a display no one sees' err && break; sleep 0.1; done
grep -q 'a message box waits on a display no one sees' err || fail "no note within 20 s"
grep -qx '  title: Unseen' err && grep -qx '  text: Waiting for no one' err && grep -qx '  buttons: Yes, No (default Yes)' err ||
  fail "the note does not say what waits"
grep -q 'Ctrl+C ends the run' err || fail "the note does not say how to end the run"
kill -INT "$launcher"
gone "$launcher" || fail "the launcher is still running 10 s after SIGINT"
wait "$launcher"; code=$?
[ "$code" = 130 ] || fail "exit code $code, not 130"
for _ in $(seq 1 50); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "the interpreter outlived the launcher: $(ours | tr '\n' ' ')"
echo "launcher_unseen: passed"
