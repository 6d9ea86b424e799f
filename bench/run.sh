#!/usr/bin/env bash
# Builds what the benchmarks need in an existing or new build folder ($1,
# default ./build of the source tree) and prints one table: the real program
# against a bare Qt window of its shape, started side by side, followed by
# the settings and picture-view benchmarks when they are built. It prints
# figures and ratios and never fails on a number. BENCH_RUNS sets the number
# of interleaved runs (default 40; medians want at least 10).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
runs=${BENCH_RUNS:-40}

source "$root/scripts/setup.sh"
install_missing "${build_packages[@]}" xvfb python3-xlib

cache_value() {
    [ -f "$build/CMakeCache.txt" ] && sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# The loopback copy of the program has its picture port built in; when that
# port is taken now, the copy is rebuilt for a free one.
port_is_free() {
    /usr/bin/python3 - "$1" <<'PY'
import socket, sys
with socket.socket() as s:
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
    except OSError:
        sys.exit(1)
PY
}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DTALLOVEX_BUILD_BENCH=ON
elif [ "$(cache_value TALLOVEX_BUILD_BENCH)" != ON ]; then
    cmake -S "$root" -B "$build" -DTALLOVEX_BUILD_BENCH=ON >/dev/null
fi
port=$(cache_value TALLOVEX_BENCH_PICTURE_PORT)
if ! port_is_free "$port"; then
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "note: the picture port is taken; building the program's copy for port $port" >&2
    cmake -S "$root" -B "$build" -DTALLOVEX_BENCH_PICTURE_PORT="$port" >/dev/null
fi

cmake --build "$build" --target Tallovex bench_paint_probe bench_floor bench_tallovex_loopback bench_slider

# The other benchmarks are run when they build; their absence is only noted.
extras=()
available=$(cmake --build "$build" --target help 2>/dev/null || true)
for target in bench_settings bench_view; do
    if ! grep -q "^${target}:" <<<"$available"; then
        echo "note: no target $target in $build" >&2
    elif cmake --build "$build" --target "$target" >/dev/null 2>&1; then
        extras+=(--extra "$(find "$build/bench" -type f -name "$target" -perm -u+x -print -quit)")
    else
        echo "note: $target does not build now; left out" >&2
    fi
done

exec /usr/bin/python3 "$root/bench/app/measure.py" --build "$build" --source "$root" --runs "$runs" "${extras[@]}"
