#!/usr/bin/env bash
# Runs every benchmark against a build: the Google Benchmark programs in BUILD/bench, then the
# measurements of the built plugin as the host sees it. Usage: scripts/bench.sh [BUILD_DIR]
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
