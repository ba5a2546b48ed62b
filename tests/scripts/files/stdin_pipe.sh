#!/usr/bin/env bash
# Standard input that is a pipe: a File on "*" is at its end only once a read has met the end (so a
# loop on AtEOF sees every line), and FileRead("*") reads everything the writer sent, in one call or
# in limited pieces. Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
dir=$(mktemp -d /tmp/brmstdinpipe.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
# run <script> <expected output>, with standard input from the pipe the caller sets up (a process
# substitution, so that a failure ends this shell and not a pipeline's subshell)
run() {
  local got
  got=$(timeout -k 5 30 "$wine" "$exe" /ErrorStdOut=UTF-8 "$1" 2>&1)
  local code=$?
  [ $code = 0 ] || fail "$1 ended with $code: $got"
  [ "$got" = "$2" ] || fail "$1 printed [$got], not [$2]"
}
cat > lines.brm <<'BRM'
f := FileOpen("*", "r")
out := "before: " f.AtEOF "`n"
while !f.AtEOF
    out .= "[" f.ReadLine() "]`n"
FileAppend out "after: " f.AtEOF "`n", "*"
BRM
run lines.brm $'before: 0\n[one]\n[two]\nafter: 1' < <(printf 'one\ntwo\n')
run lines.brm $'before: 0\n[one]\n[two]\nafter: 1' < <(printf 'one\ntwo')
run lines.brm $'before: 1\nafter: 1' < <(printf '')
# A slow writer: AtEOF waits for what is still to come.
run lines.brm $'before: 0\n[early]\n[late]\nafter: 1' < <(printf 'early\n'; sleep 1; printf 'late\n')

cat > whole.brm <<'BRM'
text := FileRead("*", "UTF-8")
FileAppend StrLen(text) " " SubStr(text, 1, 6) " " Ord(SubStr(text, -1)) " " FileRead("*", "Raw").Size "`n", "*"
BRM
# More than the first block standard input is read into, and a character of two UTF-8 bytes at the end.
run whole.brm '300007 start  233 0' < <(printf 'start '; head -c 300000 /dev/zero | tr '\0' x; printf '\303\251')

cat > pieces.brm <<'BRM'
a := FileRead("*", "m3")
b := FileRead("*", "m2 Raw")
c := FileRead("*", "`n")
FileAppend a "|" b.Size " " StrGet(b, 2, "UTF-8") "|" StrReplace(c, "`n", "\n") "|" FileRead("*") "|`n", "*"
BRM
run pieces.brm 'abc|2 de|fg\nh\n||' < <(printf 'abcdefg\r\nh\r\n')
echo ok
