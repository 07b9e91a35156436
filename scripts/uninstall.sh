#!/usr/bin/env bash
# Removes everything install-files.sh put in place for this user and the Standalone's own
# settings, and the folders holding them when nothing else is left in them. Presets and the
# editor's window size are the user's own and stay.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Removes a folder that is empty, then its parents that become empty, never the home itself.
prune() {
    local dir="$1"
    while [[ "$dir" == "$HOME"/* && -d "$dir" ]] && rmdir "$dir" 2> /dev/null; do
        dir="$(dirname "$dir")"
    done
}

removed=0
for path in "${KT9W_INSTALLED_PATHS[@]}" "$KT9W_STANDALONE_SETTINGS_FILE"; do
    if [[ -e "$path" || -L "$path" ]]; then
        rm -rf "$path"
        echo "removed  $path"
        removed=$((removed + 1))
        prune "$(dirname "$path")"
    fi
done

[ "$removed" -gt 0 ] || echo "KT9W is not installed for this user: nothing to remove."
echo
echo "Your presets are left where they are: $KT9W_PRESET_DIR"
echo "and the editor's window size in: $KT9W_SETTINGS_FILE"
