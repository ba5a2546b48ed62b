#!/usr/bin/env bash
# Hotkeys pressed on the display: registered combinations fire as pseudo-threads with the hotkey variables
# set; a buffered press replays once, an unbuffered one is dropped; Suspend silences all but the exempt
# hotkey; a press during a message box runs at once; a press during a critical thread waits for it to end;
# a #HotIf variant fires before the global one of the same key; a burst over A_MaxHotkeysPerInterval asks.
# Arguments: wine loader, program, window probe.
set -uo pipefail
wine=$1 exe=$2
dir=$(mktemp -d /tmp/brmhotkeys.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*"; echo "--- log"; cat log.txt 2>/dev/null; echo "--- output"; cat out.txt 2>/dev/null; exit 1; }
command -v xdotool > /dev/null || fail "xdotool is missing"

cat > keys.brm <<'BRM'
log(text) => FileAppend(text "`n", "log.txt")
^!x::log("pressed " A_ThisHotkey " prior=" A_PriorHotkey " " (A_TimeSincePriorHotkey >= 0))
VK70::log("by vk " ThisHotkey)
#MaxThreadsBuffer
F2::log("buffered"), Sleep(400)
#MaxThreadsBuffer False
F3::log("unbuffered"), Sleep(400)
#SuspendExempt
F9::log("exempt " A_IsSuspended)
F11::Suspend
#SuspendExempt False
F4::
{
    log("box shows")
    MsgBox "waiting", , "T2"
    log("box closed")
}
F5::log("during box")
F6::
{
    Critical
    log("critical starts")
    Sleep 500
    log("critical ends")
}
F7::log("after critical")
F8::log("global F8")
#HotIf criterionHolds(ThisHotkey)
F8::log("HotIf F8 " ThisHotkey)
#HotIf
F12::
{
    A_MaxHotkeysPerInterval := 1, A_HotkeyInterval := 60000
    log("limit set")
}
F10::log("over the limit")
criterionHolds(name) {
    log("criterion " name " " A_ThisHotkey " " A_IsCritical)
    return true
}
SetTimer () => ExitApp(), -20000
WinShow "brm_id " A_ScriptHwnd
WinActivate "brm_id " A_ScriptHwnd
WinWaitActive "brm_id " A_ScriptHwnd, , 5
log("ready")
BRM

# One run of the script with its presses, in a subshell that ends the script however it ends.
attempt() (
    mkdir -p "run$1" && cd "run$1" && cp ../keys.brm .
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
    "$wine" "$exe" /ErrorStdOut=UTF-8 keys.brm > out.txt 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do grep -q ready log.txt 2>/dev/null && break; sleep 0.1; done
    grep -q ready log.txt 2>/dev/null || fail "the script did not start"
    sleep 0.3
    waitfor() {  # text: waits until the log has it
      for _ in $(seq 1 80); do grep -qx "$1" log.txt && return 0; sleep 0.1; done
      fail "no \"$1\" in the log"
    }
    # Other programs' windows on the display may take the focus: the keys go to the script's main window,
    # found once, as a search that meets a window closing meanwhile fails (and so sent nothing).
    xwindow() {  # title pattern: the first X window of that title, waited for
      local _
      for _ in $(seq 1 50); do xdotool search --name "$1" 2>/dev/null | head -1 | grep . && return 0; sleep 0.1; done
      return 1
    }
    main=$(xwindow 'keys.brm - Brindlemar') || fail "the main window is not on the display"
    key() { timeout 5 xdotool windowfocus --sync "$main" 2>/dev/null; timeout 5 xdotool key "$@"; }
    keybox() {  # the message box, a new window each time
      local box
      box=$(xwindow '^keys.brm$') || fail "the message box is not on the display"
      timeout 5 xdotool windowfocus --sync "$box" 2>/dev/null; timeout 5 xdotool key "$@"
    }

    key ctrl+alt+x; waitfor "pressed ^!x prior= 0"
    key F1; waitfor "by vk VK70"
    key ctrl+alt+x; waitfor "pressed ^!x prior=VK70 1"
    key F2 F2; sleep 1.2
    [ "$(grep -c '^buffered$' log.txt)" = 2 ] || fail "a buffered press did not run once more"
    key F3 F3; sleep 1.2
    [ "$(grep -c '^unbuffered$' log.txt)" = 1 ] || fail "an unbuffered press at the thread limit ran"
    key F11; sleep 0.3
    key ctrl+alt+x F9; waitfor "exempt 1"
    [ "$(grep -c '^pressed' log.txt)" = 2 ] || fail "a suspended hotkey fired"
    key F11; sleep 0.3
    key F9; waitfor "exempt 0"
    key F4; waitfor "box shows"; sleep 0.5
    keybox F5; waitfor "during box"; waitfor "box closed"
    [ "$(grep -n -x -e 'during box' -e 'box closed' log.txt | head -1 | cut -d: -f2)" = "during box" ] ||
      fail "the press during the message box waited for it"
    key F6; waitfor "critical starts"
    key F7; waitfor "after critical"
    [ "$(grep -x -e 'critical ends' -e 'after critical' log.txt | head -1)" = "critical ends" ] ||
      fail "a press interrupted the critical thread"
    key F8; waitfor "criterion F8 F8 16"; waitfor "HotIf F8 F8"
    grep -qx "global F8" log.txt && fail "the global variant fired with the #HotIf variant"
    # The second press within the interval asks whether to go on; No ends the script.
    key F12; waitfor "limit set"
    key F10
    for _ in $(seq 1 50); do xdotool search --name '^keys.brm$' > /dev/null && break; sleep 0.1; done
    keybox n
    for _ in $(seq 1 50); do kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.1; done
    kill -0 "${pids[0]}" 2>/dev/null && fail "the script did not exit"
    grep -qx "over the limit" log.txt && fail "the press over the limit ran"
    [ -s out.txt ] && fail "unexpected output"
    exit 0
)

# The display is shared with other programs, whose windows may take the focus between two presses and
# receive one: a run that lost a press is tried again, twice at most.
for n in 1 2 3; do
    attempt "$n" && exit 0
    echo "(attempt $n failed)"
done
exit 1
