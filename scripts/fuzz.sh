#!/usr/bin/env bash
# Runs every fuzz target built in <build dir> for <seconds> each, on its seed corpus
# tests/fuzz/corpus/<name>/, <jobs> targets at a time. New inputs go to <build dir>/corpus/<name>/
# (the tree's corpus is only read), crashes to <build dir>/artifacts/<name>/. Fails when any target
# finds a crash, a leak, a time-out or runs out of memory.
#
#   scripts/fuzz.sh <build dir> <seconds> [jobs]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)

run_one() {
  local bin=$1 seconds=$2 build=$3 root=$4
  local name
  name=$(basename "$bin" _fuzz)
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$root/tests/fuzz/corpus/$name"
  if "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" \
    "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$build/artifacts/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -E '^stat::number_of_executed_units' "$build/artifacts/$name.log" |
      awk '{print $2}') runs in ${seconds}s, no finding"
  else
    echo "fuzz $name: FAILED, see $build/artifacts/$name.log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/artifacts/$name.log" | head -5
    return 1
  fi
}
export -f run_one

shopt -s nullglob
bins=("$build"/tests/fuzz/*_fuzz)
if ((${#bins[@]} == 0)); then
  echo "no fuzz targets in $build/tests/fuzz" >&2
  exit 1
fi
printf '%s\n' "${bins[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$root"
