#!/usr/bin/env bash
# Sets up, builds and starts Tallovex, with the sample progress picture served
# on 127.0.0.1:8710 while the program runs. The settings file "Tallovex.ini"
# is kept in the directory this is started from.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${build_packages[@]}"
configure_and_build -DTALLOVEX_BUILD_TESTS=OFF -DTALLOVEX_BUILD_BENCH=OFF

python3 -m http.server --bind 127.0.0.1 --directory "$TALLOVEX_ROOT/res/demo" 8710 >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

"$TALLOVEX_BUILD/src/Tallovex"
