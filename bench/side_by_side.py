#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The panel side by side with bare Qt programs doing one job each, on a virtual X server.

side_by_side.py BUILD_DIR [--runs N] [--full]

Prints, as medians of N runs with the panel's ratio to the bare program:
  - repeat rate at each pace on a pseudo-terminal (panel: the real buttons held down),
  - CPU while 1 byte at a time arrives at 1920 B/s, for each last query, and RSS growth,
  - read() calls per second in that stream,
  - click to first byte on the line (p50, p99 and max of every click of every run),
  - start to window mapped (5 starts a run, the programs in turn), RSS after start, and the
    shared objects mapped then; the first two also against the bare window in the panel's
    typefaces, which tells the faces' share.
Default run lengths are short so the whole run takes a few minutes; --full uses 10 s per
repeat pace and 60 s per receive stream.
"""

import argparse
import os
import pty
import random
import re
import select
import signal
import statistics
import subprocess
import sys
import time
import tty

PACES = [5, 50, 200, 250, 500]  # ms
# "closed": the data view stays closed, so the display lines are out of sight; "open": it is
# opened and nothing asked; the others are asked from the opened view.
QUERIES = ["closed", "open", "CR0", "CR9", "CR PRESSURE"]
CLICKS = 20  # per run, for each program
STARTS = 5  # per run, for each program, taken in turn: one start alone moves by a third
RATE = 1920  # bytes per second, one at a time


class Env:
    def __init__(self, build):
        self.build = build
        self.bench = os.path.join(build, "bench")
        self.control = os.path.join(build, "vx62-control")
        self.geometry = {}
        out = subprocess.run([os.path.join(self.bench, "panel_geometry")],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            name, x, y, w, h = line.split()
            self.geometry[name] = (int(x) + int(w) // 2, int(y) + int(h) // 2)
        self.env = dict(os.environ)
        self.env.pop("QT_QPA_PLATFORM", None)


def start_x():
    read_end, write_end = os.pipe()
    # No reset when the last client leaves: a reset drops whoever is connecting just then.
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("side_by_side: Xvfb did not start")
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


class Line:
    """A pseudo-terminal: the program opens `device`, we read and write `master`."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.device = os.ttyname(self.slave)

    def drain(self, seconds=0.0):
        end = time.monotonic() + seconds
        while True:
            left = max(0.0, end - time.monotonic())
            r, _, _ = select.select([self.master], [], [], left)
            if not r:
                return
            try:
                os.read(self.master, 65536)
            except OSError:
                return

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def shared_objects(pid):
    with open(f"/proc/{pid}/maps") as f:
        return len({line.split()[-1] for line in f
                    if line.rstrip().endswith(".so") or ".so." in line.split()[-1]})


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def xdo(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env.env, check=True,
                   stdout=subprocess.DEVNULL)


def window_of(env, title):
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                         env=env.env, capture_output=True, text=True, timeout=20).stdout
    return out.split()[0]


def launch(env, args, mapped=True):
    """Starts a program; returns (Popen-like pid, ms to mapped or None)."""
    if not mapped:
        proc = subprocess.Popen(args, env=env.env, stdout=subprocess.DEVNULL)
        return proc.pid, None
    out = subprocess.run([os.path.join(env.bench, "map_watch"), *args], env=env.env,
                         capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise SystemExit(f"side_by_side: {args[0]} mapped no window")
    pid, ms = out.stdout.split()
    return int(pid), float(ms)


def stop(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(100):
        try:
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return
        except ChildProcessError:
            # map_watch's child is not ours: wait until it is gone
            if not os.path.exists(f"/proc/{pid}"):
                return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def start_panel(env, line):
    pid, ms = launch(env, [env.control, "--com1", line.device])
    win = window_of(env, "VX62")
    line.drain(0.3)
    return pid, ms, win


def click(env, win, name, repeat=1):
    x, y = env.geometry[name]
    xdo(env, "mousemove", "--window", win, x, y)
    xdo(env, "click", "--repeat", repeat, "--delay", 60, 1)


def hold(env, line, pid, win, x, y, seconds):
    """Holds the mouse button at (x, y) of `win`; returns the times commands arrived and
    the program's CPU % meanwhile."""
    line.drain(0.2)
    xdo(env, "mousemove", "--window", win, x, y)
    cpu0, t0 = cpu_ns(pid), time.monotonic()
    xdo(env, "mousedown", 1)
    times = []
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([line.master], [], [], left)
        if r:
            data = os.read(line.master, 65536)
            now = time.monotonic()
            times.extend([now] * data.count(b"\r"))
    xdo(env, "mouseup", 1)
    cpu = (cpu_ns(pid) - cpu0) / 1e9 / (time.monotonic() - t0) * 100.0
    line.drain(0.3)
    return times, cpu


def pace_percent(held, interval_ms):
    times, cpu = held
    if len(times) < 2:
        return 0.0, cpu
        return 0.0
    return (len(times) - 1) * interval_ms / 1000.0 / (times[-1] - times[0]) * 100.0, cpu


# Held button and what must come first for each pace, right after start-up.
PANEL_PACES = [(200, "Command5", None), (250, "Command1", None), (500, "Command6", None),
               (50, "Command15", None), (5, "Command5", "Command48")]


def repeat_run(env, seconds):
    panel, bare = {}, {}
    line = Line()
    pid, _, win = start_panel(env, line)
    for pace, button, before in PANEL_PACES:
        if before:
            click(env, win, before)
        x, y = env.geometry[button]
        panel[pace] = pace_percent(hold(env, line, pid, win, x, y, seconds), pace)
    stop(pid)
    line.close()
    for pace in PACES:
        line = Line()
        pid, _ = launch(env, [os.path.join(env.bench, "bare_repeat"), line.device, str(pace)])
        win = window_of(env, "bare repeat")
        bare[pace] = pace_percent(hold(env, line, pid, win, 100, 50, seconds), pace)
        stop(pid)
        line.close()
    return panel, bare


def send_query(env, win, query):
    if query == "closed":
        return
    x, y = env.geometry["Image1"]
    xdo(env, "mousemove", "--window", win, x, y)
    xdo(env, "key", "alt+k")
    time.sleep(0.2)
    if query == "open":
        return
    if query == "CR0":
        click(env, win, "Command44")
        return
    click(env, win, "Image1", repeat=2)
    time.sleep(0.2)
    click(env, win, "Text1")
    xdo(env, "type", query)
    click(env, win, "Command95")


def stream(line, pid, seconds, digits, count_reads=False):
    """1 byte at a time at RATE for `seconds`; returns (CPU %, RSS growth kB, reads/s)."""
    rng = random.Random(1920)
    alphabet = b"0123456789" if digits else bytes(range(32, 127))
    tracer = None
    if count_reads:
        tracer = subprocess.Popen(["perf", "stat", "-x,", "-e", "syscalls:sys_enter_read",
                                   "-p", str(pid)], stderr=subprocess.PIPE, text=True)
        time.sleep(0.3)
    cpu0, rss0 = cpu_ns(pid), rss_kb(pid)
    t0 = time.monotonic()
    sent = 0
    while True:
        now = time.monotonic()
        if now - t0 >= seconds:
            break
        due = t0 + sent / RATE
        if due > now:
            time.sleep(due - now)
        os.write(line.master, bytes([alphabet[rng.randrange(len(alphabet))]]))
        sent += 1
    elapsed = time.monotonic() - t0
    cpu = (cpu_ns(pid) - cpu0) / 1e9 / elapsed * 100.0
    growth = rss_kb(pid) - rss0
    reads = None
    if tracer:
        tracer.send_signal(signal.SIGINT)
        err = tracer.communicate(timeout=10)[1]
        m = re.search(r"^(\d+),", err, re.M)
        reads = int(m.group(1)) / (elapsed + 0.3) if m else None
    line.drain(0.1)
    return cpu, growth, reads


def receive_run(env, seconds, count_reads):
    panel, bare = {}, {}
    for query in QUERIES:
        line = Line()
        pid, _, win = start_panel(env, line)
        send_query(env, win, query)
        line.drain(0.8)
        panel[query] = stream(line, pid, seconds, query == "CR PRESSURE",
                              count_reads and query == "closed")
        stop(pid)
        line.close()
    line = Line()
    pid, _ = launch(env, [os.path.join(env.bench, "bare_reader"), line.device], mapped=False)
    time.sleep(0.5)
    bare["closed"] = stream(line, pid, seconds, False, count_reads)
    stop(pid)
    line.close()
    return panel, bare


def first_byte_ms(env, line, win, name=None, at=None):
    """From the press of a synthetic click to the first byte on the line."""
    line.drain(0.2)
    x, y = env.geometry[name] if name else at
    clicker = subprocess.Popen([os.path.join(env.bench, "x_click"), win, str(x), str(y)],
                               env=env.env, stdout=subprocess.PIPE, text=True)
    r, _, _ = select.select([line.master], [], [], 5)
    arrived = time.monotonic()
    pressed = float(clicker.communicate(timeout=10)[0])
    line.drain(0.3)
    return (arrived - pressed) * 1000 if r else float("nan")


def start_run(env):
    line = Line()
    pid, panel_ms, win = start_panel(env, line)
    panel_objects = shared_objects(pid)
    time.sleep(1.0)
    panel_rss = rss_kb(pid)
    panel_clicks = [first_byte_ms(env, line, win, name="Command17") for _ in range(CLICKS)]
    stop(pid)
    line.close()
    pid, bare_ms = launch(env, [os.path.join(env.bench, "bare_buttons")])
    bare_objects = shared_objects(pid)
    time.sleep(1.0)
    bare_rss = rss_kb(pid)
    stop(pid)
    pid, faces_ms = launch(env, [os.path.join(env.bench, "bare_buttons"), "--panel-faces"])
    time.sleep(1.0)
    faces_rss = rss_kb(pid)
    stop(pid)
    line = Line()
    pid, _ = launch(env, [os.path.join(env.bench, "bare_repeat"), line.device, "1000000"])
    win = window_of(env, "bare repeat")
    bare_clicks = [first_byte_ms(env, line, win, at=(100, 50)) for _ in range(CLICKS)]
    stop(pid)
    line.close()
    panel_ms, bare_ms, faces_ms = [panel_ms], [bare_ms], [faces_ms]
    for _ in range(STARTS - 1):
        line = Line()
        pid, ms = launch(env, [env.control, "--com1", line.device])
        panel_ms.append(ms)
        stop(pid)
        line.close()
        for args, times in (([], bare_ms), (["--panel-faces"], faces_ms)):
            pid, ms = launch(env, [os.path.join(env.bench, "bare_buttons"), *args])
            times.append(ms)
            stop(pid)
    return ((panel_ms, panel_rss, panel_clicks, panel_objects),
            (bare_ms, bare_rss, bare_clicks, bare_objects),
            (faces_ms, faces_rss))


def percentile(values, p):
    values = sorted(v for v in values if v == v)  # NaN: no byte came
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--full", action="store_true",
                        help="10 s per repeat pace and 60 s per receive stream")
    args = parser.parse_args()
    hold_s, stream_s = (10, 60) if args.full else (3, 8)

    env = Env(os.path.abspath(args.build))
    xproc, display = start_x()
    env.env["DISPLAY"] = display
    env.env["QT_QPA_PLATFORM"] = "xcb"
    try:
        runs = args.runs
        starts, repeats, receives = [], [], []
        for i in range(runs):
            print(f"run {i + 1} of {runs} ...", file=sys.stderr, flush=True)
            starts.append(start_run(env))
            repeats.append(repeat_run(env, hold_s))
            receives.append(receive_run(env, stream_s, count_reads=(i == 0)))
    finally:
        xproc.terminate()
        xproc.wait()

    print(f"Medians of {runs} runs; repeat holds of {hold_s} s, receive streams of "
          f"{stream_s} s at {RATE} B/s, 1 byte at a time.\n")
    print("| what | the panel | bare Qt doing the same | ratio |")
    print("|---|---|---|---|")
    for pace in PACES:
        p = med([r[0][pace][0] for r in repeats])
        b = med([r[1][pace][0] for r in repeats])
        print(f"| {pace} ms repeat, % of nominal rate | {p:.2f} % | {b:.2f} % | {ratio(p, b):.3f} |")
    for pace in PACES:
        p = med([r[0][pace][1] for r in repeats])
        b = med([r[1][pace][1] for r in repeats])
        print(f"| CPU while holding at {pace} ms | {p:.2f} % | {b:.2f} % | {ratio(p, b):.2f} |")
    bare_cpu = med([r[1]["closed"][0] for r in receives])
    for query in QUERIES:
        p = med([r[0][query][0] for r in receives])
        what = {"closed": "data view closed", "open": "data view open"}.get(
            query, f"after {query}, data view open")
        print(f"| CPU, stream, {what} | {p:.2f} % | {bare_cpu:.2f} % | {ratio(p, bare_cpu):.2f} |")
    growth = max(r[0][q][1] for r in receives for q in QUERIES)
    print(f"| RSS growth over a stream, largest | {growth} kB | "
          f"{max(r[1]['closed'][1] for r in receives)} kB | - |")
    pr = receives[0][0]["closed"][2]
    br = receives[0][1]["closed"][2]
    if pr is not None and br is not None:
        print(f"| read() calls per second in the stream (run 1) | {pr:.0f} | {br:.0f} | {ratio(pr, br):.2f} |")
    else:
        print("| read() calls per second | (perf could not count) | | |")
    panel_clicks = [c for s in starts for c in s[0][2]]
    bare_clicks = [c for s in starts for c in s[1][2]]
    for name, p_ in (("p50", 50), ("p99", 99), ("max", 100)):
        p = percentile(panel_clicks, p_)
        b = percentile(bare_clicks, p_)
        print(f"| click to first byte (XTest click), {name} of {len(panel_clicks)} | {p:.2f} ms | "
              f"{b:.2f} ms | {ratio(p, b):.2f} |")
    p = med([m for s in starts for m in s[0][0]])
    b = med([m for s in starts for m in s[1][0]])
    f = med([m for s in starts for m in s[2][0]])
    n = sum(len(s[0][0]) for s in starts)
    print(f"| start to window mapped, median of {n} | {p:.1f} ms | {b:.1f} ms (100 buttons) | "
          f"{ratio(p, b):.2f} |")
    print(f"| start to window mapped, bare in the panel's faces | {p:.1f} ms | {f:.1f} ms | "
          f"{ratio(p, f):.2f} |")
    p = med([s[0][1] for s in starts]) / 1024
    b = med([s[1][1] for s in starts]) / 1024
    f = med([s[2][1] for s in starts]) / 1024
    print(f"| RSS after start | {p:.1f} MB | {b:.1f} MB | {ratio(p, b):.2f} |")
    print(f"| RSS after start, bare in the panel's faces | {p:.1f} MB | {f:.1f} MB | "
          f"{ratio(p, f):.2f} |")
    p = med([s[0][3] for s in starts])
    b = med([s[1][3] for s in starts])
    print(f"| shared objects mapped once the window is up | {p:.0f} | {b:.0f} | {ratio(p, b):.2f} |")


if __name__ == "__main__":
    main()
