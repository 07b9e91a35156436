#!/usr/bin/env bash
# Installs what building and running the plug-ins needs, builds them in Release, renders the
# demo and installs the plug-ins for this user. The tests and the training tools are not built.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KT9W_ROOT/scripts/install-deps.sh" build
kt9w_configure -DKT9W_BUILD_TESTS=OFF -DKT9W_BUILD_BENCHMARKS=OFF
cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS" --target "${KT9W_PACKAGE_TARGETS[@]}"

"$KT9W_BUILD/cli/kt9w-render" --demo "$KT9W_BUILD/demo"
"$KT9W_ROOT/scripts/install-files.sh"
