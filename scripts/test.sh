#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to CMake's configure
# step (for instance -DTALLOVEX_SANITIZE=ON); TALLOVEX_BUILD picks the folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${build_packages[@]}" "${test_packages[@]}"
configure_and_build -DTALLOVEX_BUILD_TESTS=ON "$@"
ctest --test-dir "$TALLOVEX_BUILD" --output-on-failure --timeout 600
