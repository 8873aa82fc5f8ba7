#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The building's pages in a real browser: vx62d on four vx62-sim lines (one that overheats,
one whose power supply failed), headless Chromium driven by Selenium. The fleet view with a
warning on top, a group action with its confirmation and its results per projector, the log,
and axe-core's accessibility checks on each page. Skips (exit 77) as test_web_page.py does.

    test_fleet_page.py --vx62d PATH --sim PATH [--screenshots DIR]
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_web_page import (CHROMIUM, DRIVER, Daemon, Sim, browser, free_port,  # noqa: E402
                           skip, state, wait_until)
from selenium.webdriver.common.by import By  # noqa: E402

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                   "axe", "node_modules", "axe-core", "axe.min.js")


def row(driver, name):
    for e in driver.find_elements(By.CSS_SELECTOR, "li[data-projector]"):
        if e.get_attribute("data-projector") == name:
            return e
    raise AssertionError(f"no row for {name}")


def row_state(driver, name, key):
    return row(driver, name).find_element(By.CSS_SELECTOR, f'[data-state="{key}"]').text


def warnings(driver):
    # Read in one step: the list may be rebuilt between two calls.
    return [tuple(w) for w in driver.execute_script(
        "return [...document.querySelectorAll('.warning-list [data-warning]')]"
        ".map(e => [e.dataset.warning, e.dataset.warningOf]);")]


def axe_clean(driver, what):
    with open(AXE, encoding="utf-8") as f:
        driver.execute_script(f.read())
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']})"
        ".then(r => done(r.violations.map(v => ({id: v.id, impact: v.impact,"
        " nodes: v.nodes.map(n => n.html.slice(0, 120))}))))"
        ".catch(e => done([{id: 'axe failed', impact: String(e), nodes: []}]));")
    assert not result, f"axe on {what}: {result}"
    print(f"ok: axe-core finds nothing on {what}")


def group_button(driver, group, action, confirm=False):
    for e in driver.find_elements(By.CSS_SELECTOR, "button[data-group][data-action]"):
        if (e.get_attribute("data-group") == group and e.get_attribute("data-action") == action
                and (e.get_attribute("data-confirm") is not None) == confirm):
            return e
    raise AssertionError(f"no {action} button for {group}")


def results(driver):
    return {e.get_attribute("data-result-of"): (e.get_attribute("data-outcome"), e.text)
            for e in driver.find_elements(By.CSS_SELECTOR, ".result-list [data-result-of]")}


def check_fleet(daemon, sims, shots):
    driver = browser(1600, 1000)
    try:
        driver.set_script_timeout(30)
        driver.get(daemon.base + "/")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        names = [e.get_attribute("data-projector")
                 for e in driver.find_elements(By.CSS_SELECTOR, "li[data-projector]")]
        assert names == ["hall-1", "hall-2", "lobby", "stage"], names
        wait_until("every line up", lambda: all(row_state(driver, n, "line") == "connected"
                                                for n in names), timeout=15)
        assert "Off at" in row_state(driver, "stage", "next-run"), \
            row_state(driver, "stage", "next-run")
        assert row_state(driver, "hall-1", "next-run") == "none"
        print("ok: one row per projector, lines up, the stage's next scheduled run")

        # All on, from the group "all": the failed power supply refuses, the rest switch on.
        driver.get(daemon.base + "/group/all")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        group_button(driver, "all", "power-on").click()
        wait_until("four results", lambda: len(results(driver)) == 4, timeout=20)
        got = results(driver)
        assert got["stage"][0] == "refused", got
        assert "power failure" in got["stage"][1], got
        assert all(got[n][0] == "done" for n in ("hall-1", "hall-2", "lobby")), got
        for sim in sims[:3]:
            assert sim.received("C00"), "no C00 on a line"
        print(f"ok: all on: {got}")

        # The lobby overheats once on: the warning shows on top of the fleet view.
        driver.get(daemon.base + "/")
        wait_until("the temperature warning on top",
                   lambda: ("temperature", "lobby") in warnings(driver), timeout=30)
        assert "warned" in row(driver, "lobby").get_attribute("class") or \
            "failed" in row(driver, "lobby").get_attribute("class")
        # The filter by group: "warning" shows the warned ones only.
        for b in driver.find_elements(By.CSS_SELECTOR, "button[data-filter]"):
            if b.get_attribute("data-filter") == "warning":
                b.click()
        shown = [e.get_attribute("data-projector")
                 for e in driver.find_elements(By.CSS_SELECTOR, "li[data-projector]")
                 if e.is_displayed()]
        assert "lobby" in shown and "hall-1" not in shown, shown
        for b in driver.find_elements(By.CSS_SELECTOR, "button[data-filter]"):
            if b.get_attribute("data-filter") == "all":
                b.click()
        print(f"ok: the lobby's temperature warning on top; the filter 'warning' shows {shown}")
        axe_clean(driver, "the start page")
        if shots:
            wait_until("every row filled", lambda: all(row_state(driver, n, "power")
                                                       for n in names))
            assert driver.save_screenshot(os.path.join(shots, "fleet.png"))

        # Off for Hall A asks first, saying how many.
        driver.get(daemon.base + "/group/Hall%20A")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        before = [len(sim.received("C02")) for sim in sims]
        group_button(driver, "Hall A", "power-off").click()
        question = driver.find_element(By.ID, "confirm-text").text
        assert question == "Switch off 3 projectors?", question
        assert not any(len(sim.received("C02")) > n for sim, n in zip(sims, before)), \
            "off went out before it was confirmed"
        axe_clean(driver, "a group page with its confirmation open")
        group_button(driver, "Hall A", "power-off", confirm=True).click()
        wait_until("three results", lambda: len(results(driver)) == 3, timeout=20)
        got = results(driver)
        assert set(got) == {"hall-1", "hall-2", "lobby"}, got
        for sim, n in zip(sims[:3], before[:3]):
            wait_until("C02 on each line of Hall A", lambda: len(sim.received("C02")) > n)
        assert len(sims[3].received("C02")) == before[3], "stage is not in Hall A"
        print(f"ok: off for Hall A asked for 3, then went to 3 lines: {got}")

        # The log: newest first, who asked, filterable.
        driver.get(daemon.base + "/log?projector=stage")
        text = driver.find_element(By.CSS_SELECTOR, "table.log-table").text
        assert "group all by web 127.0.0.1" in text, text
        assert "refused" in text, text
        projectors = {e.get_attribute("data-log-projector")
                      for e in driver.find_elements(By.CSS_SELECTOR, "tr[data-log-projector]")}
        assert projectors == {"stage"}, projectors
        print("ok: the log shows the stage's refused power-on, by whom")
        axe_clean(driver, "the log page")
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)


def check_phone(daemon, shots):
    driver = browser(390, 844, phone=True)
    try:
        driver.get(daemon.base + "/")
        wait_until("the live connection", lambda: state(driver, "connection") == "connected")
        width = driver.execute_script("return document.documentElement.clientWidth")
        assert width == 390, width
        assert driver.execute_script("return document.documentElement.scrollWidth") <= width, \
            "the fleet view scrolls sideways on a phone"
        print("ok: the fleet view at 390 px does not scroll sideways")
        if shots:
            height = driver.execute_script("return document.documentElement.scrollHeight")
            metrics = {"width": 390, "height": height, "deviceScaleFactor": 1, "mobile": True}
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
            assert driver.save_screenshot(os.path.join(shots, "fleet-phone.png"))
    finally:
        driver.quit()
        shutil.rmtree(driver.profile, ignore_errors=True)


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
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    quick = ["--countdown", "1500", "--cooldown", "1000"]
    sims = [Sim(args.sim, *quick), Sim(args.sim, *quick),
            Sim(args.sim, *quick, "--temperature-warning"), Sim(args.sim, "--power-failure")]
    web = free_port()
    extra = {
        "hall-1": "group = Hall A\n",
        "hall-2": "group = Hall A\n",
        "lobby": "group = Hall A, Lobby\n",
        "stage": "group = Stage\npower-off-at = 23:59\n",
    }
    config = "".join(f"[{name}]\ndevice = {sim.device}\nlisten = 127.0.0.1:{free_port()}\n"
                     f"watch = 5s\n{extra[name]}\n" for name, sim in zip(extra, sims))
    config += f"[web]\nlisten = 127.0.0.1:{web}\n"
    daemon = Daemon(args.vx62d, config, web)
    try:
        check_fleet(daemon, sims, args.screenshots)
        check_phone(daemon, args.screenshots)
    finally:
        daemon.stop()
        for sim in sims:
            sim.stop()
    print("PASS: the fleet view in headless Chromium")


if __name__ == "__main__":
    main()
