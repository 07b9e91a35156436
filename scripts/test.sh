#!/usr/bin/env bash
# Installs what the tests need (the build, test and training sets), builds everything and runs
# the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KT9W_ROOT/scripts/install-deps.sh" build test training
"$KT9W_ROOT/scripts/format.sh"
# install.sh may have configured the same build folder without the tests and benchmarks.
kt9w_configure -DKT9W_WARNINGS_AS_ERRORS=ON -DKT9W_BUILD_TESTS=ON -DKT9W_BUILD_BENCHMARKS=ON
cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS"
cd "$KT9W_BUILD"
ctest --output-on-failure --parallel "$KT9W_JOBS" --timeout 900

# Parameter automation from another thread, once more under ThreadSanitizer in a build tree
# of its own; only the chain tests are built there.
KT9W_TSAN_BUILD="$KT9W_BUILD-tsan"
cmake -S "$KT9W_ROOT" -B "$KT9W_TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT9W_SANITIZER=thread \
    -DKT9W_BUILD_BENCHMARKS=OFF -DKT9W_WARNINGS_AS_ERRORS=ON
cmake --build "$KT9W_TSAN_BUILD" --target kt9w-chain-tests --parallel "$KT9W_JOBS"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$KT9W_TSAN_BUILD/tests/kt9w-chain-tests" \
    --gtest_filter='SignalChain.ParameterChangesFromAnotherThreadWhileProcessing'
