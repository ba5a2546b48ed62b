#!/usr/bin/env bash
# The order of events between two instances of one script, as their OnExit callbacks and start lines
# log them: #SingleInstance Force and /restart close the older instance (reasons "Single" and "Reload")
# before the newer one runs; an older instance that cancels its exit makes the newer one ask "Keep
# waiting?" (No ends it with 2; Yes waits on, here until the older one is closed); #SingleInstance Prompt
# asks first (No ends the newer one with 0). Arguments: wine loader, program, window probe.
set -uo pipefail
wine=$1 exe=$2 probe=$3
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmorder
fail() { echo "FAIL: $*"; echo "--- log:"; cat log.txt 2>/dev/null; for t in *.dialog.txt; do [ -f "$t" ] && { echo "--- $t:"; cat "$t"; }; done; exit 1; }

for mode in Force Off Prompt; do
  cat > "$mode.brm" <<BRM
#SingleInstance $mode
log(s) => FileAppend(s "\`n", "log.txt")
refusals := A_Args.Length > 1 ? Integer(A_Args[2]) : 0  ; exit requests this instance cancels
logExit(reason, code) {
    global refusals
    log(A_Args[1] " exit: " reason " " code (refusals ? " (cancelled)" : ""))
    if refusals {
        refusals -= 1
        return 1
    }
}
OnExit logExit
log(A_Args[1] " started")
Persistent
BRM
done

start() {  # [switch] script name [refusals]: an instance in the background; sets $last
  local switches=(/ErrorStdOut=UTF-8)
  case $1 in /*) switches+=("$1"); shift ;; esac
  local script=$1; shift
  "$wine" "$exe" "${switches[@]}" "$wdir\\$script" "$@" > "$1.out" 2>&1 &
  last=$!; pids+=("$last")
}
start_tool() {  # buttons script name: an instance run by the dialog tool; sets $last
  local buttons=$1 script=$2 name=$3
  timeout -k 5 25 "$wine" "$tool" "$wdir\\$name.dialog.txt" "$buttons" "$wexe" /ErrorStdOut=UTF-8 "$wdir\\$script" "$name" \
    > "$name.out" 2>&1 < /dev/null &
  last=$!; pids+=("$last")
}
pressed() { for _ in $(seq 1 100); do grep -qx -- "> press $2" "$1.dialog.txt" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
close() { "$wine" "$probe" "$1" post 0x10 0 0; }  # WM_CLOSE to the main window whose title has $1
expect_log() { [ "$(cat log.txt)" = "$1" ] || fail "$2: unexpected order"; rm -f log.txt; }
expect_dialogs() { [ "$(tr -d '\r' < "$1.dialog.txt")" = "$2" ] || fail "$1: unexpected dialogs"; }

# Force: the older instance's OnExit sees "Single" before the newer instance's first line runs.
start Force.brm old; old=$last; logged "old started" || fail "Force: the first instance did not start"
start Force.brm new; new=$last; logged "new started" || fail "Force: the newer instance did not run"
gone "$old" || fail "Force: the older instance is still running"
wait "$old"; code=$?; [ $code = 0 ] || fail "Force: the older instance exited with $code"
close Force.brm; gone "$new" || fail "Force: the newer instance did not end on WM_CLOSE"
expect_log "old started
old exit: Single 0
new started
new exit: Close 0" Force

# /restart closes the older instance with the reason "Reload", even under #SingleInstance Off.
start Off.brm old; old=$last; logged "old started" || fail "/restart: the first instance did not start"
start /restart Off.brm new; new=$last; logged "new started" || fail "/restart: the newer instance did not run"
gone "$old" || fail "/restart: the older instance is still running"
close Off.brm; gone "$new" || fail "/restart: the newer instance did not end on WM_CLOSE"
expect_log "old started
old exit: Reload 0
new started
new exit: Close 0" /restart

# An older instance that cancels the replace request: after about 2 s the newer one asks whether to keep
# waiting. No ends it with 2 and the older one runs on; Yes waits until the older one ends (WM_CLOSE).
keep_waiting='title: Force.brm
text:
Could not close the previous instance of this script.  Keep waiting?
buttons: &Yes &No'
start Force.brm old 2; old=$last; logged "old started" || fail "cancel: the first instance did not start"
start_tool '&No' Force.brm new1; tool1=$last
gone "$tool1" || fail "cancel: the newer instance did not give up after No"
wait "$tool1"; code=$?; [ $code = 2 ] || fail "cancel: the newer instance exited with $code after No"
expect_dialogs new1 "$keep_waiting
> press &No"
kill -0 "$old" 2>/dev/null || fail "cancel: the older instance ended although it cancelled"
start_tool '&Yes' Force.brm new2; tool2=$last
pressed new2 '&Yes' || fail "cancel: the newer instance did not ask a second time"
close Force.brm  # only the older instance has a main window yet
logged "new2 started" || fail "cancel: the newer instance did not run once the older one ended"
gone "$old" || fail "cancel: the older instance did not end on WM_CLOSE"
close Force.brm; gone "$tool2" || fail "cancel: the newer instance did not end on WM_CLOSE"
expect_dialogs new2 "$keep_waiting
> press &Yes"
expect_log "old started
old exit: Single 0 (cancelled)
old exit: Single 0 (cancelled)
old exit: Close 0
new2 started
new2 exit: Close 0" cancel

# Prompt: No leaves the older instance alone and ends the newer one with 0; Yes replaces the older one.
prompt='title: Prompt.brm
text:
An older instance of this script is already running.  Replace it with this instance?
Note: To avoid this message, see #SingleInstance in the help file.
buttons: &Yes &No'
start Prompt.brm old; old=$last; logged "old started" || fail "Prompt: the first instance did not start"
start_tool '&No' Prompt.brm new1; tool1=$last
gone "$tool1" || fail "Prompt: the newer instance did not end after No"
wait "$tool1"; code=$?; [ $code = 0 ] || fail "Prompt: the newer instance exited with $code after No"
expect_dialogs new1 "$prompt
> press &No"
start_tool '&Yes' Prompt.brm new2; tool2=$last
logged "new2 started" || fail "Prompt: the newer instance did not run after Yes"
gone "$old" || fail "Prompt: the older instance is still running after Yes"
close Prompt.brm; gone "$tool2" || fail "Prompt: the newer instance did not end on WM_CLOSE"
expect_dialogs new2 "$prompt
> press &Yes"
expect_log "old started
old exit: Single 0
new2 started
new2 exit: Close 0" Prompt
[ -z "$(ours)" ] || fail "a process of this test is still running"
echo "instance order: passed"
