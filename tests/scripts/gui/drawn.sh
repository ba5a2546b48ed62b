#!/usr/bin/env bash
# A Gui's background colour and a coloured Text control are really drawn: the screen is read back from
# the display (ImageMagick's import) at points the script reports, with no stored image to compare.
# Arguments: wine loader, program, window probe.
set -uo pipefail
wine=$1 exe=$2
dir=$(mktemp -d /tmp/brmguidrawn.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*"; exit 1; }
command -v import >/dev/null || fail "ImageMagick's import is not installed (tools/setup.sh installs it)"

cat > drawn.brm <<'BRM'
SetTimer(() => ExitApp(1), -25000)  ; the guard: never outlive the test
SetTimer(() => FileExist("done") && ExitApp(), 100)
g := Gui("-Caption -DPIScale +AlwaysOnTop", "Drawn " A_Args[1])
g.BackColor := "0000FF"
g.SetFont("s28 Bold")
t := g.AddText("x40 y30 w200 h60 BackgroundFF0000 cLime", "MMMM")
g.Show("x100 y100 w300 h150 NoActivate")
Sleep 300
; Points in the window, which has no frame: client coordinates are the window's.
t.GetPos(&x, &y, &w, &h)
FileAppend("gui 5 5`ncontrol " x " " y " " w " " h "`n", "points.txt")
FileAppend("ready`n", "log.txt")
BRM
token=$$-$RANDOM
"$wine" "$exe" /ErrorStdOut=UTF-8 drawn.brm "$token" > out.txt 2>&1 &
pid=$!
for _ in $(seq 1 150); do grep -q ready log.txt 2>/dev/null && break; sleep 0.1; done
grep -q ready log.txt 2>/dev/null || fail "the script did not show its window: $(cat out.txt)"

read -r _ gx gy < <(grep '^gui' points.txt | tr -d '\r')
read -r _ cx cy cw ch < <(grep '^control' points.txt | tr -d '\r')
# The display may be shared with other runs: the window is raised before each read.
xid=
for _ in $(seq 1 50); do xid=$(xdotool search --name "^Drawn $token\$" 2>/dev/null | head -1); [ -n "$xid" ] && break; sleep 0.1; done
[ -n "$xid" ] || fail "the window is not on the display"
colours_at() {  # w h x y: the colours of that area of the window as RRGGBB, one a line
  xdotool windowraise "$xid" 2>/dev/null
  local wx wy
  eval "$(xdotool getwindowgeometry --shell "$xid" | grep -E '^(X|Y)=')"
  wx=$X wy=$Y
  import -window root -crop "$1x$2+$((wx + $3))+$((wy + $4))" +repage -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p'
}
pixel() { colours_at 1 1 "$1" "$2" | head -1; }
ok=1
for _ in $(seq 1 30); do
  back=$(pixel "$gx" "$gy")
  [ "$back" = 0000FF ] && break
  sleep 0.1
done
[ "$back" = 0000FF ] || { echo "the Gui's background is $back, not 0000FF"; ok=0; }
corner=$(pixel $((cx + 1)) $((cy + 1)))
[ "$corner" = FF0000 ] || { echo "the Text control's background is $corner, not FF0000"; ok=0; }
# The text's own colour: some pixel of the control's area shows it.
colours=$(colours_at "$cw" "$ch" "$cx" "$cy" | sort | uniq -c)
echo "$colours" | grep -q ' 00FF00$' || { echo "no pixel of the text is 00FF00: $colours"; ok=0; }
touch done
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the script did not end"
pid=
[ $ok = 1 ] || fail "the window is not drawn as asked"
echo "drawn as asked"
