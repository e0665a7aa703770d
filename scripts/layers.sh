#!/usr/bin/env bash
# Fails when a file includes a header of a layer it may not use, directly or through the
# headers it includes. The layers, lowest first:
#
#   common < json < client < {driver, cli} < plugin < src/main.cpp
#
# driver and cli sit side by side over client and include neither each other. plugin speaks to
# the driver alone: it uses common and json, never client or cli, and the driver headers it
# includes must not bring the client along. A test under tests/unit/<layer>/ includes what its
# layer may, and the helpers of tests/support/ whose own includes stay within that.
#
#   scripts/layers.sh [root]     (default: the checkout this script belongs to)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

files=$(find src tests/unit tests/support \( -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null | sort)
[ -n "$files" ] || { echo "layers: no sources under $root"; exit 1; }

# shellcheck disable=SC2086
awk '
BEGIN {
    below["common"] = "common"
    below["json"] = "common json"
    below["client"] = "common json client"
    below["driver"] = "common json client driver"
    below["cli"] = "common json client cli"
    below["plugin"] = "common json driver plugin"
    below["main"] = "common json driver plugin"
    bad = 0
}
# The layer a file belongs to, or "" for a shared test helper.
function layerOf(path,    parts) {
    if (path == "src/main.cpp") return "main"
    split(path, parts, "/")
    if (parts[1] == "src") return parts[2]
    if (parts[1] == "tests" && parts[2] == "unit") return parts[3]
    return ""
}
function allows(layer, wanted) {
    return index(" " below[layer] " ", " " wanted " ") > 0
}
# The file an include names: a test helper, or a header under src.
function pathOf(target) {
    return target ~ /^support\// ? "tests/" target : "src/" target
}
# Notes that f brings layer l; 1 when that is new.
function addLayer(f, l) {
    if (l == "" || index(" " brings[f] " ", " " l " ") > 0) return 0
    brings[f] = brings[f] " " l
    return 1
}
match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+"/) {
    target = substr($0, RSTART, RLENGTH)
    sub(/^[^"]*"/, "", target)
    sub(/"$/, "", target)
    top = target
    sub(/\/.*/, "", top)
    if (target == top) next  # a header beside the file, or a generated one
    n = ++count[FILENAME]
    inc[FILENAME, n] = target
    line[FILENAME, n] = FNR
}
END {
    # What each file brings along: the layers of its includes, directly or through the headers
    # of the tree that they include in turn, until nothing more is found.
    for (changed = 1; changed;) {
        changed = 0
        for (f in count) {
            for (i = 1; i <= count[f]; ++i) {
                t = inc[f, i]
                top = t
                sub(/\/.*/, "", top)
                if (top != "support" && !(top in below)) continue
                changed += addLayer(f, top == "support" ? "" : top)
                split(brings[pathOf(t)], more, " ")
                for (k in more) changed += addLayer(f, more[k])
            }
        }
    }
    for (f in count) {
        layer = layerOf(f)
        if (layer == "") continue
        if (!(layer in below)) {
            printf "%s: not in a known layer (add it to scripts/layers.sh)\n", f
            bad = 1
            continue
        }
        for (i = 1; i <= count[f]; ++i) {
            t = inc[f, i]
            top = t
            sub(/\/.*/, "", top)
            if (top == "support" && f !~ /^tests\//) {
                printf "%s:%d: %s includes the test helper %s\n", f, line[f, i], layer, t
                bad = 1
                continue
            }
            if (top in below && !allows(layer, top)) {
                printf "%s:%d: %s includes %s, a layer above it or beside it\n", f, line[f, i], layer, t
                bad = 1
                continue
            }
            split(brings[pathOf(t)], more, " ")
            for (k in more) {
                if (more[k] != "" && !allows(layer, more[k])) {
                    printf "%s:%d: %s includes %s, which includes %s, a layer it may not use\n", f, line[f, i], layer, t, more[k]
                    bad = 1
                }
            }
        }
    }
    exit bad
}
' $files | sort
