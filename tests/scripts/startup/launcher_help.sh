#!/usr/bin/env bash
# The launcher's usage and versions: --help and /? print the same usage (the launcher's commands and the
# program's switches) without running anything, --version names the version the program itself reports,
# and an unknown command is refused. Arguments: wine loader, program.
set -uo pipefail
wine=$1 exe=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
dir=$(mktemp -d /tmp/brmlauncherhelp.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
# launch <expected exit code> <args...>: the launcher's output in out and err
launch() {
  local want=$1; shift
  timeout -k 5 30 "$root/brindlemar" "$@" > out 2> err
  local code=$?
  [ $code = "$want" ] || fail "$*: exit code $code, not $want (stderr: $(cat err))"
}
launch 0 --help
[ -s err ] && fail "--help wrote to standard error: $(cat err)"
head -1 out | grep -q '^Usage: ./brindlemar \[switches\] \[script.brm \[args...\]\]$' || fail "--help begins [$(head -1 out)]"
for word in /ErrorStdOut /include /validate /iLib /CP /restart /force /script --stop --help /? --version; do
  grep -qF -- "$word" out || fail "--help does not name $word"
done
cp out help.txt
launch 0 '/?'
cmp -s out help.txt || fail "/? prints something else than --help"
[ -s err ] && fail "/? wrote to standard error: $(cat err)"

launch 0 --version
printf 'FileAppend A_BrmVersion, "*"\n' > version.brm
program=$(timeout -k 5 30 "$wine" "$exe" /ErrorStdOut version.brm 2>&1) || fail "the program did not tell its version: $program"
[ "$(sed -n 2p out | grep -o '^Brindlemar v[0-9.]*')" = "Brindlemar v$program" ] || fail "--version says [$(cat out)], the program $program"
head -1 out | grep -q "^brindlemar launcher, checkout $root" || fail "--version's first line: [$(head -1 out)]"

launch 2 --bogus
grep -q 'unknown launcher command --bogus' err || fail "--bogus: [$(cat err)]"
echo ok
