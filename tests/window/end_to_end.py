#!/usr/bin/python3
"""Runs the real Tallovex program under a private X server: moves the slider
with real input events, closes the window the way a window manager's close
button does, and checks the settings file byte for byte."""
import os
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

PROGRAM = sys.argv[1]
TIMEOUT = 20


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return server, ":" + number


def find_window(conn, title):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for window in conn.screen().root.query_tree().children:
            attributes = window.get_attributes()
            if attributes.map_state == X.IsViewable and window.get_wm_name() == title:
                return window
        time.sleep(0.05)
    sys.exit("the window did not appear")


class Session:
    """One run of the program in a working directory."""

    def __init__(self, conn, x_display, workdir):
        self.conn = conn
        env = dict(os.environ, DISPLAY=x_display, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([PROGRAM], cwd=workdir, env=env)
        self.window = find_window(conn, "Tallovex")
        time.sleep(0.3)
        self.conn.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        self.conn.sync()
        time.sleep(0.2)

    def click(self, x, y):
        origin = self.window.translate_coords(self.conn.screen().root, 0, 0)
        xtest.fake_input(self.conn, X.MotionNotify, x=x - origin.x, y=y - origin.y)
        xtest.fake_input(self.conn, X.ButtonPress, 1)
        xtest.fake_input(self.conn, X.ButtonRelease, 1)
        self.conn.sync()
        time.sleep(0.2)

    def key(self, name):
        code = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.conn, X.KeyPress, code)
        xtest.fake_input(self.conn, X.KeyRelease, code)
        self.conn.sync()
        time.sleep(0.1)

    def close(self):
        """Sends WM_DELETE_WINDOW and returns the exit code."""
        protocols = self.conn.intern_atom("WM_PROTOCOLS")
        delete = self.conn.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.conn.sync()
        return self.process.wait(TIMEOUT)


def settings(workdir):
    path = os.path.join(workdir, "Tallovex.ini")
    with open(path, "rb") as file:
        return file.read()


def expect(actual, wanted, what):
    if actual != wanted:
        sys.exit(f"{what}: expected {wanted!r}, got {actual!r}")


def main():
    server, x_display = start_x_server()
    try:
        conn = display.Display(x_display)
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            run = Session(conn, x_display, first)
            expect(settings(first), b"", "file after the first start")
            # A click in the slider's channel below the thumb, then three steps down.
            run.click(108, 200)
            for _ in range(3):
                run.key("Down")
            expect(run.close(), 0, "exit code")
            expect(settings(first),
                   b"[Regler]\r\nPosition=5\r\n[Bild]\r\nStatus=Status.jpg\r\n", "file after closing")

            run = Session(conn, x_display, first)
            run.key("Tab")
            expect(run.close(), 0, "exit code of the second run")
            expect(settings(first),
                   b"[Regler]\r\nPosition=5\r\n[Bild]\r\nStatus=Status.jpg\r\n", "file after a restart")

            run = Session(conn, x_display, second)
            expect(settings(second), b"", "file in another directory")
            expect(run.close(), 0, "exit code in another directory")
            expect(settings(second),
                   b"[Regler]\r\nPosition=0\r\n[Bild]\r\nStatus=Status.jpg\r\n", "other directory")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
