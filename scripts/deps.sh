#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, when any is missing.
# The one list of the project's system dependencies.
set -euo pipefail
packages=(
  g++ cmake ninja-build make pkg-config git ca-certificates openssl
  libssl-dev libboost1.81-dev libboost-url1.81-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  golang-go golang-1.19-src
  clang-format clang-16 libclang-rt-16-dev
  dpkg-dev file
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
