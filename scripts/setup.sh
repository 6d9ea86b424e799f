#!/usr/bin/env bash
# Installs what the build needs (Debian 12 packages), then configures and
# builds Tallovex in ./build. Sourced by run.sh and test.sh.
set -euo pipefail

TALLOVEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TALLOVEX_BUILD=${TALLOVEX_BUILD:-$TALLOVEX_ROOT/build}

build_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev fonts-liberation python3)
test_packages=(libgtest-dev libinih-dev pkg-config xvfb xauth python3-xlib dpkg-dev file desktop-file-utils appstream)

install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake -S "$TALLOVEX_ROOT" -B "$TALLOVEX_BUILD" -G Ninja "$@"
    cmake --build "$TALLOVEX_BUILD"
}
