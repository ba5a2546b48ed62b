# Sourced by scenario tests (tests/scripts/<area>/<name>.sh): a private folder, and the end of everything
# the test started when it ends, failed or not. Instances that other programs start (the dialog tool,
# Reload, a companion) are not children of the test's shell: they are found by the unique name of the
# folder in their command lines.
# Needs $wine and $exe. scenario_begin <prefix> makes the folder and enters it; then there are $dir, $wdir
# and $wexe (the folder's and the program's Windows paths), $tool (the dialog tool) and the array pids
# (background jobs to end). A function scenario_extra, when defined, runs first at the end.
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
ours() { pgrep -f -- "$(basename "$dir")" | grep -vx "$$"; }
# Waits up to 10 s: for an exact line in log.txt; for a process to end.
logged() { for _ in $(seq 1 100); do grep -qx -- "$1" log.txt 2>/dev/null && return 0; sleep 0.1; done; return 1; }
gone() { for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }

scenario_end() {
  declare -F scenario_extra > /dev/null && scenario_extra
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in $(ours); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$dir"
}

scenario_begin() {
  tool=$(dirname "$exe")/tests/DialogTool.exe
  [ -f "$tool" ] || { echo "FAIL: no dialog tool at $tool"; exit 1; }
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap scenario_end EXIT
  cd "$dir" || exit 1
  wdir=$(winpath "$dir")
  wexe=$(winpath "$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")")
}
