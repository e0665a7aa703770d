#!/usr/bin/env bash
# Checks the .deb that make package builds: its control fields, its files, and both programs
# run from where the package unpacks (the driver's address line with the host's token and its
# usage lines without, the tool's help and version).
# Usage: tests/package/check_deb.sh PACKAGE_DIR NAME VERSION
set -euo pipefail

dir=$1 name=$2 version=$3
arch=$(dpkg --print-architecture)
deb=$dir/${name}_${version}_${arch}.deb
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
[ -f "$deb" ] || { echo "FAIL: no package at $deb" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)', not $name"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
# dpkg-shlibdeps works Depends out from the binaries: glibc only, at the version they need.
depends=$(field Depends)
[[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9.]+\)($|,) ]] || fail "Depends '$depends' names no libc6 version"
[[ "$depends" != *libstdc++* && "$depends" != *libssl* ]] || fail "Depends '$depends' names a library the binaries link in"

contents=$(dpkg-deb -c "$deb")
for path in usr/bin/docker-machine-driver-vantro usr/bin/vantro; do
  grep -Eq "^-rwxr-xr-x .* \./$path$" <<<"$contents" || fail "no executable /$path in the package"
done
grep -Eq "^-rw-r--r-- .* \./usr/share/doc/$name/README\.md$" <<<"$contents" ||
  fail "no /usr/share/doc/$name/README.md in the package"

work=$(mktemp -d)
driver_pid=
cleanup() {
  if [ -n "$driver_pid" ]; then
    kill "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin

# Without the host's token: the four lines that say what the binary is, and status 1.
status=0
env -u MACHINE_PLUGIN_TOKEN "$bin/docker-machine-driver-vantro" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "the driver without a token ended with status $status, not 1"
[ "$(wc -l <"$work/err")" -eq 4 ] && [ ! -s "$work/out" ] &&
  head -1 "$work/err" | grep -qx 'This is a Docker Machine plugin binary.' ||
  fail "the driver without a token printed: $(cat "$work/out" "$work/err")"

# With it: the address line first.
MACHINE_PLUGIN_TOKEN=42 "$bin/docker-machine-driver-vantro" >"$work/addr" 2>/dev/null </dev/null &
driver_pid=$!
for _ in $(seq 100); do
  [ -s "$work/addr" ] && break
  sleep 0.1
done
head -1 "$work/addr" | grep -Eqx '127\.0\.0\.1:[0-9]{1,5}' ||
  fail "the driver's first line is '$(head -1 "$work/addr")', not its address"

"$bin/vantro" --help >"$work/help" || fail "vantro --help ended with status $?"
grep -q '^Usage: vantro ' "$work/help" || fail "vantro --help printed no usage"
[ "$("$bin/vantro" --version)" = "vantro $version" ] || fail "vantro --version is not $version"

[ "$failures" -eq 0 ] || exit 1
echo "package ok: $deb ($(stat -c %s "$deb") bytes; Depends: $depends)"
