#!/usr/bin/env bash
# Sets up, builds and runs every test in build-tests/, where the benchmarks
# are built too. Extra arguments go to CMake's configure step (for instance
# -DTALLOVEX_SANITIZE=ON); TALLOVEX_BUILD picks another folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build=${TALLOVEX_BUILD:-$TALLOVEX_ROOT/build-tests}
install_missing "${build_packages[@]}" "${test_packages[@]}"
configure_and_build "$build" -DTALLOVEX_BUILD_TESTS=ON -DTALLOVEX_BUILD_BENCH=ON "$@"
ctest --test-dir "$build" --output-on-failure --timeout 600
# The settings file's endurance test is left out of a plain ctest; it runs here.
ctest --test-dir "$build" -C Endurance -L endurance --output-on-failure --timeout 600
