#!/usr/bin/python3
"""Checks under a private X server that the program's window carries the class
its desktop entry names in StartupWMClass, so task bars group the window under
its launcher, and that a copy of the program under another file name keeps
that class; and that the window offers its icon at each of the small sizes,
so task switchers need not scale it. Usage: window_class.py PROGRAM DESKTOP_FILE"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

from private_x_server import start_x_server

TIMEOUT = 20
# The sizes of the window icon in _NET_WM_ICON, smallest first.
WINDOW_ICON_SIZES = [16, 22, 24, 32, 48, 64]
# A property beyond this many 32-bit values is not the icon the program sets.
MAXIMUM_ICON_VALUES = 1 << 20


def startup_wm_class(desktop_file):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop_file, encoding="utf-8")
    value = entry.get("Desktop Entry", "StartupWMClass", fallback="")
    if not value:
        sys.exit(f"{desktop_file} names no StartupWMClass")
    return value


def window_of(conn, pid):
    """The viewable top-level window of process pid, polled until it is mapped."""
    pid_atom = conn.intern_atom("_NET_WM_PID")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for window in conn.screen().root.query_tree().children:
            owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            if owner and owner.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                return window
        time.sleep(0.05)
    sys.exit("the window did not appear")


def wm_class(x_display, window):
    """Instance and class as xprop reports them."""
    shown = subprocess.run(["xprop", "-display", x_display, "-id", str(window.id), "WM_CLASS"],
                           check=True, capture_output=True, text=True).stdout.strip()
    # WM_CLASS(STRING) = "instance", "class"
    if "=" not in shown:
        sys.exit(f"no WM_CLASS: {shown}")
    return [part.strip().strip('"') for part in shown.split("=", 1)[1].split(",")]


def icon_sizes(conn, window):
    """The sizes in the window's _NET_WM_ICON: width, height and the pixels, over and over."""
    icon = window.get_property(conn.intern_atom("_NET_WM_ICON"), X.AnyPropertyType, 0, MAXIMUM_ICON_VALUES)
    values = list(icon.value) if icon else []
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        if width * height > len(values) - 2:
            sys.exit(f"_NET_WM_ICON cut short after {sizes}")
        sizes.append((width, height))
        values = values[2 + width * height:]
    return sorted(sizes)


def close(conn, window):
    protocols = conn.intern_atom("WM_PROTOCOLS")
    delete = conn.intern_atom("WM_DELETE_WINDOW")
    window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                   data=(32, [delete, X.CurrentTime, 0, 0, 0])))
    conn.sync()


def check(conn, x_display, program, expected_class, home):
    env = dict(os.environ, DISPLAY=x_display, QT_QPA_PLATFORM="xcb",
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    process = subprocess.Popen([program], cwd=home, env=env)
    try:
        window = window_of(conn, process.pid)
        instance, window_class = wm_class(x_display, window)
        name = os.path.basename(program)
        print(f"{name}: WM_CLASS = {instance!r}, {window_class!r}")
        if window_class != expected_class:
            sys.exit(f"{name}: window class {window_class!r}, the desktop entry names {expected_class!r}")
        if instance != name:
            sys.exit(f"{name}: instance {instance!r} is not the program file's name")
        sizes = icon_sizes(conn, window)
        print(f"{name}: _NET_WM_ICON sizes = {sizes}")
        if sizes != [(size, size) for size in WINDOW_ICON_SIZES]:
            sys.exit(f"{name}: window icon sizes {sizes}, expected {WINDOW_ICON_SIZES} square")
        close(conn, window)
        code = process.wait(TIMEOUT)
        if code != 0:
            sys.exit(f"{name}: exit code {code}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    program, desktop_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    expected_class = startup_wm_class(desktop_file)
    server, x_display = start_x_server()
    try:
        conn = display.Display(x_display)
        with tempfile.TemporaryDirectory() as home:
            check(conn, x_display, program, expected_class, home)
            copy = os.path.join(home, "kopie")
            shutil.copy(program, copy)
            check(conn, x_display, copy, expected_class, home)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
