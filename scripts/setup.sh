#!/usr/bin/env bash
# Installs what the build needs (Debian 12 packages) and configures and builds
# Tallovex in a build folder of its own per purpose: build/ for the program
# (run.sh), build-tests/ for the tests and benchmarks (test.sh, bench/run.sh).
# Sourced by those scripts.
set -euo pipefail

TALLOVEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev libcurl4-openssl-dev libssl-dev
    pkg-config libproxy-dev
    fonts-liberation python3
    qt6-translations-l10n)
# The servers the picture view's tests start on 127.0.0.1, the tool that makes
# their certificates, and nftables for the IPv6 route that drops packets.
# Installing nginx, lighttpd and squid may start their system services on
# ports 80 and 3128; the tests never use those ports or their files. The
# settings save's tests mount ext4, xfs, btrfs and the FUSE file systems
# people keep files on (bindfs, exFAT, NTFS, sshfs over a local SFTP server).
# The desktop's proxy is read through libproxy's GNOME plugin from a key-file
# GSettings backend, PAC scripts through its WebKit plugin, and dnsmasq is
# the resolver of the private network.
test_packages=(libproxy1-plugin-gsettings libproxy1-plugin-webkit gsettings-desktop-schemas dnsmasq-base
    libgtest-dev libinih-dev zlib1g-dev pkg-config xvfb xauth python3-xlib dpkg-dev file desktop-file-utils appstream man-db
    x11-utils weston qt6-wayland nginx lighttpd squid openssl nftables
    e2fsprogs xfsprogs btrfs-progs bindfs exfat-fuse exfatprogs ntfs-3g sshfs openssh-sftp-server)
# Building the Debian package the way Debian does, and checking it (.ci/run).
package_packages=(build-essential debhelper lintian)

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

# configure_and_build FOLDER [CMAKE ARGUMENT...]
configure_and_build() {
    local folder=$1
    shift
    cmake -S "$TALLOVEX_ROOT" -B "$folder" -G Ninja "$@"
    cmake --build "$folder"
}
