#!/usr/bin/env bash
# Scripts far larger than the tests' usual ones, generated here: blocks, expressions and functions nested
# 10,000 deep and more, and lines of 10 MB. Each must load and run, or end with a load error it writes; never crash
# or hang (a crash's exit code is no script's), nor take time that grows with the square of the depth (10,000
# nested blocks once took seconds to load). Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
. "$(dirname "${BASH_SOURCE[0]}")/../scenario.bash"
scenario_begin brmlarge
failed=0
# Text $1, $2 times (yes ends each copy with a newline: kept where the text ends with one).
rep() {
  [ "$2" -gt 0 ] || return 0
  case $1 in
    *$'\n') local newlines=${1//[!$'\n']/}; yes -- "${1%$'\n'}" | head -n $(( $2 * ${#newlines} )) ;;
    *) yes -- "$1" | head -n "$2" | tr -d '\n' ;;
  esac
}
inside_after() { printf 'FileAppend "inside`n", "*"\n'; rep "$1" "$2"; printf 'FileAppend "after`n", "*"\n'; }

# name | how the script is made (on standard output) | expected standard output
cases=(
  "10,000 nested if blocks|rep \$'if true {\n' 10000; inside_after \$'}\n' 10000|inside after"
  "50,000 nested if blocks (a loader slower than linear in the depth runs out of time)|rep \$'if true {\n' 50000; inside_after \$'}\n' 50000|inside after"
  "10,000 nested if lines without braces|rep \$'if true\n' 10000; inside_after '' 0|inside after"
  "10,000 nested loops|rep \$'Loop 1 {\n' 10000; inside_after \$'}\n' 10000|inside after"
  "10,000 nested while loops ended by break|rep \$'while true {\n' 10000; printf 'FileAppend \"inside\`n\", \"*\"\n'; rep \$'break\n}\n' 10000; printf 'FileAppend \"after\`n\", \"*\"\n'|inside after"
  "10,000 nested switch blocks|rep \$'switch 1 {\ncase 1:\n' 10000; inside_after \$'}\n' 10000|inside after"
  "10,000 nested try blocks with finally|rep \$'try {\n' 10000; printf 'FileAppend \"inside\`n\", \"*\"\n'; rep \$'} finally {\nn := 1\n}\n' 10000; printf 'FileAppend \"after\`n\", \"*\"\n'|inside after"
  "10,000 nested else-if branches|printf 'x := 9999\nif x = -1\n  y := -1\n'; for ((i = 0; i < 10000; i++)); do printf 'else if x = %d\n  y := %d\n' \$i \$i; done; printf 'FileAppend y \"\`n\", \"*\"\n'|9999"
  "10,000 nested parentheses|printf 'x := '; rep '(' 10000; printf 1; rep ')' 10000; printf '\nFileAppend x \"\`n\", \"*\"\n'|1"
  "10,000 nested array literals|printf 'x := '; rep '[' 10000; printf 1; rep ']' 10000; printf '\nFileAppend Type(x) \"\`n\", \"*\"\n'|Array"
  "10,000 nested function calls|printf 'x := '; rep 'Abs(' 10000; printf -- -1; rep ')' 10000; printf '\nFileAppend x \"\`n\", \"*\"\n'|1"
  "100,000 nested parentheses (each pair looked at once, not once per enclosing pair)|printf 'x := '; rep '(' 100000; printf 1; rep ')' 100000; printf '\nFileAppend x \"\`n\", \"*\"\n'|1"
  "100,000 nested function calls|printf 'x := '; rep 'Abs(' 100000; printf -- -1; rep ')' 100000; printf '\nFileAppend x \"\`n\", \"*\"\n'|1"
  "100,000 labels, the last one the target of a Goto|printf 'Goto L99999\nFileAppend \"skipped\`n\", \"*\"\n'; for ((i = 0; i < 100000; i++)); do printf 'L%d:\n' \$i; done; printf 'FileAppend \"after\`n\", \"*\"\n'|after"
  "40,000 nested fat-arrow functions (each copies the rest of the line: memory runs out, not the process)|printf 'f := '; rep 'a=>' 40000; printf '7\nFileAppend Type(f) \"\`n\", \"*\"\n'|load error: ==> Out of memory."
  "1,000,000 nested parentheses (deeper than the stack holds)|printf 'x := '; rep '(' 1000000; printf 1; rep ')' 1000000; printf '\nFileAppend x \"\`n\", \"*\"\n'|load error: ==> Out of memory."
  "10,000 nested fat-arrow functions|printf 'f := '; rep '() => ' 10000; printf '7\nFileAppend Type(f) \"\`n\", \"*\"\n'|Func"
  "2,000 nested function definitions, each calling the next|for ((i = 0; i < 2000; i++)); do printf 'f%d() {\n' \$i; done; printf 'FileAppend \"inside\`n\", \"*\"\n'; for ((i = 1999; i > 0; i--)); do printf '}\nf%d()\n' \$i; done; printf '}\nf0()\n'|inside"
  "a 10 MB string literal on one line|printf 'x := \"'; rep 'abcdefghij' 1000000; printf '\"\nFileAppend StrLen(x) \"\`n\", \"*\"\n'|10000000"
  "a 10 MB expression on one line|printf 'x := 1'; rep '+1' 5000000; printf '\nFileAppend x \"\`n\", \"*\"\n'|5000001"
  "a 10 MB comment line|printf '; '; rep 'abcdefghij' 1000000; printf '\nFileAppend \"after\`n\", \"*\"\n'|after"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name make want <<< "$case"
  eval "$make" > big.brm
  timeout 25 "$wine" "$exe" /ErrorStdOut=UTF-8 "$wdir\\big.brm" > out 2> err < /dev/null
  code=$?
  got=$(tr -d '\r' < out | tr '\n' ' ' | sed 's/ $//')
  if [ "${want#load error: }" != "$want" ]; then
    # A script beyond what can be loaded: the load error with exit code 2, nothing run.
    if [ "$code" != 2 ] || [ -n "$got" ] || ! grep -qF "${want#load error: }" err; then
      echo "FAIL: $name: exit $code, output [$got], expected [$want]; stderr: $(head -c 300 err)"
      failed=1
    fi
  elif [ "$code" != 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL: $name: exit $code, output [$got], expected [$want]; stderr: $(head -c 300 err)"
    failed=1
  fi
done
[ $failed = 0 ] && echo "large_sources: passed"
exit $failed
