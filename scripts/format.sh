#!/usr/bin/env bash
# Checks that every C++ file of ours is formatted as .clang-format describes (exit 1 and the
# differences when not); with --fix, formats them in place.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$KT9W_ROOT"

files=()
while IFS= read -r file; do
    files+=("$file")
done <<< "$(find source cli tests bench tools -name '*.cpp' -o -name '*.h' | sort)"

if [[ "${1:-}" == "--fix" ]]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
fi
