#!/usr/bin/env bash
# make demo: the whole life of one vantro machine on this machine, with no cloud account.
# Builds the Go host and the API simulator, starts the simulator, finds the names create takes
# with the vantro tool, and walks one machine through create (with a data disk), ls, url, env,
# stop, start, restart and rm with the host, as a Docker Machine user would.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
driver=$build/docker-machine-driver-vantro
tool=$build/vantro
for program in "$driver" "$tool"; do
  [ -x "$program" ] || { echo "demo: no $program; run make build first" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  status=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then echo "demo: FAILED (status $status)" >&2; fi
  exit "$status"
}
trap cleanup EXIT

echo "== building the host and the simulator (Go)"
(cd "$root/tests/go" &&
  GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$build/go-cache" \
    go build -o "$work/bin/" ./cmd/vantro-host ./cmd/vantro-sim)

echo "== starting the vantro API simulator"
# A fresh key for this run; the simulator takes it from the environment, not the command line.
VANTRO_SIM_API_KEY=demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
export VANTRO_SIM_API_KEY
"$work/bin/vantro-sim" -ca-file "$work/ca.pem" -starting-gets 1 \
  >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
[ "$(wc -l <"$work/sim.out")" -ge 2 ] || { echo "demo: the simulator did not start" >&2; exit 1; }
api_url=$(sed -n 1p "$work/sim.out")
echo "   API at $api_url"

# What a user sets up once: where machines live, the driver, the CA the simulator's
# certificate chains to, and the account's options as the driver's environment variables.
export MACHINE_STORAGE_PATH=$work/store
export VANTRO_DRIVER_BINARY=$driver
export SSL_CERT_FILE=$work/ca.pem
export VANTRO_API_URL=$api_url
export VANTRO_API_KEY=$VANTRO_SIM_API_KEY
export VANTRO_SERVICE_CODE=compute-sim
export VANTRO_ENVIRONMENT_NAME=sandbox

# vantro lists what the account offers; each table names the create option it fills.
vantro() {
  echo
  printf '$ vantro'
  printf ' %q' "$@"
  echo
  "$tool" "$@" | tee "$work/listed"
}
# Column COLUMN of the first listed row that CONDITION (an awk expression) holds for; cells are
# two or more spaces apart, below the option line and the header.
pick() {
  awk -F '  +' "NR > 2 && ($2) { print \$$1; exit }" "$work/listed"
}
vantro templates
template=$(pick 2 1)
vantro compute-offerings
compute_offering=$(pick 2 '$5 == "no"')
vantro disk-offerings
disk_offering=$(pick 2 '$5 == "size"')
vantro networks
network=$(pick 1 '$3 != "-"')
echo
echo "== picked: template \"$template\", compute offering \"$compute_offering\"," \
  "disk offering \"$disk_offering\" (custom size), network $network (in a VPC)"

# vantro-host stands in for docker-machine: it drives the driver the way Docker Machine does.
host() {
  echo
  printf '$ vantro-host'
  printf ' %q' "$@"
  echo
  "$work/bin/vantro-host" "$@"
}

host create -d vantro \
  --vantro-template "$template" \
  --vantro-compute-offering "$compute_offering" \
  --vantro-additional-disk-offering "$disk_offering" \
  --vantro-additional-disk-size-gb 50 \
  --vantro-network-id "$network" \
  demo
# The record the host keeps: the instance, its addresses and the data volume (the API key is
# kept there too, and shown masked).
echo
echo '$ vantro-host inspect demo   # the driver'"'"'s record, in part'
"$work/bin/vantro-host" inspect demo |
  grep -E '"(Id|ApiKey|PublicIp|PrivateIp|AdditionalDiskOfferingId|AdditionalVolumeId)"'
host ls
# What the machine uses, as the account sees it.
vantro instances
vantro port-forwarding-rules
host status demo
host ip demo
host url demo
host env demo
host stop demo
host ls
host start demo
host restart demo
host status demo
host rm -y demo
host ls

echo
echo "== the machine was created, stopped, started, restarted and removed"
