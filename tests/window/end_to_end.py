#!/usr/bin/python3
"""Runs the real Tallovex program under a private X server: moves the slider
with real input events, closes the window the way a window manager's close
button does, and checks the settings file byte for byte.

    end_to_end.py PROGRAM

PROGRAM may be a path (relative ones are taken from the current directory)
or a name on PATH. Where to click comes from the window's layout
res/Unit1.ui; every wait polls the window or the file, up to TIMEOUT."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

from private_x_server import start_x_server

LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "Unit1.ui")
TIMEOUT = 20
POLL = 0.02


def program_path(given):
    if os.sep in given:
        return os.path.abspath(given)
    found = shutil.which(given)
    if not found:
        sys.exit(f"no program {given} on PATH")
    return found


def layout_geometry(name):
    """(x, y, width, height) of a control inside the window, from the layout."""

    def find(widget, left, top):
        for child in widget.findall("widget"):
            rect = child.find("property[@name='geometry']/rect")
            x, y, width, height = ((int(rect.findtext(field)) for field in ("x", "y", "width", "height"))
                                   if rect is not None else (0, 0, 0, 0))
            if child.get("name") == name:
                return left + x, top + y, width, height
            found = find(child, left + x, top + y)
            if found:
                return found
        return None

    form = ElementTree.parse(LAYOUT).getroot().find("widget")
    found = find(form, 0, 0) if form is not None else None
    if not found:
        sys.exit(f"{name} is not in {LAYOUT}")
    return found


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(POLL)
    sys.exit(f"timed out waiting for {what}")


def find_window(conn, title):
    for window in conn.screen().root.query_tree().children:
        attributes = window.get_attributes()
        if attributes.map_state == X.IsViewable and window.get_wm_name() == title:
            return window
    return None


class Session:
    """One run of the program in a working directory."""

    def __init__(self, conn, x_display, program, workdir):
        self.conn = conn
        # Cache and settings folders of its own, never the real home's.
        env = dict(os.environ, DISPLAY=x_display, QT_QPA_PLATFORM="xcb",
                   XDG_CACHE_HOME=os.path.join(workdir, ".cache"), XDG_CONFIG_HOME=os.path.join(workdir, ".config"))
        env.pop("QT_SCALE_FACTOR", None)
        self.process = subprocess.Popen([program], cwd=workdir, env=env)
        self.window = wait_for(lambda: find_window(conn, "Tallovex"), "the window")
        self.conn.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        self.conn.sync()
        wait_for(lambda: getattr(self.conn.get_input_focus().focus, "id", None) == self.window.id,
                 "the keyboard focus")
        # Both count boxes always show a number here, so text in them means the window is drawn.
        self.boxes = layout_geometry("Edit2")
        wait_for(lambda: len(set(self.pixels(self.boxes))) > 1, "the window to be drawn")

    def pixels(self, area):
        x, y, width, height = area
        data = self.window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
        return [bytes(data[i:i + 4]) for i in range(0, len(data), 4)]

    def changing_the_boxes(self, action, what):
        """Does action, then waits until the count box shows something else."""
        before = self.pixels(self.boxes)
        action()
        wait_for(lambda: self.pixels(self.boxes) != before, f"the count box to change after {what}")

    def click(self, x, y):
        origin = self.window.translate_coords(self.conn.screen().root, 0, 0)
        xtest.fake_input(self.conn, X.MotionNotify, x=x - origin.x, y=y - origin.y)
        xtest.fake_input(self.conn, X.ButtonPress, 1)
        xtest.fake_input(self.conn, X.ButtonRelease, 1)
        self.conn.sync()

    def drag(self, x, from_y, to_y):
        origin = self.window.translate_coords(self.conn.screen().root, 0, 0)
        xtest.fake_input(self.conn, X.MotionNotify, x=x - origin.x, y=from_y - origin.y)
        xtest.fake_input(self.conn, X.ButtonPress, 1)
        xtest.fake_input(self.conn, X.MotionNotify, x=x - origin.x, y=to_y - origin.y)
        xtest.fake_input(self.conn, X.ButtonRelease, 1)
        self.conn.sync()

    def key(self, name):
        code = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.conn, X.KeyPress, code)
        xtest.fake_input(self.conn, X.KeyRelease, code)
        self.conn.sync()

    def close(self):
        """Sends WM_DELETE_WINDOW and returns the exit code. The X server hands
        it over after every input event sent before it."""
        protocols = self.conn.intern_atom("WM_PROTOCOLS")
        delete = self.conn.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.conn.sync()
        try:
            return self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            sys.exit("the program did not end after its window was closed")


def settings(workdir):
    path = os.path.join(workdir, "Tallovex.ini")
    with open(path, "rb") as file:
        return file.read()


def settings_once_written(workdir):
    """The settings file, once the program has created it at start."""
    path = os.path.join(workdir, "Tallovex.ini")
    wait_for(lambda: os.path.exists(path), "the settings file")
    return settings(workdir)


def expect(actual, wanted, what):
    if actual != wanted:
        sys.exit(f"{what}: expected {wanted!r}, got {actual!r}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = program_path(sys.argv[1])
    slider_x, slider_y, slider_width, slider_height = layout_geometry("TrackBar1")
    server, x_display = start_x_server()
    try:
        conn = display.Display(x_display)
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            run = Session(conn, x_display, program, first)
            expect(settings_once_written(first), b"", "file after the first start")
            # A click in the slider's channel well below the thumb, then three steps down.
            run.changing_the_boxes(
                lambda: run.click(slider_x + slider_width // 2, slider_y + slider_height * 7 // 10),
                "a click in the slider's channel")
            for step in range(3):
                run.changing_the_boxes(lambda: run.key("Down"), f"arrow key {step + 1}")
            expect(run.close(), 0, "exit code")
            expect(settings(first),
                   b"[Regler]\r\nPosition=5\r\n[Bild]\r\nStatus=Status.jpg\r\n", "file after closing")

            # The program's own style: its 20-row thumb, at the top for 5, dragged by
            # 60 of the 240 rows it travels, stands at a quarter of the way.
            run = Session(conn, x_display, program, first)
            run.changing_the_boxes(
                lambda: run.drag(slider_x + slider_width // 2, slider_y + 10, slider_y + 70), "a drag of the thumb")
            expect(run.close(), 0, "exit code after the drag")
            expect(settings(first),
                   b"[Regler]\r\nPosition=2500\r\n[Bild]\r\nStatus=Status.jpg\r\n", "file after the drag")

            run = Session(conn, x_display, program, first)
            run.key("Tab")
            expect(run.close(), 0, "exit code of the second run")
            expect(settings(first),
                   b"[Regler]\r\nPosition=2500\r\n[Bild]\r\nStatus=Status.jpg\r\n", "file after a restart")

            run = Session(conn, x_display, program, second)
            expect(settings_once_written(second), b"", "file in another directory")
            expect(run.close(), 0, "exit code in another directory")
            expect(settings(second),
                   b"[Regler]\r\nPosition=0\r\n[Bild]\r\nStatus=Status.jpg\r\n", "other directory")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
