#!/usr/bin/env bash
# Installs every Debian package that building, testing, training and the art tools need.
# Idempotent: packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
    # toolchain and build
    build-essential cmake pkg-config git ca-certificates
    # the framework and its system libraries
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev fontconfig-config
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libflac-dev libvorbis-dev libogg-dev
    # plug-in hosting in the tests (LV2 side) and manifest checks
    lv2-dev liblilv-dev serdi
    # libraries of our own code
    nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    # the embedded font
    fonts-clear-sans
    # model training and art generation (Debian's python3 only)
    python3 python3-torch python3-numpy python3-scipy libopenblas0-pthread python3-pil
    # running the Standalone and the editor snapshots headless
    xvfb xauth xdotool jackd2
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
