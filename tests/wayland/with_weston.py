#!/usr/bin/python3
"""Runs a command as a client of its own headless Weston compositor: a private
runtime folder and socket, the compositor stopped again at the end. Exits with
the command's exit code, or 77 (skipped) where Weston is not installed.
Usage: with_weston.py COMMAND [ARGUMENTS...]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
START_TIMEOUT = 20
SOCKET = "tallovex-test"


def main():
    if not shutil.which("weston"):
        print("SKIP: weston is not installed (Debian package weston)")
        return SKIPPED
    # mkdtemp makes the folder private (0700), as Wayland wants its runtime folder.
    runtime = tempfile.mkdtemp(prefix="tallovex-wayland-")
    log_path = os.path.join(runtime, "weston.log")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # Pixman draws the screen so it can be grabbed; --debug lets clients grab it.
    with open(log_path, "w") as log:
        compositor = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--no-config",
             "--idle-time=0", f"--socket={SOCKET}"],
            env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(os.path.join(runtime, SOCKET)):
            if compositor.poll() is not None or time.monotonic() > deadline:
                with open(log_path) as log:
                    sys.stderr.write(log.read())
                print("weston did not start")
                return 1
            time.sleep(0.05)
        env.update(WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland")
        code = subprocess.run(sys.argv[1:], env=env).returncode
        if code not in (0, SKIPPED):
            with open(log_path) as log:
                sys.stderr.write("weston's log:\n" + log.read())
        return code
    finally:
        compositor.terminate()
        try:
            compositor.wait(START_TIMEOUT)
        except subprocess.TimeoutExpired:
            compositor.kill()
            compositor.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
