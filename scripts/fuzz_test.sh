#!/usr/bin/env bash
# The fuzz runner on a planted tree and build directory whose "targets" are small scripts that
# note that they ran: it runs exactly the tree's targets, never a program left behind by a target
# since deleted, and fails when a target of the tree was not built or finds something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A fake target: notes its name in ran.txt, then answers as libFuzzer does, or fails like a crash.
plant_bin() {
    local name=$1 outcome=$2
    cat >"$work/build/tests/fuzz/${name}_fuzz" <<SCRIPT
#!/usr/bin/env bash
echo $name >>"$work/ran.txt"
if [ "$outcome" = crash ]; then echo "==1==ERROR: AddressSanitizer: planted"; exit 1; fi
echo "stat::number_of_executed_units: 7"
SCRIPT
    chmod +x "$work/build/tests/fuzz/${name}_fuzz"
}

# fresh <targets of the tree> -- <programs in the build dir, name:outcome>
fresh() {
    rm -rf "$work/tree" "$work/build" "$work/ran.txt"
    mkdir -p "$work/tree/scripts" "$work/tree/tests/fuzz" "$work/build/tests/fuzz"
    cp "$root/scripts/fuzz.sh" "$work/tree/scripts/"
    touch "$work/ran.txt"
    while (($# > 0)) && [ "$1" != -- ]; do
        touch "$work/tree/tests/fuzz/$1_fuzz.cpp"
        shift
    done
    shift
    for b in "$@"; do
        plant_bin "${b%%:*}" "${b#*:}"
    done
}

# expect <name> <want exit: 0 or fail> <want ran, sorted and space-separated> <want in output>
expect() {
    local name=$1 want=$2 ran=$3 says=$4 out rc=0
    out=$("$work/tree/scripts/fuzz.sh" "$work/build" 1 2 2>&1) || rc=$?
    local got
    got=$(sort "$work/ran.txt" | tr '\n' ' ' | sed 's/ $//')
    if [ "$want" = 0 ] && [ "$rc" -ne 0 ] || [ "$want" = fail ] && [ "$rc" -eq 0 ]; then
        echo "fuzz_test: $name: exit $rc, want $want"
        failed=1
    fi
    if [ "$got" != "$ran" ]; then
        echo "fuzz_test: $name: ran [$got], want [$ran]"
        failed=1
    fi
    if ! grep -qF -- "$says" <<<"$out"; then
        echo "fuzz_test: $name: output does not say \"$says\":"
        echo "$out"
        failed=1
    fi
}

fresh alpha beta -- alpha:ok beta:ok miller_rabin:ok
expect "a stale program is left alone" 0 "alpha beta" "skipping miller_rabin"

fresh alpha beta -- alpha:ok
expect "a target of the tree that was not built" fail "" "fuzz target beta_fuzz is not built"

fresh alpha beta -- alpha:ok beta:crash
expect "a target that finds something" fail "alpha beta" "fuzz beta: FAILED"

fresh -- stale:ok
expect "a tree without targets" fail "" "no fuzz targets in"

[ "$failed" -eq 0 ] && echo "fuzz_test: the runner runs exactly the tree's targets"
exit "$failed"
