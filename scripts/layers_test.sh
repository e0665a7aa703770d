#!/usr/bin/env bash
# The layer check on a copy of the tree: the tree as it is passes, and each planted include
# below makes it fail, naming the file that carries it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/tests"
    cp -r "$root/src" "$work/tree/"
    cp -r "$root/tests/unit" "$root/tests/support" "$work/tree/tests/"
    mkdir -p "$work/tree/src/cli" "$work/tree/tests/support"
    echo '#pragma once' >"$work/tree/src/cli/command.hpp"
}

fresh
if ! out=$("$root/scripts/layers.sh" "$work/tree" 2>&1); then
    echo "layers_test: the tree as it is fails the check:"
    echo "$out"
    exit 1
fi

# file that gets the include | the include | what the failure names
cases=(
    "src/json/document.hpp|client/client.hpp|src/json/document.hpp"
    "src/common/error.hpp|json/document.hpp|src/common/error.hpp"
    "src/client/client.hpp|driver/driver.hpp|src/client/client.hpp"
    "src/driver/driver.hpp|plugin/gob.hpp|src/driver/driver.hpp"
    "src/driver/driver.hpp|cli/command.hpp|src/driver/driver.hpp"
    "src/cli/command.hpp|driver/driver.hpp|src/cli/command.hpp"
    "src/plugin/gob.hpp|support/rpc_wire.hpp|src/plugin/gob.hpp"
    "tests/unit/json/codec_test.cpp|client/client.hpp|tests/unit/json/codec_test.cpp"
    "tests/unit/client/registry_test.cpp|support/rpc_wire.hpp|tests/unit/client/registry_test.cpp"
    "tests/support/http_test_server.hpp|plugin/rpc_server.hpp|tests/unit/client/"
    "src/plugin/rpc_server.hpp|client/api/http.hpp|src/plugin/rpc_server.hpp"
    "src/plugin/plugin_server.cpp|cli/command.hpp|src/plugin/plugin_server.cpp"
    "src/main.cpp|client/client.hpp|src/main.cpp"
    "src/driver/cloud.hpp|client/options.hpp|src/plugin/plugin_server.hpp"
    "src/driver/create.hpp|driver/create_steps.hpp|src/plugin/plugin_server.cpp"
    "tests/unit/plugin/rpc_test.cpp|support/scripted_http.hpp|tests/unit/plugin/rpc_test.cpp"
)
failed=0
for c in "${cases[@]}"; do
    IFS='|' read -r file include names <<<"$c"
    fresh
    printf '#include "%s"\n' "$include" >>"$work/tree/$file"
    if out=$("$root/scripts/layers.sh" "$work/tree" 2>&1); then
        echo "layers_test: #include \"$include\" in $file passed the check"
        failed=1
    elif ! grep -q "^$names" <<<"$out"; then
        echo "layers_test: #include \"$include\" in $file failed without naming $names:"
        echo "$out"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "layers_test: ${#cases[@]} planted includes caught"
exit "$failed"
