#!/usr/bin/env bash
# Sets up, builds (in build/) and starts Tallovex, with the sample progress
# picture served on the program's picture address while it runs. The settings
# file "Tallovex.ini" is kept in the directory this is started from.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build=$TALLOVEX_ROOT/build
install_missing "${build_packages[@]}"
configure_and_build "$build" -DTALLOVEX_BUILD_TESTS=OFF -DTALLOVEX_BUILD_BENCH=OFF

host=$(sed -n 's/^TALLOVEX_PICTURE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${host#127.0.0.1:}
if [[ "$host" != 127.0.0.1:* || ! "$port" =~ ^[0-9]+$ ]]; then
    echo "The program loads its picture from $host; no sample picture is served." >&2
    exec "$build/src/Tallovex"
fi

# The program's address is fixed when it is built, so the sample picture can
# only be served on exactly this port.
if ! /usr/bin/python3 - "$port" <<'PY'
import socket, sys
with socket.socket() as s:
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
    except OSError:
        sys.exit(1)
PY
then
    echo "Port $port on 127.0.0.1 is taken by another program. Tallovex loads its picture" >&2
    echo "from http://$host/Bilder/anzeige.gif (fixed when it is built), so the sample" >&2
    echo "picture cannot be served; free the port and start again." >&2
    exit 1
fi

log=$build/demo-server.log
python3 -m http.server --bind 127.0.0.1 --directory "$TALLOVEX_ROOT/res/demo" "$port" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

# Up to ten seconds for the server to answer with the picture.
if ! /usr/bin/python3 - "$host" "$server" <<'PY'
import os, sys, time, urllib.request
url, pid = f"http://{sys.argv[1]}/Bilder/anzeige.gif", int(sys.argv[2])
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit(1)
    try:
        with direct.open(url, timeout=1) as answer:
            sys.exit(0 if answer.status == 200 else 1)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
then
    echo "The sample picture server did not answer on $host; its output ($log):" >&2
    tail -n 20 "$log" >&2
    exit 1
fi

"$build/src/Tallovex"
