#!/usr/bin/env bash
# Installs what building and running the plug-ins needs, builds them in Release and installs them
# for this user. The tests and the training tools are not built.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KT9W_ROOT/scripts/install-deps.sh" build
kt9w_configure -DKT9W_BUILD_TESTS=OFF -DKT9W_BUILD_BENCHMARKS=OFF
cmake --build "$KT9W_BUILD" --parallel "$KT9W_JOBS" --target KT9W_VST3 KT9W_LV2 KT9W_Standalone kt9w-render

artefacts="$KT9W_BUILD/KT9W_artefacts/Release"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"

rm -rf "$vst3_dir/KT9W.vst3" "$lv2_dir/KT9W.lv2"
cp -R "$artefacts/VST3/KT9W.vst3" "$vst3_dir/"
cp -R "$artefacts/LV2/KT9W.lv2" "$lv2_dir/"
install -m 755 "$artefacts/Standalone/KT9W" "$bin_dir/KT9W"
install -m 755 "$KT9W_BUILD/cli/kt9w-render" "$bin_dir/kt9w-render"

echo
echo "KT9W is installed:"
echo "  VST3        $vst3_dir/KT9W.vst3"
echo "  LV2         $lv2_dir/KT9W.lv2"
echo "  Standalone  $bin_dir/KT9W"
echo "  Renderer    $bin_dir/kt9w-render"
echo
"$bin_dir/kt9w-render" --demo "$KT9W_BUILD/demo"
