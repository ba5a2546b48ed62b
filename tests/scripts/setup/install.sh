#!/usr/bin/env bash
# The installer from outside: a silent install for this user and for all users into a folder with blanks
# and a non-ASCII letter, the files and the registry read back with reg, the installed interpreter run on
# a script directly and through the .brm file type, uninstall leaving nothing of ours (and a file of the
# user's in place); failures (a target that is a file or cannot be made, a locked file, an unknown
# argument) exit non-zero, say why and leave an earlier installation as it was.
# Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmsetup
fail() { echo "FAIL: $*"; for f in out.txt err.txt; do echo "--- $f:"; cat "$f" 2>/dev/null; done; exit 1; }
keys=('HKCU\Software\Brindlemar' 'HKCU\Software\Classes\.brm' 'HKCU\Software\Classes\Brindlemar.Script'
      'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindlemar' 'HKLM\Software\Brindlemar'
      'HKLM\Software\Classes\.brm' 'HKLM\Software\Classes\Brindlemar.Script'
      'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindlemar')
scenario_extra() { for k in "${keys[@]}"; do "$wine" reg delete "$k" /f > /dev/null 2>&1; done; }
scenario_extra
has_key() { "$wine" reg query "$1" > /dev/null 2>&1; }
value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
none_left() {
  for k in "${keys[@]}"; do ! has_key "$k" || fail "$1: the key $k is left"; done
}
target="$dir/Target dir é"
# Runs the installer with the arguments given ("%T" is the target folder); its exit code goes to code.txt.
cat > setup.brm <<'BRM'
SplitPath A_BrmPath, , &bin
target := A_ScriptDir "\Target dir é"
command := '"' bin '\BrindlemarSetup.exe"'
for arg in A_Args
    command .= ' "' StrReplace(arg, "%T", target) '"'
FileAppend RunWait(command), "code.txt"
BRM
setup() { rm -f code.txt; "$wine" "$exe" /ErrorStdOut=UTF-8 setup.brm "$@" > out.txt 2> err.txt; cat code.txt 2>/dev/null; }
# The installer's own folders in the temporary folder, by name (a run killed earlier may have left one).
printf 'Loop Files A_Temp "\\Brindlemar*", "FD"\n    FileAppend A_LoopFileName "`n", "*"\n' > temp.brm
"$wine" "$exe" temp.brm > temp-before.txt
staging_left() {
  "$wine" "$exe" temp.brm > temp-after.txt
  cmp -s temp-before.txt temp-after.txt || fail "$1: a staging folder is left in the temporary folder"
}

# For this user.
[ "$(setup /install %T /ErrorStdOut=UTF-8)" = 0 ] || fail "the install for this user"
grep -q "^Brindlemar 2.0.33 was installed in .*Target dir é\.$" out.txt || fail "no word of the installation"
for f in Brindlemar.exe Brindlemar.brm License.txt Uninstall.brm Brindlemar.files Framepeek.brm Brindlemar.chm Examples/Hello.brm; do
  [ -f "$target/$f" ] || fail "$f was not installed"
done
case "$(value 'HKCU\Software\Brindlemar' InstallDir)" in *'\Target dir '*) ;; *) fail "InstallDir";; esac
[ "$(value 'HKCU\Software\Brindlemar' Version)" = 2.0.33 ] || fail "Version"
[ "$(value 'HKCU\Software\Classes\.brm' '(Default)')" = Brindlemar.Script ] ||
  [ "$("$wine" reg query 'HKCU\Software\Classes\.brm' /ve 2>/dev/null | tr -d '\r' | grep -c Brindlemar.Script)" = 1 ] ||
  fail "the .brm file type"
case "$(value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindlemar' UninstallString)" in
  *'Brindlemar.exe" "'*'Uninstall.brm"') ;; *) fail "the uninstall entry";; esac
staging_left "install"
# The installed interpreter runs a script; through the file type (Run hands a document to the shell)
# after the install for all users below: Wine's HKEY_CLASSES_ROOT does not show this user's classes.
cat > ran.brm <<'BRM'
FileAppend A_BrmPath, A_ScriptDir "\ran-" (A_Args.Length ? A_Args[1] : "by-type") ".txt", "UTF-8-RAW"
BRM
ran() {
  rm -f "ran-$1.txt"
  "$wine" "$exe" /ErrorStdOut=UTF-8 run.brm "$1" || fail "running the installed interpreter ($1)"
  for _ in $(seq 1 100); do [ -f "ran-$1.txt" ] && break; sleep 0.1; done
  grep -q 'Target dir é\\Brindlemar.exe$' "ran-$1.txt" 2>/dev/null || fail "the installed interpreter did not run a script ($1)"
}
cat > run.brm <<'BRM'
if A_Args[1] = "direct"
    Run '"' A_ScriptDir '\Target dir é\Brindlemar.exe" "' A_ScriptDir '\ran.brm" direct'
else
    Run A_ScriptDir "\ran.brm"
BRM
ran direct

# A failing reinstall (a file in use) leaves the earlier installation as it was.
echo "; mine" >> "$target/Brindlemar.brm"
cp "$target/Brindlemar.brm" expected.brm
echo 'MsgBox "my own"' > "$target/mine.brm"
cat > hold.brm <<'BRM'
f := FileOpen(A_ScriptDir "\Target dir é\License.txt", "r -rwd")
FileAppend "", A_ScriptDir "\holding"
while !FileExist(A_ScriptDir "\release")
    Sleep 50
BRM
"$wine" "$exe" /ErrorStdOut=UTF-8 hold.brm & pids+=($!)
for _ in $(seq 1 100); do [ -f holding ] && break; sleep 0.1; done
[ "$(setup /install %T /ErrorStdOut=UTF-8)" = 1 ] || fail "a reinstall over a file in use did not fail"
grep -q "License.txt is in use" err.txt || fail "no word of the file in use"
touch release
cmp -s expected.brm "$target/Brindlemar.brm" || fail "the failed reinstall changed the earlier installation"
[ -f "$target/Examples/Hello.brm" ] || fail "the failed reinstall removed a file"
case "$(value 'HKCU\Software\Brindlemar' InstallDir)" in *'\Target dir '*) ;; *) fail "InstallDir after a failed run";; esac
staging_left "a failed reinstall"
# A reinstall over it keeps listing a file of the earlier installation that this one no longer has.
for p in "${pids[@]}"; do gone "$p"; done
echo "; from an earlier version" > "$target/Examples/Old.brm"
printf 'Examples\\Old.brm\r\n' >> "$target/Brindlemar.files"
[ "$(setup /install %T /ErrorStdOut=UTF-8)" = 0 ] || fail "a reinstall"
grep -q 'Old.brm' "$target/Brindlemar.files" || fail "the reinstall forgot a file of the earlier installation"
grep -q 'mine.brm' "$target/Brindlemar.files" && fail "the user's own file became part of the installation"

# Uninstall: everything of ours goes, the user's own script and with it the folder stay.
[ "$(setup /uninstall /ErrorStdOut=UTF-8)" = 0 ] || fail "the uninstall"
[ "$(ls "$target")" = mine.brm ] || fail "uninstall left $(ls "$target" | tr '\n' ' ')"
none_left "uninstall"
rm -rf "$target"

# For all users: the same keys under HKEY_LOCAL_MACHINE.
[ "$(setup /install %T /allusers /ErrorStdOut=UTF-8)" = 0 ] || fail "the install for all users"
case "$(value 'HKLM\Software\Brindlemar' InstallDir)" in *'\Target dir '*) ;; *) fail "InstallDir for all users";; esac
has_key 'HKCU\Software\Brindlemar' && fail "the install for all users wrote to this user's keys"
has_key 'HKLM\Software\Classes\Brindlemar.Script\shell\edit\command' || fail "the edit verb for all users"
ran by-type
# The edit verb opens the script in Notepad.
cat > edit.brm <<'BRM'
Run '*edit "' A_ScriptDir '\ran.brm"'
editor := WinWait("ran.brm brm_class Notepad", , 10)
FileAppend editor ? "edited" : "no editor", "*"
if editor
    WinClose editor
BRM
[ "$("$wine" "$exe" /ErrorStdOut=UTF-8 edit.brm)" = edited ] || fail "the edit verb did not open the script in Notepad"
# This time the way the system's list of programs does it: the installed Uninstall.brm, which hands the
# work to a copy of the interpreter in the temporary folder and has that copy deleted after it.
cat > uninstall.brm <<'BRM'
RunWait RegRead("HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindlemar", "QuietUninstallString")
BRM
"$wine" "$exe" /ErrorStdOut=UTF-8 uninstall.brm || fail "the uninstall entry"
for _ in $(seq 1 100); do [ -e "$target" ] || break; sleep 0.1; done
[ ! -e "$target" ] || fail "the uninstall for all users left the folder"
for _ in $(seq 1 100); do "$wine" "$exe" temp.brm > temp-after.txt; cmp -s temp-before.txt temp-after.txt && break; sleep 0.2; done
staging_left "the uninstall entry"
none_left "uninstall for all users"

# Failures: each exits non-zero with a reason, and installs nothing.
echo "not a folder" > "$dir/Target dir é"
[ "$(setup /install %T /ErrorStdOut=UTF-8)" = 1 ] || fail "a target that is a file"
grep -q "is a file, not a folder" err.txt || fail "no word of the target that is a file"
[ "$(setup /install "%T\\sub" /ErrorStdOut=UTF-8)" = 1 ] || fail "a target that cannot be made"
rm -f "$dir/Target dir é"
[ "$(setup /install %T /bogus /ErrorStdOut=UTF-8)" = 2 ] || fail "an unknown argument"
grep -q "Unknown argument: /bogus" err.txt || fail "no word of the unknown argument"
[ "$(setup /install /ErrorStdOut=UTF-8)" = 2 ] || fail "/install without a folder"
[ "$(setup /uninstall /ErrorStdOut=UTF-8)" = 1 ] || fail "an uninstall with nothing installed"
grep -q "not installed for this user" err.txt || fail "no word of nothing installed"
[ ! -e "$target" ] || fail "a failed run left the target"
none_left "the failed runs"
staging_left "the failed runs"
echo "install: passed"
