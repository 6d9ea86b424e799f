#!/usr/bin/python3
"""Times the real Tallovex program as a whole process against a plain Qt
window of the same shape (bench_floor), run after run in turn, and prints one
table of medians and ratios. Nothing here fails on a number.

A preloaded probe (libbench_paint_probe.so) reports over a pipe when the
window and the picture have been painted; this script takes the time just
before it starts each process, clicks "Aktualisieren" with XTest under a
private Xvfb, reads the peak resident memory and then kills the process.
"""
import argparse
import os
import resource
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display
from Xlib.ext import xtest

# The same private X server start as the tests that run the real program.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from private_x_server import start_x_server

EVENT_TIMEOUT = 10.0
# What the program finds on disk at start: a settings file from an earlier run.
SETTINGS_FILE = b"[Regler]\r\nPosition=4200\r\n[Bild]\r\nStatus=Status.jpg\r\n"
PICTURE_PATH = "/Bilder/anzeige.gif"


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def children_cpu_ms():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1000


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class Bench:
    """The private X server, the picture server and one run of a program."""

    def __init__(self, build):
        self.build = build
        self.probe = os.path.join(build, "bench/app/libbench_paint_probe.so")
        self.workdir = tempfile.mkdtemp(prefix="tallovex-bench-")
        self.cache_home = os.path.join(self.workdir, "cache")
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        self.server_log = os.path.join(self.workdir, "server.log")
        os.makedirs(self.cache_home)
        os.makedirs(self.runtime_dir, mode=0o700)
        self.servers = []
        self.x_display = None
        self.x_connection = None
        self.picture_url = None

    def start_x_server(self):
        server, self.x_display = start_x_server()
        self.servers.append(server)
        self.x_connection = display.Display(self.x_display)

    def start_picture_server(self, directory):
        """Serves the directory on a free port of 127.0.0.1 and returns the
        picture's address there."""
        with open(self.server_log, "wb") as log:
            server = subprocess.Popen(
                ["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory,
                 "0"], stdout=subprocess.PIPE, stderr=log)
        self.servers.append(server)
        # The server names its port in its first line: "Serving HTTP on 127.0.0.1 port N (...) ...".
        port = None
        if select.select([server.stdout], [], [], EVENT_TIMEOUT)[0]:
            fields = server.stdout.readline(200).split()
            if len(fields) > 5 and fields[4] == b"port" and fields[5].isdigit():
                port = int(fields[5])
        if port is None:
            sys.exit(f"the picture server did not start; see {self.server_log}")
        self.picture_url = f"http://127.0.0.1:{port}{PICTURE_PATH}"
        return self.picture_url

    def pictures_served(self):
        """How many loads of the picture the server answered with it (200 or 304)."""
        with open(self.server_log, encoding="utf-8", errors="replace") as log:
            return sum(1 for line in log if f'"GET {PICTURE_PATH} ' in line
                       and line.rstrip().endswith((" 200 -", " 304 -")))

    def close(self):
        for server in self.servers:
            server.kill()
            server.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def environment(self, platform):
        env = dict(os.environ)
        for name in ("LD_PRELOAD", "QT_SCALE_FACTOR", "QT_STYLE_OVERRIDE", "QT_DEBUG_PLUGINS"):
            env.pop(name, None)
        env.update(QT_QPA_PLATFORM=platform, XDG_CACHE_HOME=self.cache_home, XDG_RUNTIME_DIR=self.runtime_dir)
        if self.picture_url:
            env["TALLOVEX_BENCH_PICTURE_URL"] = self.picture_url
        if platform == "xcb":
            env["DISPLAY"] = self.x_display
        return env

    def click(self, x, y):
        xtest.fake_input(self.x_connection, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.x_connection, X.ButtonPress, 1)
        xtest.fake_input(self.x_connection, X.ButtonRelease, 1)
        self.x_connection.sync()

    def run_once(self, program, arguments, platform, until, fresh_cache):
        """Starts the program in a fresh folder, waits for the probe's line
        `until` and returns {event: ms since start, "cpu": ms of processor
        time, "memory": peak KiB}, or None when it did not come."""
        rundir = os.path.join(self.workdir, "run")
        shutil.rmtree(rundir, ignore_errors=True)
        os.makedirs(rundir)
        with open(os.path.join(rundir, "Tallovex.ini"), "wb") as settings:
            settings.write(SETTINGS_FILE)
        if fresh_cache:
            shutil.rmtree(os.path.join(self.cache_home, "Tallovex"), ignore_errors=True)

        read_end, write_end = os.pipe()
        env = self.environment(platform)
        env.update(LD_PRELOAD=self.probe, TALLOVEX_BENCH_PROBE_FD=str(write_end))
        cpu_before = children_cpu_ms()
        start = now_ns()
        process = subprocess.Popen([program, *arguments], cwd=rundir, env=env, pass_fds=(write_end,),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        os.close(write_end)
        times = {}
        pending = b""
        deadline = time.monotonic() + EVENT_TIMEOUT
        try:
            while until not in times:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    return None
                chunk = os.read(read_end, 4096)
                if not chunk:
                    return None
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    fields = line.decode().split()
                    times[fields[0]] = (int(fields[1]) - start) / 1e6
                    if fields[0] == "window" and until == "picture":
                        self.click(int(fields[2]), int(fields[3]))
            times["memory"] = peak_memory_kib(process.pid)
        finally:
            os.close(read_end)
            process.kill()
            process.wait()
        times["cpu"] = children_cpu_ms() - cpu_before
        return times

    def slider(self):
        """{name: (median us, best us, "ok" or "WRONG")} from bench_slider."""
        result = subprocess.run([os.path.join(self.build, "bench/app/bench_slider")],
                                env=self.environment("offscreen"), capture_output=True, text=True, timeout=120)
        figures = {}
        for line in result.stdout.splitlines():
            name, median, best, verdict = line.split()
            figures[name] = (float(median) / 1000, float(best) / 1000, verdict)
        return figures


def collect(bench, scenarios, runs):
    """Runs every column of every scenario once per round, alternating the
    order, and returns {(scenario, column): {field: [values]}} and the number
    of runs that gave nothing."""
    # One untimed start of each first, so that no column pays for cold disk caches.
    for _, platform, event, columns in scenarios:
        for _, program, arguments, fresh in columns:
            bench.run_once(program, arguments, platform, event, fresh)

    samples = {}
    failures = {}
    for round_number in range(runs):
        for label, platform, event, columns in scenarios:
            order = columns if round_number % 2 == 0 else list(reversed(columns))
            for column, program, arguments, fresh in order:
                key = (label, column)
                times = bench.run_once(program, arguments, platform, event, fresh)
                if times is None:
                    failures[key] = failures.get(key, 0) + 1
                    continue
                bucket = samples.setdefault(key, {"start": [], "click": [], "memory": [], "cpu": []})
                bucket["start"].append(times[event])
                bucket["cpu"].append(times["cpu"])
                if "click" in times:
                    bucket["click"].append(times[event] - times["click"])
                if times["memory"]:
                    bucket["memory"].append(times["memory"] / 1024)
    return samples, failures


def describe(values):
    if not values:
        return "-"
    quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return f"{statistics.median(values):7.1f} ({quartiles[0]:.1f}-{quartiles[2]:.1f})"


def table_rows(samples, slider):
    rows = []

    def add(name, unit, label, field, goal, program_column="program"):
        mine = samples.get((label, program_column), {}).get(field, [])
        base = samples.get((label, "floor"), {}).get(field, [])
        ratio = statistics.median(mine) / statistics.median(base) if mine and base else None
        within = "-" if ratio is None or goal is None else ("yes" if ratio <= goal else "NO")
        rows.append((f"{name} [{unit}]", describe(mine), describe(base),
                     "-" if ratio is None else f"{ratio:.2f}", f"<= {goal:.2f}x" if goal else "", within))

    add("start -> window painted, offscreen", "ms", "window", "start", 1.15)
    add("start -> window painted, Xvfb", "ms", "window_x", "start", 1.15)
    add("start -> picture painted, Xvfb, cold cache", "ms", "picture", "start", 1.20)
    add("  of it click -> picture painted", "ms", "picture", "click", None)
    add("start -> picture painted, Xvfb, warm cache", "ms", "picture", "start", None, "program_warm")
    add("  of it click -> picture painted", "ms", "picture", "click", None, "program_warm")
    add("processor time to window painted, offscreen", "ms", "window", "cpu", None)
    add("processor time to picture painted, Xvfb, cold", "ms", "picture", "cpu", None)
    add("peak memory (VmHWM), window, offscreen", "MiB", "window", "memory", 1.10)
    add("peak memory (VmHWM), window, Xvfb", "MiB", "window_x", "memory", 1.10)
    add("peak memory (VmHWM), picture, Xvfb", "MiB", "picture", "memory", 1.10)

    program, bare = slider.get("slider_program"), slider.get("slider_floor")
    if program and bare:
        within = "yes" if program[0] < 10 else "NO"
        if program[2] != "ok":
            within += ", boxes WRONG"
        rows.append(("slider notification -> both boxes, hidden [us]", f"{program[0]:7.2f} (best {program[1]:.2f})",
                     f"{bare[0]:7.2f} (best {bare[1]:.2f})", f"{program[0] / bare[0]:.2f}", "< 10 us", within))
    else:
        rows.append(("slider notification -> both boxes, hidden [us]", "-", "-", "-", "< 10 us", "bench_slider failed"))
    soak = slider.get("slider_soak_kib")
    if soak:
        # Read in as KiB / 1000, like the timings.
        rows.append(("resident memory around 300000 notifications [KiB]",
                     f"{soak[0] * 1000:.0f} -> {soak[1] * 1000:.0f}", "-", "-", "flat", soak[2]))
    return rows


def print_table(rows):
    header = ("measure", "Tallovex", "floor", "ratio", "goal", "within")
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, tuple("-" * width for width in widths), *rows]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--extra", action="append", default=[],
                        help="another benchmark program whose output goes under the table")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    build = os.path.abspath(args.build)
    floor = os.path.join(build, "bench/app/bench_floor")
    tallovex = os.path.join(build, "src/Tallovex")
    # The same program, told the benchmark server's address at start.
    loopback = os.path.join(build, "bench/app/loopback/Tallovex")

    bench = Bench(build)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        bench.start_x_server()
        picture_url = bench.start_picture_server(os.path.join(args.source, "res/demo"))
        # (label, platform, event, [(column, program, arguments, fresh picture cache)])
        scenarios = [
            ("window", "offscreen", "window", [("program", tallovex, [], False), ("floor", floor, [], False)]),
            ("window_x", "xcb", "window", [("program", tallovex, [], False), ("floor", floor, [], False)]),
            ("picture", "xcb", "picture", [("program", loopback, [], True), ("floor", floor, [picture_url], False),
                                           ("program_warm", loopback, [], False)]),
        ]
        started = time.monotonic()
        samples, failures = collect(bench, scenarios, args.runs)
        elapsed = time.monotonic() - started
        slider = bench.slider()

        print(f"Tallovex against a bare Qt window of its shape: {args.runs} interleaved runs each "
              f"({elapsed:.0f} s), median (quartiles); the floor of the slider row is a bare QSlider "
              "wired to two QLineEdits.")
        print_table(table_rows(samples, slider))
        # An error page would be timed like the picture; the server's log tells.
        loads = sum(len(columns) for _, _, event, columns in scenarios if event == "picture") * (args.runs + 1)
        served = bench.pictures_served()
        if served != loads:
            print(f"note: the picture server answered {served} of {loads} loads with the picture")
        for (label, column), count in sorted(failures.items()):
            print(f"note: {count} run(s) of {column} in '{label}' gave no result within {EVENT_TIMEOUT:.0f} s")

        for extra in args.extra:
            print(f"\n--- {os.path.basename(extra)} ---", flush=True)
            subprocess.run([extra], env=bench.environment("offscreen"), check=False)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
