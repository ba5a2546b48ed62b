#!/usr/bin/env bash
# The standard commands of the tray menu and the menu bar, and the menu bar's keys: Reload from the tray
# menu (the older instance's OnExit sees "Reload" before the new one runs), a Reload that cannot launch
# ("The script could not be reloaded."; Reload from the script raises the launch's error), Help (nothing
# without a help file, else the file opened), Frame Peek run through the interpreter from the
# installation folder the registry names or, first, from beside the program, Help from an installation
# folder whose name holds a blank, Edit Script opening the script in Notepad and activating that window the
# second time, and the keys Ctrl+V, Ctrl+L, F5, Pause, Ctrl+R and F1 pressed in the main window's pane.
# Arguments: wine loader, program, window probe.
set -uo pipefail
wine=$1 exe=$2 probe=$3
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
# The script writes the installation folder for the companion and removes it at its exit.
scenario_extra() { [ -f "$dir/regkey" ] && "$wine" reg delete 'HKCU\Software\Brindlemar' /f > /dev/null 2>&1; }
scenario_begin brmcommands
fail() { echo "FAIL: $*"; echo "--- log:"; cat log.txt 2>/dev/null; echo "--- dialogs:"; cat dialogs.txt 2>/dev/null; exit 1; }
probe() { "$wine" "$probe" "$1" "${@:2}" | tr -d '\r'; }

# Reload from the tray menu.
cat > again.brm <<'BRM'
name := FileExist("marker.txt") ? "second" : "first"
OnExit (reason, code) => FileAppend(name " exit: " reason " " code "`n", "log.txt")
FileAppend name " started`n", "log.txt"
if name = "second"
    ExitApp
FileAppend "", "marker.txt"
Persistent
BRM
"$wine" "$exe" /ErrorStdOut=UTF-8 "$wdir\\again.brm" > again.out 2>&1 &
first=$!; pids+=("$first")
logged "first started" || fail "Reload: the script did not start"
probe again.brm command 65303
gone "$first" || fail "Reload from the tray menu did not close the older instance"
logged "second exit: Exit 0" || fail "Reload from the tray menu did not start the script again"
[ "$(cat log.txt)" = "first started
first exit: Reload 0
second started
second exit: Exit 0" ] || fail "Reload from the tray menu: unexpected order"
for _ in $(seq 1 50); do [ -z "$(ours)" ] && break; sleep 0.1; done
rm -f log.txt

# The other commands, in a script whose initial working folder is removed once it runs, so that the
# restart command line cannot be launched there.
cat > std.brm <<'BRM'
Persistent
log(s) => FileAppend(s "`n", "log.txt")
x := 42
OnExit (reason, code) => (RegDeleteKey("HKCU\Software\Brindlemar"), log("exit: " reason " " code))
RegWrite A_ScriptDir, "REG_SZ", "HKCU\Software\Brindlemar", "InstallDir"
FileAppend "", "regkey"
OnMessage 0x5555, (*) => reloadFromScript()
reloadFromScript() {
    try {
        Reload
        log("reloaded?")
    } catch as e {
        log("Reload from the script: " Type(e) ": " e.Message)
    }
}
editors() => WinGetCount("std.brm brm_exe notepad.exe")
OnMessage 0x5556, (*) => (WinWait("std.brm - Notepad", , 10), log("editor: " WinGetTitle() ", windows " editors()))
; Tests running beside this one may show windows of their own meanwhile, so a stolen foreground is tried again.
editAgain(*) {
    Loop 3 {
        WinActivate A_ScriptHwnd
        before := WinActive("std.brm - Notepad") != 0
        Edit
        Sleep 300
        after := WinActive("std.brm - Notepad") != 0
        if !before && after
            break
    }
    log("editor again, windows " editors() ", active before " before " after " after)
}
OnMessage 0x5557, editAgain
OnMessage 0x5559, (*) => (RegWrite(A_ScriptDir "\my tools", "REG_SZ", "HKCU\Software\Brindlemar", "InstallDir"), log("install folder moved"))
OnMessage 0x5558, (*) => (WinClose("std.brm - Notepad"), log("editor closed " WinWaitClose("std.brm - Notepad", , 5)))
ListLines
log("ready")
BRM
# The companion sees the command line the launch operation builds from a program and separate parameters.
cat > Framepeek.brm <<'BRM'
line := DllCall("GetCommandLineW", "Str")
FileAppend "frame peek ran: " A_ScriptName ", " (line == '"' A_BrmPath '" /script "' A_ScriptFullPath '"' ? "command line as built" : line) "`n", "log.txt"
BRM
mkdir start
# The program runs from a folder of its own: the build's folder holds the shipped companion, which would be
# found beside the program before the installation folder is looked at.
mkdir bin && cp "$exe" bin/
(cd start && timeout -k 5 60 "$wine" "$tool" "$wdir\\dialogs.txt" 'OK|OK' "$wdir\\bin\\$(basename "$exe")" /ErrorStdOut=UTF-8 "$wdir\\std.brm" \
  > ../std.out 2>&1 < /dev/null) &
script=$!; pids+=("$script")
logged ready || { cat std.out; fail "the script did not start"; }
rmdir start

# Keys of the menu bar, pressed in the main window's pane.
probe std.brm key 0x56 ctrl  # Ctrl+V
for _ in $(seq 1 20); do probe std.brm pane | grep -qx 'x: 42' && break; sleep 0.1; done
probe std.brm pane | grep -qx 'x: 42' || fail "Ctrl+V did not show the variables"
probe std.brm key 0x4C ctrl  # Ctrl+L
for _ in $(seq 1 20); do probe std.brm pane | grep -q '^Script lines most recently executed' && break; sleep 0.1; done
probe std.brm pane | grep -q '^Script lines most recently executed' || fail "Ctrl+L did not show the lines"
before=$(probe std.brm pane | grep -c '^[0-9][0-9][0-9]: ')
probe std.brm post 0x5555 0 0  # runs lines: Reload fails in the script
logged "Reload from the script: ValueError: Parameter #2 invalid." || fail "Reload from the script did not fail with the launch's error"
probe std.brm key 0x74  # F5
for _ in $(seq 1 20); do [ "$(probe std.brm pane | grep -c '^[0-9][0-9][0-9]: ')" -gt "$before" ] && break; sleep 0.1; done
[ "$(probe std.brm pane | grep -c '^[0-9][0-9][0-9]: ')" -gt "$before" ] || fail "F5 did not refresh the lines"
probe std.brm key 0x13  # Pause
probe std.brm send 0x211 0 0 > /dev/null  # WM_ENTERMENULOOP marks Pause Script by the state
probe std.brm menu | grep -qx '  &Pause Script\\tPause \[65403\] checked' || fail "the Pause key did not pause"
probe std.brm send 0x212 0 0 > /dev/null
probe std.brm key 0x13
probe std.brm send 0x211 0 0 > /dev/null
probe std.brm menu | grep -qx '  &Pause Script\\tPause \[65403\]' || fail "the Pause key did not resume"
probe std.brm send 0x212 0 0 > /dev/null

# Help: no help file beside the program or in the installation folder, so nothing happens; Frame Peek
# runs the companion script from the installation folder.
probe std.brm key 0x70  # F1
probe std.brm command 65302
logged "frame peek ran: Framepeek.brm, command line as built" || fail "Frame Peek did not run the companion from the installation folder"
# One beside the program comes first (a script starts in its own folder).
echo 'FileAppend "frame peek ran beside the program`n", "..\log.txt"' > bin/Framepeek.brm
probe std.brm command 65302
logged "frame peek ran beside the program" || fail "Frame Peek did not prefer the companion beside the program"
[ -z "$(pgrep -f -- "$(basename "$dir").Brindlemar.chm")" ] || fail "Help launched a help file that is not there"
# With a help file in the installation folder, Help opens it with its program (the test ends the viewer).
: > Brindlemar.chm
probe std.brm command 65301
# The viewer may end at once on the empty file: it is looked for often, so that a short life is seen.
viewer=
for _ in $(seq 1 500); do viewer=$(pgrep -f -- "$(basename "$dir").Brindlemar.chm"); [ -n "$viewer" ] && break; sleep 0.02; done
[ -n "$viewer" ] || fail "Help did not open the help file from the installation folder"
kill -9 $viewer 2>/dev/null
# In an installation folder whose name holds a blank the help file is opened as one file: the program
# that the part of its path before the blank names is not run.
mkdir "my tools" && : > "my tools/Brindlemar.chm"
cp "$(dirname "$exe")/tests/ControlsWindow.exe" my.exe
probe std.brm post 0x5559 0 0
logged "install folder moved" || fail "the script did not move the installation folder"
probe std.brm command 65301
# The viewer's command line names the viewer first; the wrong program's begins with the help file's path.
# Opening is checked above: the viewer sometimes ends at once on the empty file, so only the wrong program
# is a failure here.
viewer= wrong=
for _ in $(seq 1 250); do
  viewer=$(pgrep -f -- "\\.exe .*my tools.Brindlemar\\.chm"); wrong=$(pgrep -f -- "^Z:.*my tools.Brindlemar\\.chm")
  [ -n "$viewer$wrong" ] && break; sleep 0.02
done
[ -n "$viewer$wrong" ] && kill -9 $viewer $wrong 2>/dev/null
[ -z "$wrong" ] || fail "Help ran the program named by the part of the help file's path before a blank"
# Ctrl+R: the restart cannot be launched in the removed folder. A key posted while the help file's failure
# dialog is still open is taken by that dialog's own message loop, so the key waits until every dialog seen
# is answered, and a press that found such a dialog after all is made again.
answered() { [ "$(grep -c '^title: ' dialogs.txt 2>/dev/null)" = "$(grep -c '^> press' dialogs.txt 2>/dev/null)" ]; }
for _ in 1 2 3; do
  for _ in $(seq 1 50); do answered && { sleep 0.3; answered; } && break; sleep 0.1; done
  probe std.brm key 0x52 ctrl
  for _ in $(seq 1 100); do grep -q 'could not be reloaded' dialogs.txt 2>/dev/null && tr -d '\r' < dialogs.txt | tail -n 1 | grep -qx '> press OK' && break 2; sleep 0.1; done
done
# Wine's shell now and then fails to open the help file while other tests keep the machine busy; the
# launch failure it then reports for the help file in the folder with a blank is not what this checks.
[ "$(tr -d '\r' < dialogs.txt | sed '/^title: std.brm$/{N;N;N;N;/Could not launch Brindlemar.chm/d}')" = 'title: std.brm
text:
The script could not be reloaded.
buttons: OK[default]
> press OK' ] || fail "Ctrl+R in a removed folder did not say that the script could not be reloaded"

# Edit Script opens the script in Notepad (no "edit" verb for the file); the second time the editor's
# window is activated instead.
probe std.brm command 65304
probe std.brm post 0x5556 0 0
logged "editor: std.brm - Notepad, windows 1" || fail "Edit Script did not open the script in Notepad"
probe std.brm post 0x5557 0 0
logged "editor again, windows 1, active before 0 after 1" || fail "Edit did not activate the editor's window"
probe std.brm post 0x5558 0 0
logged "editor closed 1" || fail "the editor did not close"
probe std.brm post 0x10 0 0
gone "$script" || fail "the script did not end on WM_CLOSE"
wait "$script"; code=$?; [ $code = 0 ] || fail "the script exited with $code"
logged "exit: Close 0" || fail "no Close exit"
# A viewer of the second help file that came up late is not a process left behind.
late=$(pgrep -f -- "\\.exe .*$(basename "$dir").my tools.Brindlemar\\.chm"); [ -n "$late" ] && kill -9 $late 2>/dev/null
for _ in $(seq 1 50); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "a process of this test is still running"
echo "standard commands: passed"
