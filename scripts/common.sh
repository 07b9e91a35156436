# Shared by the set-up scripts: where the build lives and how it is configured.
KT9W_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KT9W_BUILD="${KT9W_BUILD:-$KT9W_ROOT/build}"
KT9W_JOBS="${KT9W_JOBS:-$(nproc)}"

kt9w_configure() {
    cmake -S "$KT9W_ROOT" -B "$KT9W_BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
}
