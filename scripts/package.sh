#!/usr/bin/env bash
# Builds the plug-ins, the Standalone and kt9w-render in Release and makes the Debian package
# kt9w_<version>_<arch>.deb in the build folder; prints its path. Install it with
# `sudo apt install ./build/kt9w_*.deb`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KT9W_ROOT/scripts/install-deps.sh" build
if [[ -f "$KT9W_BUILD/CMakeCache.txt" ]]; then
    kt9w_configure
else
    kt9w_configure -DKT9W_BUILD_TESTS=OFF -DKT9W_BUILD_BENCHMARKS=OFF
fi
cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS" --target "${KT9W_PACKAGE_TARGETS[@]}" > /dev/null
"$KT9W_ROOT/scripts/deb-from-build.sh" "$KT9W_BUILD" "$KT9W_BUILD"
