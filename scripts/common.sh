# Shared by the set-up scripts: where the build lives and how it is configured.
KT9W_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KT9W_BUILD="${KT9W_BUILD:-$KT9W_ROOT/build}"
KT9W_JOBS="${KT9W_JOBS:-$(nproc)}"

# What the plug-ins' install needs built: the three formats, the renderer, its manual page and the
# package's changelog.
KT9W_PACKAGE_TARGETS=(KT9W_VST3 KT9W_LV2 KT9W_Standalone kt9w-render kt9w-man kt9w-changelog)

kt9w_configure() {
    cmake -S "$KT9W_ROOT" -B "$KT9W_BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
}

# Where install-files.sh puts things for this user and uninstall.sh takes them away again.
# Desktop entries and icons follow the XDG rule: an unset or relative variable means the default.
kt9w_data_home="${XDG_DATA_HOME:-}"
[[ "$kt9w_data_home" == /* ]] || kt9w_data_home="$HOME/.local/share"
kt9w_config_home="${XDG_CONFIG_HOME:-}"
[[ "$kt9w_config_home" == /* ]] || kt9w_config_home="$HOME/.config"
KT9W_VST3_DIR="$HOME/.vst3"
KT9W_LV2_DIR="$HOME/.lv2"
KT9W_BIN_DIR="$HOME/.local/bin"
KT9W_APP_ID="audio.morvane.kt9w"
KT9W_DESKTOP_FILE="$kt9w_data_home/applications/$KT9W_APP_ID.desktop"
KT9W_ICON_DIR="$kt9w_data_home/icons/hicolor"
KT9W_ICON_SIZES=(48x48 128x128 256x256)
KT9W_PRESET_DIR="$kt9w_data_home/Morvane/Presets/KT9W"
KT9W_SETTINGS_FILE="$kt9w_config_home/Morvane/KT9W.settings"
# man finds pages in ../share/man beside each folder of PATH, so ~/.local/bin brings this one.
KT9W_MAN_DIR="$HOME/.local/share/man/man1"
KT9W_MAN_PAGES=(kt9w-render.1.gz KT9W.1.gz)
# The Standalone's own settings (audio devices, last state): the framework's standalone wrapper
# keeps them in ~/.config whatever XDG_CONFIG_HOME says. The Standalone writes them, not
# install-files.sh, and uninstall.sh removes them with the program.
KT9W_STANDALONE_SETTINGS_FILE="$HOME/.config/KT9W.settings"

# Everything install-files.sh puts in place, as paths below the user's home.
KT9W_INSTALLED_PATHS=("$KT9W_VST3_DIR/KT9W.vst3" "$KT9W_LV2_DIR/KT9W.lv2" "$KT9W_BIN_DIR/KT9W"
    "$KT9W_BIN_DIR/kt9w-render" "$KT9W_DESKTOP_FILE")
for kt9w_page in "${KT9W_MAN_PAGES[@]}"; do
    KT9W_INSTALLED_PATHS+=("$KT9W_MAN_DIR/$kt9w_page")
done
for kt9w_size in "${KT9W_ICON_SIZES[@]}"; do
    KT9W_INSTALLED_PATHS+=("$KT9W_ICON_DIR/$kt9w_size/apps/$KT9W_APP_ID.png")
done
