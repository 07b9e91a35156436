#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KT9W_ROOT/scripts/install-deps.sh"
kt9w_configure -DKT9W_WARNINGS_AS_ERRORS=ON
cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS"
cd "$KT9W_BUILD"
ctest --output-on-failure --parallel "$KT9W_JOBS" --timeout 900
