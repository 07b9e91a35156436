#!/usr/bin/env bash
# Builds the benchmarks and prints one table: processBlock speed, the network step against the
# plain scalar reference of the same run, processor construction and memory, and the editor's open
# time and memory, each editor run a process of its own (KT9W_EDITOR_BASELINE may name an earlier
# build's kt9w-editor-bench to run beside it); then the renderer's cost per file and batch renders
# at several --jobs counts.
# Runs in a home of its own so nothing touches the user's folders.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bench_dir="$KT9W_BUILD/bench"
targets=(kt9w-process-bench kt9w-lstm-bench kt9w-editor-bench kt9w-resource-bench kt9w-render)
# The benchmark library and the virtual display come with the test set. install.sh configures
# the build without the benchmarks, so turn them on; the rest of the configuration stays.
"$KT9W_ROOT/scripts/install-deps.sh" build test
build_benchmarks() {
    kt9w_configure -DKT9W_BUILD_BENCHMARKS=ON > /dev/null
    cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS" --target "${targets[@]}" > /dev/null
}
if command -v flock > /dev/null; then
    (flock 9 && build_benchmarks) 9> /tmp/kt9w-build.lock
else
    build_benchmarks
fi

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
source "$KT9W_BUILD/sandbox-home.sh"
enter_sandbox_home "$results/home"

run() {
    local name="$1"; shift
    "$@" --benchmark_format=json --benchmark_out="$results/$name.json" --benchmark_out_format=json > /dev/null
}

run process "$bench_dir/kt9w-process-bench" --benchmark_min_time=0.5
# The chain against its network: both in one run, repetitions interleaved so load hits both alike.
run chain "$bench_dir/kt9w-process-bench" --benchmark_filter='processBlock/rate:48000/.*/kernel:0|network' \
    --benchmark_min_time=0.2 --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
run lstm "$bench_dir/kt9w-lstm-bench" --benchmark_min_time=0.5
run resource "$bench_dir/kt9w-resource-bench" --benchmark_filter='DecodeFrame|DecodePng/(BigKnob|Fader)'
editor_bench() {
    local name="$1" program="$2"
    if [[ -n "${DISPLAY:-}" ]]; then
        run "$name" "$program" --benchmark_filter=EditorOpen
    else
        run "$name" xvfb-run -a "$program" --benchmark_filter=EditorOpen
    fi
}
editor_bench editor "$bench_dir/kt9w-editor-bench"
if [[ -n "${KT9W_EDITOR_BASELINE:-}" ]]; then
    editor_bench editor-baseline "$KT9W_EDITOR_BASELINE"
fi

/usr/bin/python3 "$KT9W_ROOT/scripts/bench_table.py" "$results"

# Batch renders scale with --jobs; KT9W_BATCH_BASELINE may name an earlier build's kt9w-render
# to time side by side.
/usr/bin/python3 "$KT9W_ROOT/bench/batch_bench.py" "$KT9W_BUILD/cli/kt9w-render" \
    ${KT9W_BATCH_BASELINE:+--baseline "$KT9W_BATCH_BASELINE"}
