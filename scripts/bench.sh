#!/usr/bin/env bash
# Builds the benchmarks and prints one table: processBlock speed, the network step against the
# plain scalar reference of the same run, processor construction and memory, the editor's open
# time and memory and its first paint in a real window (Xvfb when there is no display) next to the
# same window with the system font scan earlier editors started, each editor run a process of its
# own (KT9W_EDITOR_BASELINE may name an earlier build's kt9w-editor-bench to run beside it); then
# the renderer's cost per file and batch renders at several --jobs counts.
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
# The editor in a window of its own: the framework's X code expects the window manager's atoms
# to exist, which a bare Xvfb only keeps when a client has made them and the server does not reset.
wm_atoms="WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE"
wm_atoms+=" _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN"
wm_atoms+=" _NET_FRAME_EXTENTS _NET_WORKAREA"
on_display() {
    if [[ -n "${DISPLAY:-}" ]]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c \
            'for a in $0; do xprop -root -f "KT9W_$a" 32a -set "KT9W_$a" "$a"; done; exec "${@}"' "$wm_atoms" "$@"
    fi
}
run editor on_display "$bench_dir/kt9w-editor-bench" --benchmark_filter="EditorOpen|EditorWindow" \
    --benchmark_enable_random_interleaving=true
if [[ -n "${KT9W_EDITOR_BASELINE:-}" ]]; then
    # Earlier builds also timed their older picture loading under EditorOpen/old.
    run editor-baseline on_display "$KT9W_EDITOR_BASELINE" --benchmark_filter='EditorOpen/new|EditorWindow'
fi

/usr/bin/python3 "$KT9W_ROOT/scripts/bench_table.py" "$results"

# Batch renders scale with --jobs; KT9W_BATCH_BASELINE may name an earlier build's kt9w-render
# to time side by side.
/usr/bin/python3 "$KT9W_ROOT/bench/batch_bench.py" "$KT9W_BUILD/cli/kt9w-render" \
    ${KT9W_BATCH_BASELINE:+--baseline "$KT9W_BATCH_BASELINE"}
