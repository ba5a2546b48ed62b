#!/usr/bin/env bash
# Menus built through the script interface, read back from outside by the window probe: the tray menu
# (A_TrayMenu) with checked, radio, disabled and default items and a submenu, a MenuBar put on the main
# window, and a Menu the script shows itself; the items' states follow the script's changes, and an item
# chosen in a shown menu runs before Show returns, while timers wait. Arguments: wine loader, program,
# window probe.
set -uo pipefail
wine=$1 exe=$2 probe=$3
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmmenus
fail() { echo "FAIL: $*"; [ -f log.txt ] && { echo "--- log:"; cat log.txt; }; exit 1; }

cat > menus.brm <<'BRM'
Persistent
log(s) => FileAppend(s "`n", "log.txt")
chose(name, pos, menu) => log("chose " name " at " pos)
sub := Menu()
sub.Add("Inner", chose)
sub.Add()
sub.Add("Inner &Two", chose)
tray := A_TrayMenu
tray.Add()
tray.Add("Checked", chose)
tray.Check("Checked")
tray.Add("Radio", chose, "Radio")
tray.Check("Radio")
tray.Add("Disabled", chose)
tray.Disable("Disabled")
tray.Add("Sub", sub)
tray.Default := "Checked"
bar := MenuBar()
fileMenu := Menu()
fileMenu.Add("&New`tCtrl+N", chose)
fileMenu.Add("&Save", chose)
fileMenu.Disable("&Save")
fileMenu.Add()
fileMenu.Add("&Quit", chose)
bar.Add("&File", fileMenu)
bar.Add("&Help", chose, "Right")
DllCall("SetMenu", "Ptr", A_ScriptHwnd, "Ptr", bar.Handle)
change(*) {
    tray.Uncheck("Checked")
    tray.ToggleCheck("Radio")
    tray.Enable("Disabled")
    tray.Default := ""
    fileMenu.ToggleEnable("&Save")
    fileMenu.Check("&New`tCtrl+N")
    log("changed")
}
OnMessage 0x5556, change
pop := Menu()
pop.Add("First", chose)
pop.Add("Second", chose)
pop.Add("Third", chose)
pop.Default := "Third"
runs := 0
tick() {
    global runs
    runs += 1
}
show(*) {
    global runs
    SetTimer tick, 20
    Sleep 100
    CoordMode "Menu", "Screen"
    start := A_TickCount, runs := 0
    pop.Show(40, 50)
    log("show returned; timer held back while the menu showed: " (runs <= 1 && A_TickCount - start >= 100))
    SetTimer tick, 0
}
OnMessage 0x5558, show
log("ready")
BRM

probe() { "$wine" "$probe" menus.brm "$@" | tr -d '\r'; }
same() { [ "$1" = "$2" ] || { echo "--- expected:"; echo "$2"; echo "--- got:"; echo "$1"; fail "$3"; }; }

"$wine" "$exe" /ErrorStdOut=UTF-8 menus.brm > menus.out 2>&1 &
pids+=($!)
logged ready || { cat menus.out; fail "the script did not start"; }

standard='&Open [65300]
&Help [65301]
----
&Frame Peek [65302]
&Reload Script [65303]
&Edit Script [65304]
----
&Suspend Hotkeys [65305]
&Pause Script [65306]
E&xit [65307]
----'
same "$(probe menu)" '&File
  &New\tCtrl+N [11011]
  &Save [11012] disabled
  ----
  &Quit [11014]
&Help [11016]' "the menu bar read back differs"
same "$(probe tray Radio | tail -n +2)" "$standard
Checked [11007] checked default
Radio [11008] checked radio
Disabled [11009] disabled
Sub
  Inner [11003]
  ----
  Inner &Two [11005]" "the tray menu read back differs"
logged "chose Radio at 13" || fail "the tray item pressed did not run"

probe post 0x5556 0 0; logged changed || fail "the script did not change its menus"
same "$(probe tray | tail -n +13)" 'Checked [11007]
Radio [11008] radio
Disabled [11009]
Sub
  Inner [11003]
  ----
  Inner &Two [11005]' "the tray menu's states did not follow the changes"
same "$(probe menu | head -3)" '&File
  &New\tCtrl+N [11011] checked
  &Save [11012]' "the menu bar's states did not follow the changes"
probe command 11012; logged "chose &Save at 2" || fail "a menu bar item's command did not run it"

# Show at screen coordinates; the item chosen runs before Show returns.
probe post 0x5558 0 0
same "$(probe popup-items Second)" 'popup at 40,50
First [11017]
Second [11018]
Third [11019] default' "the shown menu read back differs"
logged "show returned; timer held back while the menu showed: 1" || fail "Show did not return as expected"
[ "$(tail -2 log.txt)" = "chose Second at 2
show returned; timer held back while the menu showed: 1" ] || fail "the item did not run before Show returned"
probe post 0x10 0 0
gone "${pids[0]}" || fail "the script did not end on WM_CLOSE"
echo "menus read back: passed"
