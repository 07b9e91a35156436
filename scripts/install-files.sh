#!/usr/bin/env bash
# Puts the built plug-ins, the Standalone with its desktop entry and icon, the renderer and the
# manual pages in place for this user, then says whether the shell will find the programs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

artefacts="$KT9W_BUILD/KT9W_artefacts/Release"
mkdir -p "$KT9W_VST3_DIR" "$KT9W_LV2_DIR" "$KT9W_BIN_DIR" "$(dirname "$KT9W_DESKTOP_FILE")"

rm -rf "$KT9W_VST3_DIR/KT9W.vst3" "$KT9W_LV2_DIR/KT9W.lv2"
cp -R "$artefacts/VST3/KT9W.vst3" "$KT9W_VST3_DIR/"
cp -R "$artefacts/LV2/KT9W.lv2" "$KT9W_LV2_DIR/"
install -m 755 "$artefacts/Standalone/KT9W" "$KT9W_BIN_DIR/KT9W"
install -m 755 "$KT9W_BUILD/cli/kt9w-render" "$KT9W_BIN_DIR/kt9w-render"
for page in "${KT9W_MAN_PAGES[@]}"; do
    install -D -m 644 "$KT9W_BUILD/packaging/$page" "$KT9W_MAN_DIR/$page"
done

for size in "${KT9W_ICON_SIZES[@]}"; do
    install -D -m 644 "$KT9W_ROOT/packaging/linux/icons/$size/apps/$KT9W_APP_ID.png" \
        "$KT9W_ICON_DIR/$size/apps/$KT9W_APP_ID.png"
done

# The desktop session's PATH often lacks ~/.local/bin, so the entry names the program by its
# full path, quoted. Desktop entries escape twice: a reserved character inside the quotes gets a
# backslash, then every backslash of the value is doubled.
exec_path="$(printf '%s' "$KT9W_BIN_DIR/KT9W" | sed 's/[\\"`$]/\\&/g; s/\\/\\\\/g')"
while IFS= read -r line; do
    [[ "$line" == Exec=* ]] && line="Exec=\"$exec_path\""
    printf '%s\n' "$line"
done < "$KT9W_ROOT/packaging/linux/$KT9W_APP_ID.desktop" > "$KT9W_DESKTOP_FILE"
chmod 644 "$KT9W_DESKTOP_FILE"

echo
echo "KT9W is installed:"
echo "  VST3           $KT9W_VST3_DIR/KT9W.vst3"
echo "  LV2            $KT9W_LV2_DIR/KT9W.lv2"
echo "  Standalone     $KT9W_BIN_DIR/KT9W (in the desktop's menu as KT9W)"
echo "  Renderer       $KT9W_BIN_DIR/kt9w-render (man kt9w-render)"
echo "  Remove again   ./scripts/uninstall.sh"

case ":$PATH:" in
    *":$KT9W_BIN_DIR:"* | *":$KT9W_BIN_DIR/:"*) ;;
    *)
        echo
        echo "Note: $KT9W_BIN_DIR is not on your PATH, so the shell does not find KT9W and kt9w-render yet."
        echo "Add this line to ~/.bashrc (or ~/.profile) and open a new terminal:"
        echo
        echo "    export PATH=\"\$HOME/.local/bin:\$PATH\""
        ;;
esac
