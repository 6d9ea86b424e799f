#!/usr/bin/env bash
# Builds what the benchmarks need in the tests' build folder ($1, default
# ./build-tests of the source tree) and prints one table: the real program
# against a bare Qt window of its shape, started side by side, followed by
# the settings and picture-view benchmarks when they are built. It prints
# figures and ratios and never fails on a number. BENCH_RUNS sets the number
# of interleaved runs (default 40; medians want at least 10).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-tests}")
runs=${BENCH_RUNS:-40}

source "$root/scripts/setup.sh"
install_missing "${build_packages[@]}" "${test_packages[@]}"

# The same options as scripts/test.sh, so the two share the folder without
# reconfiguring it.
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^TALLOVEX_BUILD_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DTALLOVEX_BUILD_TESTS=ON -DTALLOVEX_BUILD_BENCH=ON
fi
cmake --build "$build" --target Tallovex bench_paint_probe bench_floor bench_tallovex_loopback bench_slider

# The other benchmarks are run when they build; their absence is only noted.
extras=()
available=$(cmake --build "$build" --target help 2>/dev/null || true)
for target in bench_settings bench_view bench_picture bench_proxy; do
    if ! grep -q "^${target}:" <<<"$available"; then
        echo "note: no target $target in $build" >&2
    elif cmake --build "$build" --target "$target" >/dev/null 2>&1; then
        extras+=(--extra "$(find "$build/bench" -type f -name "$target" -perm -u+x -print -quit)")
    else
        echo "note: $target does not build now; left out" >&2
    fi
done

exec /usr/bin/python3 "$root/bench/app/measure.py" --build "$build" --source "$root" --runs "$runs" "${extras[@]}"
