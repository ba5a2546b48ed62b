#!/usr/bin/env bash
# A Gui window takes the keys a dialog takes, pressed on the display: Tab and Shift+Tab move the focus,
# Enter presses the default button, Escape raises the Escape event (also from an Edit), Ctrl+Tab turns a
# Tab control's page, Ctrl+A selects an Edit's text, and a WantTab Edit takes Tab as text.
# Arguments: wine loader, program, window probe.
set -uo pipefail
wine=$1 exe=$2
dir=$(mktemp -d /tmp/brmguikeys.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*"; echo "--- log:"; cat log.txt 2>/dev/null; echo "--- output:"; cat out.txt 2>/dev/null; exit 1; }

cat > keys.brm <<'BRM'
SetTimer(() => ExitApp(1), -60000)  ; the guard: never outlive the test
SetTimer(() => FileExist("done") && ExitApp(), 100)
log(s) => FileAppend(s "`n", "log.txt")
g := Gui(, "Keys " A_Args[1])
one := g.AddEdit("vOne w150", "first")
two := g.AddEdit("vTwo w150", "second")
tabbed := g.AddEdit("vTabbed w150 WantTab")
ok := g.AddButton("Default", "OK")
tab := g.AddTab2("w200 h60", ["First", "Second"])
for ctrl in [one, two, tabbed]
    ctrl.OnEvent("Focus", (c, *) => log("focus " c.Name))
ok.OnEvent("Click", (*) => log("click OK"))
g.OnEvent("Escape", (*) => log("escape"))
tab.OnEvent("Change", (c, *) => log("tab " c.Text))
show(*) {
    ; What the shell asks to see, through a file: the selection of an Edit, the text of another.
    if FileExist("ask-selection") {
        FileDelete("ask-selection")
        sel := SendMessage(0xB0, 0, 0, one)  ; EM_GETSEL
        log("selection " (sel & 0xFFFF) "-" (sel >> 16) " of " StrLen(one.Value))
    }
    if FileExist("ask-tabbed") {
        FileDelete("ask-tabbed")
        log("tabbed [" StrReplace(tabbed.Value, "`t", "\t") "]")
    }
}
SetTimer(show, 50)
g.Show()
WinActivate(g)
log("ready")
BRM
token=$$-$RANDOM
"$wine" "$exe" /ErrorStdOut=UTF-8 keys.brm "$token" > out.txt 2>&1 &
pid=$!
waitfor() {  # text: waits until the log has the line
  for _ in $(seq 1 100); do grep -qxF "$1" log.txt 2>/dev/null && return 0; sleep 0.1; done
  fail "no \"$1\" in the log"
}
waitfor ready
xid=
for _ in $(seq 1 50); do xid=$(xdotool search --name "^Keys $token\$" 2>/dev/null | head -1); [ -n "$xid" ] && break; sleep 0.1; done
[ -n "$xid" ] || fail "the window is not on the display"
press() {  # keys...: the window takes the keyboard first, since the display may be shared
  xdotool windowactivate --sync "$xid" 2>/dev/null || xdotool windowfocus --sync "$xid" 2>/dev/null
  xdotool key --clearmodifiers "$@"
}
waitfor "focus One"
press Tab;            waitfor "focus Two"
press shift+Tab;      waitfor "focus One"
press Return;         waitfor "click OK"
press Escape;         waitfor "escape"
press ctrl+a; sleep 0.3; touch ask-selection; waitfor "selection 0-5 of 5"
press ctrl+Tab;       waitfor "tab Second"
press ctrl+shift+Tab; waitfor "tab First"
press Tab Tab;        waitfor "focus Tabbed"
press x Tab y; sleep 0.3; touch ask-tabbed; waitfor 'tabbed [x\ty]'
touch done
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the script did not end"
pid=
echo "the keys did what a dialog's keys do"
