#!/usr/bin/env bash
# Runs every benchmark against a build: the Google Benchmark programs in BUILD/bench, then the
# measurements of the built plugin as the host sees it, and last the built driver side by side
# with a Go driver of the same behaviour, ending in the table of ratios. Benchmarks report; a
# ratio that misses its goal does not fail the run. Usage: scripts/bench.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"

for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done

echo "== plugin: start-up, idle memory, round trips (Go peer)"
(cd "$root/tests/go" &&
  GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$build/go-cache" \
    go run ./cmd/pluginbench -driver "$build/docker-machine-driver-vantro")

echo "== one machine lifecycle through the host against the simulator (Go host)"
(cd "$root/tests/go" &&
  GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$build/go-cache" \
    go run ./cmd/lifecyclebench -driver "$build/docker-machine-driver-vantro" -runs 5)

echo "== the driver beside a Go driver of the same behaviour and a minimal Go plugin (Go host)"
(cd "$root/tests/go" &&
  export GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$build/go-cache" &&
  go build -o "$build/yardstick/" ./cmd/yardstick-driver ./cmd/yardstick-plugin &&
  go run ./cmd/yardstick-bench -cpp "$build/docker-machine-driver-vantro" \
    -go "$build/yardstick/yardstick-driver" -plugin "$build/yardstick/yardstick-plugin" \
    -decode "$build/bench/client_bench")
