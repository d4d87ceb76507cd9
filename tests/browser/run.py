#!/usr/bin/python3
"""Opens the panel of z8055-sim serve in a real headless Chromium and drives it like a user:
the page opens through the file that --open hands the browser and drops its key from the
address; it loads with no console error and asks nothing of another host; a z8055 run lights
its lamp; the slider, the pulse button and the plug switch change what z8055 reads; the page
comes back by itself when the server had no room for it, and stops and says why once the
server no longer knows its key. Saves a screenshot of the panel. Then a run's page, opened from
its file with the network off. Needs Debian's chromium, chromium-driver and python3-selenium."""

import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

BOUND = 1.0  # seconds for a change to reach the page or the board


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,1400", f"--user-data-dir={profile}",
                     "--no-first-run", "--disable-background-networking"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


# A run with a host, a fault, two expectations that fail and three that hold.
RUN_PAGE_SCENARIO = """\
name: the lamp <b>follows</b> ain 1
setup: [clock virtual --step 10ms, signal ain 1 sine --period 4s]
steps:
  - wait: 1s
  - expect: {dout1: 1}
  - expect: {call: SetDigitalChannel(1)}
  - fault: stuck din 2 1
    at: 2s
    for: 2s
  - wait: 2s
  - expect: {din2: 0}
  - wait: 2s
  - expect: {din2: 0, ain1: {min: 0, max: 255}}
  - expect: {dout2: 1, within: 1s}
"""
RUN_PAGE_FAILURES = 2


def check_run_page(options, folder, env, failures):
    """A run's page, opened from its file with the browser's network off: the plot is drawn,
    a red mark for each failure, no console error; a screenshot beside the panel's."""
    scenario = os.path.join(folder, "lamp.yaml")
    with open(scenario, "w", encoding="utf-8") as file:
        file.write(RUN_PAGE_SCENARIO)
    page = os.path.join(folder, "lamp.html")
    host = "i=0; while [ $i -lt 30 ]; do z8055 sb 0 1 >/dev/null; i=$((i+1)); done"
    run_env = dict(env, PATH=options.bin_dir + os.pathsep + env["PATH"],
                   TMPDIR=tempfile.mkdtemp(dir=folder))
    done = subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "run", scenario,
                           "--html", page, "--", "sh", "-c", host], env=run_env,
                          capture_output=True, timeout=120)
    if done.returncode != 1 or not os.path.exists(page):
        failures.append("run page")
        print(f"FAIL the run's page was not written: {done.returncode} {done.stdout} {done.stderr}")
        return
    browser = start_browser(os.path.join(folder, "page-profile"))
    try:
        browser.set_network_conditions(offline=True, latency=0, download_throughput=0,
                                       upload_throughput=0)
        browser.get("file://" + page)
        svg = browser.find_elements(By.CSS_SELECTOR, "svg polyline.trace")
        red = browser.find_elements(By.CSS_SELECTOR, "svg g.mark.fail")
        green = browser.find_elements(By.CSS_SELECTOR, "svg g.mark.pass")
        first = browser.find_element(By.CSS_SELECTOR, ".first-failure").text
        shot = os.path.join(os.path.dirname(options.screenshot), "run-page.png")
        browser.save_screenshot(shot)
        print(f"     screenshot: {shot}")
        console = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        width = browser.find_element(By.TAG_NAME, "svg").size["width"]
        problems = []
        if not svg or width < 500:
            problems.append(f"no plot: {len(svg)} traces, {width} px wide")
        if len(red) != RUN_PAGE_FAILURES or len(green) != 3:
            problems.append(f"{len(red)} red and {len(green)} green marks")
        if "line 11" not in first:
            problems.append(f"the first failure says {first!r}")
        if browser.find_elements(By.TAG_NAME, "b"):
            problems.append("the scenario's name made an element")
        if console:
            problems.append(f"console errors: {console}")
        if problems:
            failures.append("run page")
            print(f"FAIL the run's page offline: {problems}")
        else:
            print("ok   the run's page opens offline, its plot drawn, a red mark per failure")
    finally:
        browser.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--screenshot", required=True)
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="z8055-browser-")
    env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
    env["Z8055_SIM_STATE"] = os.path.join(folder, "state", "board")

    def z8055(*arguments):
        done = subprocess.run([os.path.join(options.bin_dir, "z8055"), *map(str, arguments)],
                              env=env, capture_output=True, timeout=30, check=True)
        return done.stdout

    def until(what, check):
        """Waits at most BOUND for `check` to hold; fails with `what` otherwise."""
        started = time.monotonic()
        while not check():
            if time.monotonic() - started > BOUND:
                raise AssertionError(f"not within {BOUND} s: {what}")
            time.sleep(0.02)

    # An xdg-open that only tells which file it was handed.
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as file:
        file.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{folder}/opened'\n")
    os.chmod(opener, 0o755)
    env["PATH"] = folder + os.pathsep + env["PATH"]

    def serve(*arguments):
        command = [os.path.join(options.bin_dir, "z8055-sim"), "serve", *arguments]
        return subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    server = serve("--port", "0", "--open")
    browser = None
    failures = []
    try:
        url = server.stdout.readline().decode().strip()
        address = urllib.parse.urlsplit(url)
        origin = f"http://{address.netloc}"
        key = urllib.parse.parse_qs(address.query)["token"][0]
        # Some calls first, so that the page has a history to show.
        for arguments in (("sad", 0, 2.5), ("sa", 1, 90), ("sb", 0, 1), ("sb", 5, 1), ("ea", 0)):
            z8055(*arguments)
        browser = start_browser(os.path.join(folder, "profile"))
        for _ in range(100):
            if os.path.exists(os.path.join(folder, "opened")):
                break
            time.sleep(0.05)
        with open(os.path.join(folder, "opened")) as file:
            handed = file.read()
        assert key not in handed, "the key was on the opener's command line"
        browser.get("file://" + handed)  # as the user's browser opens it
        WebDriverWait(browser, 10).until(
            lambda page: page.find_element(By.ID, "connection").text == "Live")
        assert browser.current_url == origin + "/", browser.current_url
        WebDriverWait(browser, 10).until(lambda page: page.find_elements(By.CSS_SELECTOR, "#lamps li"))

        def check(name, step):
            try:
                step()
                print(f"ok   {name}")
            except Exception as error:  # one failing step does not hide the others
                failures.append(name)
                print(f"FAIL {name}: {error!r}")

        def lamp_lit(index):
            lamp = browser.find_elements(By.CSS_SELECTOR, "#lamps li .lamp")[index]
            return "on" in lamp.get_attribute("class").split()

        def a_run_lights_its_lamp():
            assert not lamp_lit(3)
            z8055("sb", 3, 1)  # z8055 counts from 0: digital output 4 on the board
            until("lamp of digital output 4 lit", lambda: lamp_lit(3))
            item = browser.find_elements(By.CSS_SELECTOR, "#lamps li")[3]
            assert item.get_attribute("aria-label") == "Digital output 4: on"

        def the_slider_sets_an_input():
            slider = browser.find_element(By.ID, "slider-1")
            assert browser.find_element(By.CSS_SELECTOR, "label[for=slider-1]").text == "Analog input 1"
            slider.send_keys(Keys.END)
            slider.send_keys(*[Keys.ARROW_LEFT] * 55)
            until("z8055 ea 0 reads 200", lambda: z8055("ea", 0) == b"200\r\n")

        def the_pulse_button_counts():
            browser.find_element(By.CSS_SELECTOR, "button[aria-label='Pulse counter 1']").click()
            until("z8055 ea 2 reads 1", lambda: z8055("ea", 2) == b"1\r\n")
            until("the page shows counter 1 at 1",
                  lambda: browser.find_element(By.ID, "counter-1").text == "1")

        def the_plug_switch_unplugs():
            plug = browser.find_element(By.ID, "plugged")
            plug.send_keys(Keys.SPACE)  # the keyboard, as a user without a mouse does
            until("z8055 ea 0 reads -1", lambda: z8055("ea", 0) == b"-1\r\n")
            plug.send_keys(Keys.SPACE)
            until("z8055 ea 0 reads 200 again", lambda: z8055("ea", 0) == b"200\r\n")

        def the_calls_scroll_by():
            z8055("ea", 1)
            until("the call shows", lambda: "ReadAnalogChannel(2)" in
                  browser.find_element(By.ID, "calls").text)
            rows = browser.find_elements(By.CSS_SELECTOR, "#calls tr")
            assert "CloseDevice()" in rows[-1].text and "ReadAnalogChannel(2)" in rows[-2].text, \
                "the newest call is not last, as z8055-sim log prints it"

        def a_page_without_room_comes_back():
            streams = []
            for _ in range(16):  # every stream the server serves
                connection = http.client.HTTPConnection(address.hostname, address.port, timeout=5)
                connection.request("GET", "/api/events", headers={"Authorization": "Bearer " + key})
                response = connection.getresponse()
                if response.status == 200:
                    # The server closes a connection after its one request: the socket is
                    # the response's, and the stream lasts as long as the response.
                    streams.append(response)
            browser.switch_to.new_window("tab")
            browser.get(origin + "/")
            WebDriverWait(browser, 10).until(
                lambda page: "The server has no room for more pages, trying again in" in
                page.find_element(By.ID, "connection").text)
            for response in streams:
                response.close()
            # Its next try comes within the longest wait between tries, 8 s.
            WebDriverWait(browser, 12).until(
                lambda page: page.find_element(By.ID, "connection").text == "Live")
            browser.close()
            browser.switch_to.window(browser.window_handles[0])

        check("a z8055 sb 3 1 run lights lamp 4 within 1 s", a_run_lights_its_lamp)
        check("slider 1 to 200 makes z8055 ea 0 print 200", the_slider_sets_an_input)
        check("the pulse button makes z8055 ea 2 print 1", the_pulse_button_counts)
        check("the plug switch makes z8055 ea 0 print -1", the_plug_switch_unplugs)
        check("the calls of a run appear in the list", the_calls_scroll_by)

        def a_signal_moves_a_disabled_slider():
            sim = [os.path.join(options.bin_dir, "z8055-sim")]
            subprocess.run(sim + ["signal", "ain", "2", "sawtooth", "--period", "2s"], env=env,
                           check=True, timeout=30)
            slider = browser.find_element(By.ID, "slider-2")
            until("slider 2 is disabled", lambda: not slider.is_enabled())
            value = browser.find_element(By.CSS_SELECTOR, "#sliders .slider:nth-child(2) output")
            until("the value names the signal", lambda: "(sawtooth signal)" in value.text)
            seen = {value.text}
            until("the slider moves with the signal, the page left alone",
                  lambda: seen.add(value.text) or len(seen) >= 5)
            subprocess.run(sim + ["signal", "ain", "2", "off"], env=env, check=True, timeout=30)
            until("slider 2 is the user's again", slider.is_enabled)

        check("a signal on analog input 2 moves its slider, disabled, and off gives it back",
              a_signal_moves_a_disabled_slider)

        def a_fault_is_listed_and_its_reading_shown():
            sim = [os.path.join(options.bin_dir, "z8055-sim")]
            faults = browser.find_element(By.ID, "faults")
            assert not faults.is_displayed(), "no fault, no list"
            subprocess.run(sim + ["fault", "open", "ain", "1"], env=env, check=True, timeout=30)
            subprocess.run(sim + ["fault", "stuck", "dout", "2", "1", "--for", "1h"], env=env,
                           check=True, timeout=30)
            until("the faults are listed, holding now", lambda: faults.is_displayed() and [
                item.text.split(", from ")[0] + " " + item.text.split(" ")[-1]
                for item in faults.find_elements(By.CSS_SELECTOR, "li.holds")] == [
                    "open ain 1, full scale (now)", "stuck dout 2 at 1 (now)"])
            assert " until " in faults.find_elements(By.TAG_NAME, "li")[1].text
            value = browser.find_element(By.CSS_SELECTOR, "#sliders .slider:nth-child(1) output")
            until("the slider's value is what the board reads", lambda: value.text == "255")
            until("the stuck output's lamp is lit", lambda: lamp_lit(1))
            subprocess.run(sim + ["fault", "clear"], env=env, check=True, timeout=30)
            until("no fault, no list", lambda: not faults.is_displayed())

        check("a fault is listed under the counters, and the board shows what it reads",
              a_fault_is_listed_and_its_reading_shown)

        kept_console = []

        def the_panel_puts_a_signal_on_and_takes_it_off():
            Select(browser.find_element(By.ID, "signal-input")).select_by_visible_text(
                "Analog input 1")
            Select(browser.find_element(By.ID, "signal-shape")).select_by_visible_text("sine")
            period = browser.find_element(By.ID, "signal-period")
            period.clear()
            period.send_keys("2x")
            browser.find_element(By.ID, "signal-on").click()
            problem = browser.find_element(By.ID, "problem")
            until("a bad period is refused, and said", lambda: problem.is_displayed() and
                  "a duration is written" in problem.text)
            # The browser reports the refusal (400) as an error of its own: that one is meant.
            kept_console.extend(entry for entry in browser.get_log("browser")
                                if "/api/signal" not in entry["message"])
            period.clear()
            period.send_keys("1s")
            browser.find_element(By.ID, "signal-on").click()
            slider = browser.find_element(By.ID, "slider-1")
            until("slider 1 follows the sine, disabled", lambda: not slider.is_enabled())
            until("the problem is gone", lambda: not problem.is_displayed())
            value = browser.find_element(By.CSS_SELECTOR, "#sliders .slider:nth-child(1) output")
            seen = {value.text}
            until("the sine moves slider 1", lambda: seen.add(value.text) or len(seen) >= 5)
            assert all("(sine signal)" in text for text in seen), seen
            browser.find_element(By.ID, "signal-off").click()
            until("slider 1 is the user's again", slider.is_enabled)
            subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "wire", "aout", "1",
                            "din", "3"], env=env, check=True, timeout=30)
            switch = browser.find_element(By.ID, "switch-3")
            until("a wired switch names its wire", lambda: not switch.is_enabled() and
                  switch.get_attribute("title") == "follows a wire from aout 1")
            subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "unwire", "din", "3"],
                           env=env, check=True, timeout=30)

        check("the panel puts a sine on analog input 1 and takes it off; a wire is named",
              the_panel_puts_a_signal_on_and_takes_it_off)
        console = kept_console + browser.get_log("browser")
        check("a page the server had no room for comes back by itself", a_page_without_room_comes_back)
        browser.get_log("browser")  # the refused streams of that check, as the browser reports them

        z8055("sa", 0, 200)
        time.sleep(1.2)  # one redraw of the timeline
        browser.save_screenshot(options.screenshot)
        print(f"     screenshot: {options.screenshot}")

        console += browser.get_log("browser")
        errors = [entry for entry in console if entry["level"] == "SEVERE"]
        if errors:
            failures.append("console")
            print(f"FAIL console errors: {errors}")
        else:
            print("ok   no console error")
        requests = [json.loads(entry["message"])["message"] for entry in browser.get_log("performance")]
        # The requests of our page; the browser's own start page before it is not ours.
        urls = {message["params"]["request"]["url"] for message in requests
                if message["method"] == "Network.requestWillBeSent"
                and message["params"].get("documentURL", "").startswith(origin + "/")}
        foreign = sorted(url for url in urls if not url.startswith(origin + "/"))
        if foreign or not urls:
            failures.append("requests")
            print(f"FAIL requests outside {origin}: {foreign}")
        else:
            print(f"ok   all {len(urls)} requests went to {origin}")

        def a_page_whose_key_is_gone_stops_and_says_why():
            server.terminate()
            server.wait(timeout=10)
            WebDriverWait(browser, 10).until(lambda page: "trying again" in
                                             page.find_element(By.ID, "connection").text)
            again = serve("--port", str(address.port))
            try:
                WebDriverWait(browser, 30).until(lambda page: "the server was started again" in
                                                 page.find_element(By.ID, "problem").text)
                assert browser.find_element(By.ID, "connection").text == "Stopped"
            finally:
                again.terminate()
                again.wait(timeout=10)

        def a_phone_sees_an_unplugged_board_and_an_output_out_of_range():
            browser.set_window_size(360, 800)
            z8055("sa", 0, 300)  # a value the board does not take
            subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "unplug"], env=env,
                           check=True, timeout=30)
            until("the banner says the board is unplugged",
                  lambda: browser.find_element(By.ID, "unplugged").is_displayed())
            assert "unplugged" in browser.find_element(By.ID, "connection").text
            level = browser.find_element(By.CSS_SELECTOR, ".level output")
            assert "out-of-range" in level.get_attribute("class") and "out of range" in level.text, \
                level.text
            browser.save_screenshot(options.screenshot.replace(".png", "-360.png"))
            print(f"     screenshot: {options.screenshot.replace('.png', '-360.png')}")
            screen, width, wide = browser.execute_script(
                "const screen = document.documentElement.clientWidth;"
                "const wide = [...document.querySelectorAll('body *')]"
                "  .filter((e) => e.getBoundingClientRect().right > screen + 0.5)"
                "  .map((e) => e.tagName + '#' + e.id + '.' + e.className);"
                "return [screen, document.documentElement.scrollWidth, wide.slice(0, 5)];")
            assert screen <= 360 and width <= screen, f"{width} px wide on {screen} px: {wide}"

        check("at 360 px, an unplugged board and an output out of range are marked, nothing overflows",
              a_phone_sees_an_unplugged_board_and_an_output_out_of_range)
        check("a page whose key the server no longer knows stops and says why",
              a_page_whose_key_is_gone_stops_and_says_why)
        check_run_page(options, folder, env, failures)
    finally:
        if browser is not None:
            browser.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
