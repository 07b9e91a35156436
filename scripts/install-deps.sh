#!/usr/bin/env bash
# Installs the Debian packages of the named sets (scripts/packages/SET.txt): "build" for building
# and running the plug-ins, "test" for the test suite and benchmarks, "training" for the model
# tools. With no set named, all three. Packages already present are left alone, so a second run
# is quick.
set -euo pipefail
lists="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages"

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build test training)

missing=()
for set in "${sets[@]}"; do
    list="$lists/$set.txt"
    if [ ! -f "$list" ]; then
        echo "install-deps.sh: no package set \"$set\" (have: build, test, training)" >&2
        exit 2
    fi
    for p in $(sed 's/#.*//' "$list"); do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
