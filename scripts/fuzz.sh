#!/usr/bin/env bash
# Runs every fuzz target of the tree (tests/fuzz/<name>_fuzz.cpp), as built in <build dir>, for
# <seconds> each, on its seed corpus
# tests/fuzz/corpus/<name>/, <jobs> targets at a time. New inputs go to <build dir>/corpus/<name>/
# (the tree's corpus is only read), crashes to <build dir>/artifacts/<name>/. Fails when any target
# finds a crash, a leak, a time-out or runs out of memory, and when a target of the tree is not
# built. A program left in the build directory by a target since deleted is not run.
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
sources=("$root"/tests/fuzz/*_fuzz.cpp)
if ((${#sources[@]} == 0)); then
  echo "no fuzz targets in $root/tests/fuzz" >&2
  exit 1
fi
bins=()
for src in "${sources[@]}"; do
  bin=$build/tests/fuzz/$(basename "$src" .cpp)
  if [[ ! -x $bin ]]; then
    echo "fuzz target $(basename "$src" .cpp) is not built in $build/tests/fuzz" >&2
    exit 1
  fi
  bins+=("$bin")
done
for bin in "$build"/tests/fuzz/*_fuzz; do
  if [[ ! -e $root/tests/fuzz/$(basename "$bin").cpp ]]; then
    echo "fuzz: skipping $(basename "$bin" _fuzz), which the tree no longer defines" >&2
  fi
done
printf '%s\n' "${bins[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$root"
