#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The web control page in a real browser: vx62d on two vx62-sim lines, headless Chromium
driven by Selenium. Skips (exit 77, "SKIP") when Chromium, its driver or Selenium is absent.

    test_web_page.py --vx62d PATH --sim PATH [--screenshots DIR]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIP = 77


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, timeout=10.0, step=0.05):
    """A bounded poll: the page or a process updates by itself."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Sim:
    """vx62-sim with its log read as it comes, each line stamped with our clock."""

    def __init__(self, path, *args):
        self.process = subprocess.Popen([path, "--log", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            raise AssertionError("vx62-sim named no device")
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def received(self, code, since=0.0):
        """Stamps of the commands `code` the projector received after `since`."""
        with self.lock:
            return [t for t, line in self.lines if f"<- {code}" in line and t >= since]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Daemon:
    def __init__(self, path, config_text, web_port):
        self.dir = tempfile.mkdtemp(prefix="vx62-web-")
        self.config = os.path.join(self.dir, "vx62d.conf")
        with open(os.open(self.config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(config_text)
        self.log = open(os.path.join(self.dir, "vx62d.log"), "w+")
        self.process = subprocess.Popen([path, "--config", self.config], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{web_port}"
        wait_until("vx62d's web page", self._up)

    def _up(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise AssertionError("vx62d ended: " + self.log.read())
        try:
            with socket.create_connection(("127.0.0.1", int(self.base.rsplit(":", 1)[1])), 0.2):
                return True
        except OSError:
            return False

    def reload(self, config_text):
        """Rewrites the configuration and sends SIGHUP; returns once the page is back."""
        with open(self.config, "w") as f:
            f.write(config_text)
        self.log.seek(0, os.SEEK_END)
        mark = self.log.tell()
        self.process.send_signal(signal.SIGHUP)

        def logged():
            self.log.seek(mark)
            return "web page on" in self.log.read()
        wait_until("vx62d's reload", logged)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def browser(width, height, phone=False):
    """Headless Chromium; as a phone, a `width` px wide touch screen."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="vx62-chromium-")
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                     f"--window-size={width},{height}"):
        options.add_argument(argument)
    if phone:
        options.add_experimental_option("mobileEmulation", {"deviceMetrics": {
            "width": width, "height": height, "pixelRatio": 1.0, "touch": True}})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(20)
    driver.profile = profile
    return driver


def state(driver, key):
    return driver.find_element(By.CSS_SELECTOR, f'[data-state="{key}"]').text


AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "axe", "node_modules",
                   "axe-core", "axe.min.js")


def check_axe(driver, what):
    """axe-core on the page as it stands: every violation is a failure, printed."""
    if not os.path.exists(AXE):
        raise AssertionError(f"{AXE} is missing: run scripts/setup")
    with open(AXE, encoding="utf-8") as f:
        driver.execute_script(f.read())
    driver.set_script_timeout(30)
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document).then(r => done(r.violations.map(v => ({id: v.id, impact: v.impact,"
        " help: v.help, nodes: v.nodes.map(n => n.html.slice(0, 120))}))),"
        " e => done([{id: 'axe failed', help: String(e), nodes: []}]));")
    for v in result:
        print(f"axe: {what}: {v['id']} ({v.get('impact')}): {v['help']}")
        for node in v["nodes"]:
            print(f"    {node}")
    assert not result, f"axe-core found {len(result)} violations on {what}"
    print(f"ok: axe-core finds no violation on {what}")


def power_off(driver):
    """POWER OFF asks first; this confirms."""
    driver.find_element(By.CSS_SELECTOR, '[data-action="power-off"]').click()
    confirm = wait_until("the confirmation", lambda: [
        e for e in driver.find_elements(By.CSS_SELECTOR, '[data-confirm="power-off"]')
        if e.is_displayed()])
    confirm[0].click()


def pjlink(port, command):
    with socket.create_connection(("127.0.0.1", port), 5) as s:
        s.settimeout(6)
        greeting = s.recv(64)
        assert greeting.startswith(b"PJLINK 0"), greeting
        s.sendall(command + b"\r")
        answer = b""
        while not answer.endswith(b"\r"):
            answer += s.recv(64)
        return answer.strip()


def check_power_and_hold(args, sims, daemon, pj_ports, shots):
    driver = browser(1000, 900)
    try:
        driver.get(daemon.base + "/projector/room-12")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")

        # POWER ON: C00 on the line, then the power goes from count-down to on by itself.
        clicked = time.monotonic()
        driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]').click()
        wait_until("C00 on room-12's line", lambda: sims[0].received("C00", clicked))
        assert not sims[1].received("C00"), "room-14 got room-12's command"
        wait_until("the warm-up", lambda: state(driver, "power").startswith("Warming up"))
        shown = time.monotonic()
        sent = sims[0].received("C00", clicked)[0]
        # Meanwhile the projector takes nothing but POWER and the queries: those look refused.
        vol = driver.find_element(By.CSS_SELECTOR, '[data-action="vol+"]')
        on = driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]')
        assert vol.get_attribute("aria-disabled") == "true", vol.get_attribute("outerHTML")
        assert on.get_attribute("aria-disabled") is None
        assert on.get_attribute("aria-pressed") == "true"
        assert "Warming up" in state(driver, "refusal"), state(driver, "refusal")
        print(f"ok: POWER ON: C00 on the line, 'Warming up' shown {shown - sent:.3f} s later; "
              "VOL looked refused meanwhile")
        assert shown - sent < 0.9, shown - sent
        wait_until("power on", lambda: state(driver, "power") == "On", timeout=15)
        assert vol.get_attribute("aria-disabled") is None
        print("ok: then On, and every button is offered again")

        # Hold VOL + for one second: about four C09 (at the press, then every 250 ms).
        pressed = time.monotonic()
        ActionChains(driver).click_and_hold(vol).pause(1.0).release(vol).perform()
        released = time.monotonic()
        time.sleep(0.6)
        sends = sims[0].received("C09", pressed)
        gaps = [round(b - a, 3) for a, b in zip(sends, sends[1:])]
        print(f"ok: holding VOL + for 1 s gave {len(sends)} C09, {gaps} s apart")
        # At the press, then one every 250 ms for as long as the browser held the button.
        assert 4 <= len(sends) <= 2 + (released - pressed) / 0.25, (sends, released - pressed)
        assert all(0.15 <= gap <= 0.35 for gap in gaps), gaps
        assert all(t <= released + 0.35 for t in sends), "C09 went on after the release"

        # The keyboard holds too: Space down and up on the focused button.
        vol.send_keys(Keys.NULL)
        before = len(sims[0].received("C09"))
        ActionChains(driver).key_down(Keys.SPACE, vol).pause(0.6).key_up(Keys.SPACE).perform()
        wait_until("C09 from the keyboard", lambda: len(sims[0].received("C09")) > before)
        print("ok: Space on VOL + repeats as the mouse does")

        # A PJLink client mutes picture and sound; the open page shows it.
        answer = pjlink(pj_ports[0], b"%1AVMT 31")
        assert answer == b"%1AVMT=OK", answer
        wait_until("the mutes on the page", lambda: "Video & Audio mute ON" in
                   state(driver, "mutes"), timeout=5)
        print("ok: a PJLink client's AVMT 31 showed on the page as video and audio muted")

        # Closing the tab while holding stops the sends within 500 ms.
        driver.switch_to.new_window("tab")
        driver.get(daemon.base + "/projector/room-12")
        wait_until("the second tab's connection",
                   lambda: state(driver, "connection") == "connected")
        vol = driver.find_element(By.CSS_SELECTOR, '[data-action="vol+"]')
        started = time.monotonic()
        ActionChains(driver).click_and_hold(vol).perform()
        wait_until("the hold", lambda: len(sims[0].received("C09", started)) >= 2)
        closed_at = time.monotonic()
        driver.close()
        closed = time.monotonic()
        time.sleep(1.5)
        late = [t - closed for t in sims[0].received("C09", closed + 0.5)]
        print(f"ok?: tab closed in {closed - closed_at:.2f} s; C09 later than 500 ms: {late}")
        assert not late, late
        driver.switch_to.window(driver.window_handles[0])
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)


def check_narrow(daemon, shots):
    driver = browser(360, 800, phone=True)
    try:
        for path, name in (("/", "web.png"), ("/projector/room-12", "web-projector.png")):
            driver.get(daemon.base + path)
            wait_until("the live connection",
                       lambda: state(driver, "connection") == "connected")
            width = driver.execute_script("return document.documentElement.clientWidth")
            overflow = driver.execute_script(
                "const w = document.documentElement.clientWidth;"
                "return Array.from(document.querySelectorAll('body *'))"
                ".filter(e => { const r = e.getBoundingClientRect();"
                " return r.width > 0 && (r.left < 0 || r.right > w + 0.5); })"
                ".map(e => e.outerHTML.slice(0, 80));")
            assert width == 360, width
            assert driver.execute_script(
                "return document.documentElement.scrollWidth") <= width, "scrolls sideways"
            assert not overflow, overflow
            # Every control is reachable with Tab, and each has a name.
            if path == "/":
                check_axe(driver, "the start page")
            else:
                check_axe(driver, "the projector page")
            # What a keyboard can reach: every control shown ("More" and the dialog closed).
            controls = driver.execute_script(
                "return Array.from(document.querySelectorAll('a, button, input, summary'))"
                ".filter(e => e.checkVisibility()).length")
            reached = set()
            # Tabbing starts from the top; a click on the body could land on a link.
            driver.execute_script("document.activeElement.blur();"
                                  "document.body.tabIndex = -1; document.body.focus();"
                                  "document.body.removeAttribute('tabindex');")
            for _ in range(controls + 2):
                ActionChains(driver).send_keys(Keys.TAB).perform()
                reached.add(driver.execute_script(
                    "const e = document.activeElement;"
                    "return e.dataset.action || e.getAttribute('href') || e.textContent;"))
            if path != "/":
                height = driver.execute_script("return document.documentElement.scrollHeight")
                print(f"ok: the projector page is {height} px tall at 360 px wide")
            unnamed = driver.execute_script(
                "return Array.from(document.querySelectorAll('button'))"
                ".filter(b => !(b.getAttribute('aria-label') || b.textContent.trim())).length")
            assert unnamed == 0
            assert len(reached) >= controls, (len(reached), controls)
            if shots:
                driver.execute_script("document.activeElement.blur()")
                height = driver.execute_script("return document.documentElement.scrollHeight")
                metrics = {"width": 360, "height": height, "deviceScaleFactor": 1,
                           "mobile": True}
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
                assert driver.save_screenshot(os.path.join(shots, name)), name
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       dict(metrics, height=800))
            print(f"ok: {path} at 360 px: {controls} controls reachable, nothing overflows")
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)


def check_password(args, sims):
    web = free_port()
    config = (f"[room-12]\ndevice = {sims[0].device}\nlisten = 127.0.0.1:{free_port()}\n\n"
              f"[web]\nlisten = 127.0.0.1:{web}\npassword = open sesame\n")
    daemon = Daemon(args.vx62d, config, web)
    driver = browser(1000, 900)
    try:
        driver.get(daemon.base + "/projector/room-12")
        field = wait_until("the password field",
                           lambda: driver.find_elements(By.CSS_SELECTOR,
                                                        'input[type="password"]'))
        print("ok: with a password, the page asks for it")
        check_axe(driver, "the sign-in page")
        # A POST without the session cookie is refused, and nothing is sent.
        before = len(sims[0].received("C02"))
        request = urllib.request.Request(daemon.base + "/projector/room-12/action/power-off",
                                         method="POST", headers={"X-CSRF-Token": "x"})
        try:
            urllib.request.urlopen(request, timeout=5)
            raise AssertionError("a POST without the cookie was served")
        except urllib.error.HTTPError as e:
            assert e.code in (401, 403), e.code
        # A WebSocket handshake from another Origin is refused.
        with socket.create_connection(("127.0.0.1", web), 5) as s:
            s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                      b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      b"Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n" % web)
            s.settimeout(5)
            status = s.recv(64).split(b"\r\n")[0]
        assert b" 101 " not in status + b" ", status
        print(f"ok: a POST without the cookie and a foreign WebSocket were refused ({status})")
        # The right password leads to the page, whose buttons work.
        field[0].send_keys("open sesame", Keys.ENTER)
        wait_until("the projector page after signing in",
                   lambda: driver.find_elements(By.CSS_SELECTOR, '[data-action="power-off"]'))
        driver.get(daemon.base + "/projector/room-12")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        power_off(driver)
        wait_until("C02", lambda: len(sims[0].received("C02")) > before)
        print("ok: signed in, POWER OFF reached the line")

        # A reload keeps everyone signed in: the open page comes back by itself and works.
        daemon.reload(config)
        wait_until("the page back after a reload",
                   lambda: state(driver, "connection") == "connected", timeout=15)
        # The first POWER OFF's cool-down refuses every button until standby.
        wait_until("standby", lambda: state(driver, "power") == "Standby", timeout=15)
        before = len(sims[0].received("C02"))
        power_off(driver)
        wait_until("C02 after the reload", lambda: len(sims[0].received("C02")) > before)
        assert "/projector/room-12" in driver.current_url, driver.current_url
        print("ok: a reload kept the session and the open page")

        # Signing out in another tab closes this one's page, which says why.
        first = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(daemon.base + "/")
        driver.find_element(By.CSS_SELECTOR, "form.logout button").click()
        wait_until("the sign-in page in the second tab", lambda: "/login" in driver.current_url)
        driver.close()
        driver.switch_to.window(first)
        wait_until("the first tab sent to sign in", lambda: "/login" in driver.current_url)
        message = wait_until("the reason", lambda: driver.find_elements(By.CSS_SELECTOR,
                                                                        '[role="alert"]'))
        assert message[0].text == "You signed out.", message[0].text
        assert "next=%2Fprojector%2Froom-12" in driver.current_url, driver.current_url
        print("ok: signing out elsewhere sent the open page to sign in, saying why")

        # A reload with a new password ends every session; the page says so.
        field = driver.find_element(By.CSS_SELECTOR, 'input[type="password"]')
        field.send_keys("open sesame", Keys.ENTER)
        wait_until("the projector page again",
                   lambda: driver.find_elements(By.CSS_SELECTOR, '[data-action="power-off"]'))
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        daemon.reload(config.replace("open sesame", "new words"))
        wait_until("the page sent to sign in after the password changed",
                   lambda: "/login" in driver.current_url, timeout=15)
        message = wait_until("the reason", lambda: driver.find_elements(By.CSS_SELECTOR,
                                                                        '[role="alert"]'))
        assert message[0].text.startswith("The password has changed."), message[0].text
        print("ok: a new password sent the open page to sign in, saying why")
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)
        daemon.stop()


def phone_shot(driver, shots, name):
    """What a 390 x 844 phone shows first."""
    if not shots:
        return
    driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur()")
    assert driver.save_screenshot(os.path.join(shots, name)), name


def check_phone(args, shots):
    """A technician's phone: trouble on top, a warm-up, a lost line, POWER OFF confirmed,
    "More" remembered, and a page that has lost the daemon saying so."""
    sims = [Sim(args.sim, "--temperature-warning", "--countdown", "500"),
            Sim(args.sim, "--countdown", "60000"),
            Sim(args.sim)]
    web = free_port()
    config = ("[room-21]\nname = Room 21, east wing\n"
              f"device = {sims[0].device}\nlisten = 127.0.0.1:{free_port()}\n\n"
              f"[room-22]\ndevice = {sims[1].device}\nlisten = 127.0.0.1:{free_port()}\n\n"
              f"[room-23]\ndevice = {sims[2].device}\nlisten = 127.0.0.1:{free_port()}\n\n"
              f"[web]\nlisten = 127.0.0.1:{web}\n")
    daemon = Daemon(args.vx62d, config, web)
    driver = browser(390, 844, phone=True)
    try:
        # Trouble on top, in words: the projector reports overheating once it is on.
        driver.get(daemon.base + "/projector/room-21")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        heading = driver.find_element(By.TAG_NAME, "h1").text
        assert heading == "Room 21, east wing", heading
        assert "room-21" in driver.find_element(By.CSS_SELECTOR, "header .id").text
        height = driver.execute_script("return document.documentElement.scrollHeight")
        print(f"ok: the friendly name is the heading; the page is {height} px tall at 390 px")
        driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]').click()
        wait_until("the warning on top", lambda: "Temperature high" in state(driver, "trouble"),
                   timeout=15)
        wait_until("power on", lambda: state(driver, "power") == "On", timeout=15)
        warning = driver.find_element(By.CSS_SELECTOR, '[data-state="trouble"] .level-1')
        top = warning.rect["y"]
        assert top < driver.find_element(By.CSS_SELECTOR, '[data-state="power"]').rect["y"]
        assert top < 200, top
        announced = state(driver, "announce")
        assert "Temperature high" in announced, announced
        print(f"ok: 'Temperature high' on top ({top:.0f} px down) and announced: {announced!r}")
        check_axe(driver, "the projector page with a warning")
        phone_shot(driver, shots, "web-phone-warning.png")

        # POWER OFF asks first: nothing goes until it is confirmed; Escape or Cancel keeps on.
        before = len(sims[0].received("C02"))
        off = driver.find_element(By.CSS_SELECTOR, '[data-action="power-off"]')
        off.click()
        dialog = driver.find_element(By.ID, "confirm-off")
        wait_until("the confirmation", dialog.is_displayed)
        check_axe(driver, "the POWER OFF confirmation")
        driver.find_element(By.CSS_SELECTOR, "[data-cancel]").click()
        wait_until("the dialog closed", lambda: not dialog.is_displayed())
        time.sleep(0.5)
        assert len(sims[0].received("C02")) == before, "POWER OFF went without confirmation"
        power_off(driver)
        wait_until("C02 once confirmed", lambda: len(sims[0].received("C02")) > before)
        print("ok: POWER OFF asked first; Cancel sent nothing, confirming sent C02")

        # "More" keeps the technician's buttons, and stays as it was left.
        def query_shown():
            return driver.execute_script(
                "return document.querySelector('[data-action=\"query-status\"]')"
                ".checkVisibility()")
        assert not query_shown()
        driver.find_element(By.CSS_SELECTOR, "#more summary").click()
        wait_until("More open", query_shown)
        # Stored by the toggle event, which comes a task after the click; not before a reload.
        wait_until("More remembered", lambda: driver.execute_script(
            "return localStorage.getItem('vx62.more')") == "open")
        driver.refresh()
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        assert query_shown()
        driver.find_element(By.CSS_SELECTOR, "#more summary").click()
        print("ok: More opened, and was still open after a reload")

        # A warm-up: said at once, the buttons the projector refuses look refused and say why.
        driver.get(daemon.base + "/projector/room-22")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        wait_until("standby", lambda: state(driver, "power") == "Standby", timeout=15)
        clicked = time.monotonic()
        driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]').click()
        wait_until("the warm-up", lambda: state(driver, "power").startswith("Warming up"))
        print(f"ok: 'Warming up' {time.monotonic() - clicked:.3f} s after the click")
        freeze = driver.find_element(By.CSS_SELECTOR, '[data-action="freeze-on"]')
        assert freeze.get_attribute("aria-disabled") == "true"
        check_axe(driver, "the projector page warming up")
        phone_shot(driver, shots, "web-phone-warming.png")
        freeze.click()
        time.sleep(0.3)
        assert "Warming up" in state(driver, "status"), state(driver, "status")
        assert not [t for t, line in sims[1].lines if "<- C" in line and "<- CR" not in line
                    and "<- C00" not in line], "a refused button was sent"
        print("ok: FREEZE looked refused while warming up, said why, and sent nothing")

        # A lost line is not a power state.
        driver.get(daemon.base + "/projector/room-23")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        wait_until("standby", lambda: state(driver, "power") == "Standby", timeout=15)
        sims[2].stop()
        wait_until("the line lost", lambda: state(driver, "line").startswith("lost since"),
                   timeout=30)
        for key in ("power", "input", "mutes"):
            assert state(driver, key) == "unknown", (key, state(driver, key))
        assert driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]') \
            .get_attribute("aria-pressed") == "false"
        print(f"ok: with the line lost the page says power, input and mutes unknown, "
              f"'{state(driver, 'line')}'")
        check_axe(driver, "the projector page with the line lost")
        phone_shot(driver, shots, "web-phone-line-lost.png")

        # The daemon goes away: the buttons say so instead of doing nothing.
        daemon.stop()
        wait_until("the page told", lambda: "No connection" in state(driver, "refusal"))
        on = driver.find_element(By.CSS_SELECTOR, '[data-action="power-on"]')
        assert on.get_attribute("aria-disabled") == "true"
        on.click()
        assert "no connection" in state(driver, "status").lower(), state(driver, "status")
        print("ok: without the daemon, the buttons look refused and say 'No connection'")
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)
        daemon.stop()
        for sim in sims:
            sim.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vx62d", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    if not CHROMIUM or not DRIVER:
        skip("chromium and chromium-driver are not installed")
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    sims = [Sim(args.sim, "--countdown", "1500", "--cooldown", "1000") for _ in range(2)]
    pj_ports = [free_port(), free_port()]
    web = free_port()
    config = "".join(f"[room-{n}]\ndevice = {sim.device}\nlisten = 127.0.0.1:{port}\n\n"
                     for n, sim, port in zip((12, 14), sims, pj_ports))
    config += f"[web]\nlisten = 127.0.0.1:{web}\n"
    try:
        daemon = Daemon(args.vx62d, config, web)
        try:
            check_power_and_hold(args, sims, daemon, pj_ports, args.screenshots)
            check_narrow(daemon, args.screenshots)
        finally:
            daemon.stop()
        check_phone(args, args.screenshots)
        check_password(args, sims)
    finally:
        for sim in sims:
            sim.stop()
    print("PASS: the web page in headless Chromium")


if __name__ == "__main__":
    main()
