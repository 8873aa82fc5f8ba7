#!/usr/bin/env python3
"""vx62d's figures, against vx62-sim lines at 19200 baud, clients on 127.0.0.1.

bench_daemon.py BUILD_DIR [--seconds S]

Prints:
  - POWR ? round trip through the daemon, p50 and p99, beside the simulator's own CR0
    exchange on its pseudo-terminal; the difference is the daemon's share,
  - 50 projectors in one daemon: RSS, and CPU while idle,
  - 200 clients polling POWR ? once a second each on one projector: answers per second,
    latency, and the exchanges the line carried (identical waiting queries share one).
"""

import argparse
import os
import selectors
import socket
import subprocess
import tempfile
import termios
import time

ROUND_TRIPS = 500


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


class Sim:
    def __init__(self, build, log=None):
        self.process = subprocess.Popen(
            [os.path.join(build, "vx62-sim")] + (["--log"] if log else []),
            stdout=subprocess.PIPE,
            stderr=log or subprocess.DEVNULL)
        self.device = self.process.stdout.readline().decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Daemon:
    def __init__(self, build, sections):
        self.config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        self.config.write(sections)
        self.config.close()
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [os.path.join(build, "vx62d"), "--config", self.config.name], stderr=self.log)
        lines = sections.count("device =")
        deadline = time.time() + 10
        while time.time() < deadline and self.text().count("line open") < lines:
            time.sleep(0.05)

    def text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        os.unlink(self.config.name)


def free_ports(count):
    holders = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        holders.append(s)
    ports = [s.getsockname()[1] for s in holders]
    for s in holders:
        s.close()
    return ports


def section(name, device, port):
    return f"[{name}]\ndevice = {device}\nlisten = 127.0.0.1:{port}\n"


def read_line(sock):
    data = b""
    while not data.endswith(b"\r"):
        chunk = sock.recv(1)
        if not chunk:
            raise RuntimeError("the daemon closed the connection")
        data += chunk
    return data


def round_trip(build):
    sim = Sim(build)
    fd = os.open(sim.device, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B19200
    attrs[0] &= ~(termios.ICRNL | termios.INLCR | termios.IGNCR)
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    direct = []
    for _ in range(ROUND_TRIPS):
        start = time.perf_counter()
        os.write(fd, b"CR0\r")
        reply = b""
        while b"\r" not in reply:
            reply += os.read(fd, 64)
        direct.append((time.perf_counter() - start) * 1000)
    os.close(fd)

    port, = free_ports(1)
    daemon = Daemon(build, section("bench", sim.device, port))
    sock = socket.create_connection(("127.0.0.1", port))
    read_line(sock)
    through = []
    for _ in range(ROUND_TRIPS):
        start = time.perf_counter()
        sock.sendall(b"%1POWR ?\r")
        read_line(sock)
        through.append((time.perf_counter() - start) * 1000)
    sock.close()
    daemon.stop()
    sim.stop()
    d50, d99 = percentile(direct, 0.5), percentile(direct, 0.99)
    t50, t99 = percentile(through, 0.5), percentile(through, 0.99)
    print(f"POWR ? round trip: {t50:.2f} ms p50, {t99:.2f} ms p99; the simulator's CR0 "
          f"exchange alone {d50:.2f} / {d99:.2f} ms; the daemon's share {t50 - d50:.2f} ms p50")


def fifty_projectors(build, seconds):
    sims = [Sim(build) for _ in range(50)]
    ports = free_ports(50)
    daemon = Daemon(build, "".join(section(f"p{i}", s.device, p)
                                   for i, (s, p) in enumerate(zip(sims, ports))))

    def cpu_ticks():
        with open(f"/proc/{daemon.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    before = cpu_ticks()
    time.sleep(seconds)
    ticks = cpu_ticks() - before
    with open(f"/proc/{daemon.process.pid}/status") as status:
        rss = next(line.split()[1] for line in status if line.startswith("VmRSS"))
    hz = os.sysconf("SC_CLK_TCK")
    print(f"50 projectors: RSS {int(rss) / 1024:.1f} MB; CPU while idle "
          f"{100 * ticks / hz / seconds:.2f} % over {seconds} s")
    daemon.stop()
    for sim in sims:
        sim.stop()


def two_hundred_clients(build, seconds):
    log = tempfile.TemporaryFile()
    sim = Sim(build, log)
    port, = free_ports(1)
    daemon = Daemon(build, section("bench", sim.device, port))
    selector = selectors.DefaultSelector()
    clients = []
    for i in range(200):
        sock = socket.create_connection(("127.0.0.1", port))
        read_line(sock)
        sock.setblocking(False)
        state = {"buffer": b"", "sent": 0.0, "waiting": False, "next": time.time() + i / 200}
        clients.append((sock, state))
        selector.register(sock, selectors.EVENT_READ, state)
    log.seek(0)
    exchanges_before = log.read().count(b"<- ")
    answers, latencies, wrong = 0, [], 0
    start = time.time()
    while time.time() - start < seconds:
        now = time.time()
        for sock, state in clients:
            if not state["waiting"] and now >= state["next"]:
                sock.send(b"%1POWR ?\r")
                state.update(sent=now, waiting=True, next=state["next"] + 1.0)
        for key, _ in selector.select(0.002):
            state = key.data
            state["buffer"] += key.fileobj.recv(4096)
            while b"\r" in state["buffer"]:
                line, state["buffer"] = state["buffer"].split(b"\r", 1)
                wrong += not line.startswith(b"%1POWR=")
                answers += 1
                latencies.append((time.time() - state["sent"]) * 1000)
                state["waiting"] = False
    elapsed = time.time() - start
    log.seek(0)
    exchanges = log.read().count(b"<- ") - exchanges_before
    print(f"200 clients polling: {answers / elapsed:.1f} answers/s ({wrong} not POWR), "
          f"{percentile(latencies, 0.5):.1f} ms p50, {percentile(latencies, 0.99):.1f} ms p99; "
          f"the line carried {exchanges / elapsed:.1f} exchanges/s, "
          f"{100 * exchanges * 7 * 10 / 19200 / elapsed:.0f} % of its time (7 bytes each)")
    for sock, _ in clients:
        sock.close()
    daemon.stop()
    sim.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    round_trip(args.build)
    fifty_projectors(args.build, args.seconds)
    two_hundred_clients(args.build, args.seconds)


if __name__ == "__main__":
    main()
