#!/usr/bin/python3
"""Starts the program as a native Wayland client (under with_weston.py) and
checks from its Wayland messages that it names the desktop file as its app id
and hands the compositor a drawn window; then stops it. The program's own
closing is checked by the in-process test.
Usage: with_weston.py app_id.py PROGRAM DESKTOP_FILE"""
import os
import re
import selectors
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20
SKIPPED = 77
APP_ID = re.compile(rb'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)')
ATTACH = re.compile(rb"wl_surface@\d+\.attach\(wl_buffer@\d+")
# The program's Wayland messages until its window is up are some kilobytes.
MAX_BYTES = 16 * 1024 * 1024


def main():
    program, desktop_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    wanted = os.path.basename(desktop_file).removesuffix(".desktop")
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, WAYLAND_DEBUG="client",
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))
        process = subprocess.Popen([program], cwd=home, env=env, stderr=subprocess.PIPE)
        app_id, drawn, no_plugin = None, False, False
        try:
            watch = selectors.DefaultSelector()
            watch.register(process.stderr, selectors.EVENT_READ)
            deadline = time.monotonic() + TIMEOUT
            pending, total = b"", 0
            while not (app_id is not None and drawn) and total < MAX_BYTES:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                if not watch.select(timeout=left):
                    continue
                chunk = os.read(process.stderr.fileno(), 65536)
                if not chunk:
                    break
                total += len(chunk)
                *lines, pending = (pending + chunk).split(b"\n")
                for line in lines:
                    no_plugin = no_plugin or b'platform plugin "wayland"' in line
                    found = APP_ID.search(line)
                    if found:
                        app_id = found.group(1).decode("utf-8", "replace")
                    drawn = drawn or (app_id is not None and ATTACH.search(line) is not None)
        finally:
            process.terminate()
            try:
                process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    if app_id is None and no_plugin:
        print("SKIP: Qt's Wayland plugin is not installed (Debian package qt6-wayland)")
        sys.exit(SKIPPED)
    print(f"app id {app_id!r}, window drawn: {drawn}")
    if app_id != wanted:
        sys.exit(f"the app id is {app_id!r}, the desktop file is {wanted}.desktop")
    if not drawn:
        sys.exit("no drawn window reached the compositor")


if __name__ == "__main__":
    main()
