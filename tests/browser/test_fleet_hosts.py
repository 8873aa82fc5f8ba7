#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The fleet across hosts in a real browser: two vx62d, hall-a and hall-b, each on its own
vx62-sim line, and one real mosquitto broker between them, both with `[mqtt] fleet = yes`.
On hall-a's start page, hall-b's projector shows under hall-b's id; its On and its confirmed
Off go out over the broker, reach hall-b's line as C00 and C02, and their results show on
hall-a's page; axe-core finds nothing on it. Skips (exit 77) when chromium, selenium,
axe-core or mosquitto is missing.

    test_fleet_hosts.py --vx62d PATH --sim PATH [--screenshots DIR]
"""

import argparse
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_web_page import (CHROMIUM, DRIVER, Daemon, Sim, browser, free_port,  # noqa: E402
                           skip, state, wait_until)
from test_fleet_page import AXE, axe_clean  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

MOSQUITTO = shutil.which("mosquitto") or (
    "/usr/sbin/mosquitto" if os.access("/usr/sbin/mosquitto", os.X_OK) else None)


class Broker:
    """mosquitto on a free port of 127.0.0.1, anonymous, nothing kept."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vx62-broker-")
        self.port = free_port()
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            # As root, mosquitto would become user mosquitto, who may not read our files.
            f.write(f"user {pwd.getpwuid(os.geteuid()).pw_name}\npersistence false\n"
                    f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
        self.log = open(os.path.join(self.dir, "mosquitto.log"), "w+")
        self.process = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait_until("the broker", self._up)

    def _up(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise AssertionError("mosquitto ended: " + self.log.read())
        try:
            with socket.create_connection(("127.0.0.1", self.port), 0.2):
                return True
        except OSError:
            return False

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def host_config(host, name, sim, web, broker):
    return (f"[{name}]\ndevice = {sim.device}\nlisten = 127.0.0.1:{free_port()}\nwatch = 5s\n\n"
            f"[web]\nlisten = 127.0.0.1:{web}\n\n"
            f"[mqtt]\nbroker = mqtt://127.0.0.1:{broker.port}\nid = {host}\n"
            f"discovery = off\nfleet = yes\n")


def tile(driver, host, name):
    for e in driver.find_elements(By.CSS_SELECTOR, "li.remote[data-host]"):
        if e.get_attribute("data-host") == host and e.get_attribute("data-name") == name:
            return e
    return None


def tile_state(driver, host, name, key):
    t = tile(driver, host, name)
    return t.find_element(By.CSS_SELECTOR, f'[data-state="{key}"]').text if t else None


def tile_button(driver, host, name, action):
    return tile(driver, host, name).find_element(
        By.CSS_SELECTOR, f'button[data-remote-action="{action}"]')


def tile_shape(driver, host, name):
    t = tile(driver, host, name)
    return ([e.get_attribute("data-state") for e in t.find_elements(By.CSS_SELECTOR,
                                                                     "[data-state]")],
            [(e.get_attribute("data-remote-action"), e.get_attribute("aria-label"), e.text)
             for e in t.find_elements(By.CSS_SELECTOR, "button")])


def check_hosts(a, start_b, b_sim, shots):
    driver = browser(1400, 1000)
    try:
        driver.set_script_timeout(30)
        driver.get(a.base + "/")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        none = driver.find_element(By.CSS_SELECTOR, ".hosts .none")
        assert none.is_displayed(), "no other host yet, and the page says so"
        # hall-b starts while the page is open: its tile comes live, under hall-b's heading.
        b = start_b()
        wait_until("hall-b's projector on hall-a's page",
                   lambda: tile_state(driver, "hall-b", "stage", "line") == "connected",
                   timeout=30)
        section = driver.find_element(By.CSS_SELECTOR, 'section.host[data-host="hall-b"]')
        assert section.find_element(By.TAG_NAME, "h3").text == "Host hall-b"
        assert tile(driver, "hall-b", "stage").get_attribute("data-projector") == "hall-b/stage"
        assert tile(driver, "hall-a", "lobby") is None, "a host's own projector is not remote"
        assert not none.is_displayed(), "still says no other host"
        locals_ = [e.get_attribute("data-projector") for e in
                   driver.find_elements(By.CSS_SELECTOR, "li[data-projector]:not([data-host])")]
        assert locals_ == ["lobby"], locals_
        print("ok: hall-b's stage under hall-b's id on hall-a's page, its line connected")

        # On: over the broker to hall-b's line, and the result back on this page.
        on_before = len(b_sim.received("C00"))
        tile_button(driver, "hall-b", "stage", "power-on").click()
        wait_until("C00 on hall-b's line", lambda: len(b_sim.received("C00")) > on_before,
                   timeout=20)
        wait_until("the result of On", lambda: tile_state(
            driver, "hall-b", "stage", "result").startswith("power-on: "), timeout=20)
        result = tile_state(driver, "hall-b", "stage", "result")
        assert "not done" not in result, result
        wait_until("hall-b's power shown on", lambda: tile_state(
            driver, "hall-b", "stage", "power") in ("warming", "on"), timeout=30)
        print(f"ok: On reached hall-b's line; {result!r}; power "
              f"{tile_state(driver, 'hall-b', 'stage', 'power')!r}")
        wait_until("hall-b's projector on", lambda: tile_state(
            driver, "hall-b", "stage", "power") == "on", timeout=30)
        axe_clean(driver, "hall-a's start page with hall-b's projector")
        if shots:
            assert driver.save_screenshot(os.path.join(shots, "fleet-hosts.png"))

        # Off asks first; nothing goes out before the confirmation.
        off_before = len(b_sim.received("C02"))
        tile_button(driver, "hall-b", "stage", "power-off").click()
        question = driver.find_element(By.ID, "remote-confirm-text")
        wait_until("the question", lambda: question.is_displayed())
        assert question.text == "Switch off stage on host hall-b?", question.text
        assert len(b_sim.received("C02")) == off_before, "off went out before it was confirmed"
        axe_clean(driver, "hall-a's start page with the remote confirmation open")
        driver.find_element(By.CSS_SELECTOR, ".remote-confirm [data-confirm]").click()
        wait_until("C02 on hall-b's line", lambda: len(b_sim.received("C02")) > off_before,
                   timeout=20)
        wait_until("the result of Off", lambda: tile_state(
            driver, "hall-b", "stage", "result").startswith("power-off: "), timeout=20)
        result = tile_state(driver, "hall-b", "stage", "result")
        assert "not done" not in result, result
        wait_until("hall-b's power shown cooling or off", lambda: tile_state(
            driver, "hall-b", "stage", "power") in ("cooling", "off"), timeout=30)
        print(f"ok: Off asked, then reached hall-b's line; {result!r}")

        # The tile the page built is the one the daemon serves.
        live_shape = tile_shape(driver, "hall-b", "stage")
        driver.get(a.base + "/")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        assert tile_shape(driver, "hall-b", "stage") == live_shape, \
            (tile_shape(driver, "hall-b", "stage"), live_shape)
        print("ok: the tile built live is the one served")

        # hall-b goes away: its last will shows its projector offline, kept on the page.
        b.stop()
        wait_until("hall-b offline on hall-a's page", lambda: tile_state(
            driver, "hall-b", "stage", "line") == "host offline", timeout=30)
        assert tile(driver, "hall-b", "stage").get_attribute("data-online") == "no"
        print("ok: hall-b stopped: its projector shown offline")

        # The log of hall-a names the remote projector and who asked.
        driver.get(a.base + "/log")
        cells = [r.text for r in driver.find_elements(By.CSS_SELECTOR, "tr[data-log-projector]")
                 if r.get_attribute("data-log-projector") == "hall-b/stage"]
        assert any("power-off" in c and "web 127.0.0.1" in c for c in cells), cells
        assert any("power-on" in c for c in cells), cells
        print("ok: hall-a's log names hall-b/stage and the page that asked")
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vx62d", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    if not CHROMIUM or not DRIVER:
        skip("chromium and chromium-driver are not installed")
    if not os.path.exists(AXE):
        skip("axe-core is not installed (scripts/setup installs it)")
    if not MOSQUITTO:
        skip("mosquitto is not installed")
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    quick = ["--countdown", "1500", "--cooldown", "1000"]
    broker = Broker()
    sims, daemons = [], []
    try:
        sims = [Sim(args.sim, *quick), Sim(args.sim, *quick)]
        web_a, web_b = free_port(), free_port()
        daemons.append(Daemon(args.vx62d, host_config("hall-a", "lobby", sims[0], web_a, broker),
                              web_a))

        def start_b():
            daemons.append(Daemon(args.vx62d,
                                  host_config("hall-b", "stage", sims[1], web_b, broker), web_b))
            return daemons[-1]
        check_hosts(daemons[0], start_b, sims[1], args.screenshots)
        assert not sims[0].received("C02"), "hall-a's own line got hall-b's Off"
    finally:
        for d in daemons:
            d.stop()
        for sim in sims:
            sim.stop()
        broker.stop()
    print("PASS: the fleet across hosts in headless Chromium")


if __name__ == "__main__":
    main()
