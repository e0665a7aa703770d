#!/usr/bin/env bash
# The demo: starts the built driver as Docker Machine does and walks the host's start-up calls,
# printing what the host learns. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
cd "$root/tests/go"
GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$build/go-cache" \
  go run ./cmd/plugindemo -driver "$build/docker-machine-driver-vantro"
