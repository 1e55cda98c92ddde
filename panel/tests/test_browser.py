"""The panel's page in a real browser: headless Chromium driven by Selenium,
against `xelpxi panel` on the simulated chassis.  What the card holds is
asked of the simulator (the panel's view route reads its matrix view).

PANEL_SCREENSHOT=FILE saves the picture of the card view (docs/panel.png is
made that way)."""
import os
import re
import subprocess
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from conftest import ROOT, XELPXI, card_path, start_panel


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.TemporaryDirectory()
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                 "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_window_size(1400, 1000)
    yield driver
    driver.quit()
    profile.cleanup()


def open_card(browser, panel, resource):
    browser.get(panel.url + "#" + resource)
    wait(browser).until(EC.text_to_be_present_in_element((By.ID, "card-title"), resource))


def wait(browser, seconds=30):  # a bound for a stuck page only: a busy machine may be slow
    return WebDriverWait(browser, seconds, poll_frequency=0.05)


def cell(browser, row, column):
    return browser.find_element(By.CSS_SELECTOR, 'g.cell[data-r="%d"][data-c="%d"]' % (row - 1, column - 1))


def cell_state(browser, row, column):
    return cell(browser, row, column).get_attribute("class").split()


def bring_up(browser):
    browser.find_element(By.ID, "bring-up").click()
    wait(browser).until(EC.text_to_be_present_in_element((By.ID, "card-state"), "up in this panel"))


def held(panel, resource, row, column):
    view = panel.ok("GET", card_path(resource, "view"))
    return view["cells"][(row - 1) * view["columns"] + (column - 1)]


def test_a_click_and_a_key_connect_paths_the_card_holds(browser, panel):
    open_card(browser, panel, "PXI1::1::INSTR")
    bring_up(browser)
    cell(browser, 2, 5).click()
    wait(browser).until(lambda b: "own" in cell_state(b, 2, 5))
    assert held(panel, "PXI1::1::INSTR", 2, 5) == "1"
    assert "v1" in cell_state(browser, 2, 5)
    # The keyboard reaches every crosspoint: from r2 x c5 down one, right two.
    grid = browser.find_element(By.ID, "grid")
    grid.send_keys(Keys.ARROW_DOWN, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ENTER)
    wait(browser).until(lambda b: "own" in cell_state(b, 3, 7))
    assert held(panel, "PXI1::1::INSTR", 3, 7) == "1"
    assert "r3 × c7" in browser.find_element(By.ID, "cursor").text
    cell(browser, 2, 5).click()  # a path of the panel: disconnected
    wait(browser).until(lambda b: "v0" in cell_state(b, 2, 5))
    assert held(panel, "PXI1::1::INSTR", 2, 5) == "0" and held(panel, "PXI1::1::INSTR", 3, 7) == "1"


def test_a_refused_path_shows_its_capability(browser, panel):
    open_card(browser, panel, "PXI1::1::INSTR")
    bring_up(browser)
    for channel in ("r1", "r2"):
        browser.execute_script("const s = document.getElementById('mark-channel'); s.value = arguments[0];"
                               "s.dispatchEvent(new Event('change'));", channel)
        browser.find_element(By.ID, "mark-source").click()
        wait(browser).until(lambda b: channel in panel.ok("GET", card_path("PXI1::1::INSTR"))["sources"])
    wait(browser).until(lambda b: b.find_element(By.CSS_SELECTOR, 'text.label[data-channel="r2"]').get_attribute("textContent") == "S r2")
    cell(browser, 1, 1).click()
    wait(browser).until(lambda b: "own" in cell_state(b, 1, 1))
    cell(browser, 2, 1).click()
    refusal = wait(browser).until(EC.visibility_of_element_located((By.ID, "refusal")))
    assert "source_conflict" in refusal.text and "two source channels" in refusal.text
    assert held(panel, "PXI1::1::INSTR", 2, 1) == "0"


def test_self_test_gives_its_verdict(browser, panel):
    open_card(browser, panel, "PXI1::12::INSTR")
    bring_up(browser)
    browser.find_element(By.ID, "self-test").click()
    verdict = wait(browser, 30).until(EC.visibility_of_element_located((By.ID, "verdict")))
    wait(browser, 30).until(lambda b: "Self test" in verdict.text)
    assert "PASSED" in verdict.text and "pass" in verdict.get_attribute("class")


def test_a_second_process_closes_a_path_and_the_page_shows_it(browser, panel):
    open_card(browser, panel, "PXI1::1::INSTR")
    subprocess.run([XELPXI, "switch", "PXI1::1::INSTR", "4", "9", "1"], check=True, capture_output=True, env=panel.env)
    wait(browser).until(lambda b: "v1" in cell_state(b, 4, 9))  # how soon is the page's polling, not asserted here
    assert "own" not in cell_state(browser, 4, 9)  # not a path of the panel
    wait(browser).until(lambda b: "r4 → c9 closed outside the signal layer" in b.find_element(By.ID, "paths").text)
    # Opening row 1's first crosspoint takes the row relay the second one needs: no signal passes.
    words = ["switch", "PXI1::1::INSTR", "1", "1", "1", "+", "switch", "PXI1::1::INSTR", "1", "2", "1", "+",
             "switch", "PXI1::1::INSTR", "1", "1", "0"]
    subprocess.run([XELPXI, *words], check=True, capture_output=True, env=panel.env)
    wait(browser).until(lambda b: "v2" in cell_state(b, 1, 2))
    assert "v0" in cell_state(browser, 1, 1)


def test_card_view_picture(browser, demo_panel):
    """The 7340 of the demonstration chassis with paths of every kind."""
    p = demo_panel
    resource = "PXI1::9::INSTR"
    p.ok("POST", card_path(resource, "bring-up"))
    p.ok("POST", card_path(resource, "source"), {"channel": "r1"})
    p.ok("POST", card_path(resource, "configuration"), {"channel": "c100"})
    p.ok("POST", card_path(resource, "connect"), {"routes": "r1->c2; r2->c15; r12->c5; r20->c60; r5->r6; r26->c90"})
    open_card(browser, p, resource)
    wait(browser).until(lambda b: "v2" in cell_state(b, 12, 5))  # the stuck isolation relay: no signal passes
    assert "v2" in cell_state(browser, 7, 4) and "own" not in cell_state(browser, 7, 4)
    assert "v1" in cell_state(browser, 5, 100) and "own" in cell_state(browser, 6, 100)
    assert "absent" in cell_state(browser, 1, 23)  # module 3
    target = os.environ.get("PANEL_SCREENSHOT")
    if target:
        browser.execute_script("document.getElementById('card').scrollIntoView()")
        grid = browser.find_element(By.ID, "grid")
        grid.send_keys(Keys.ARROW_DOWN * 11, Keys.ARROW_RIGHT * 4)
        time.sleep(0.3)
        browser.save_screenshot(target)


def test_an_image_larger_than_the_image_area_is_refused_in_the_page(browser, panel, tmp_path):
    image = tmp_path / "too-large.bin"
    image.write_bytes(b"\xff" * (2097152 + 1))
    open_card(browser, panel, "PXI1::5::INSTR")
    bring_up(browser)
    browser.find_element(By.ID, "image").send_keys(str(image))
    browser.find_element(By.ID, "update").click()
    wait(browser).until(EC.text_to_be_present_in_element((By.ID, "update-text"), "larger than the card's image area"))
    assert "nothing was erased" in browser.find_element(By.ID, "update-text").text
    assert panel.ok("GET", card_path("PXI1::5::INSTR", "firmware"))["state"] == "idle"


def test_the_wear_map_colours_the_relays_that_moved(browser, panel):
    resource = "PXI1::1::INSTR"
    open_card(browser, panel, resource)
    bring_up(browser)
    for _ in range(3):
        panel.ok("POST", card_path(resource, "connect"), {"a": "r8", "b": "c26"})
        panel.ok("POST", card_path(resource, "disconnect"), {"a": "r8", "b": "c26"})
    browser.find_element(By.ID, "wear").click()
    legend = wait(browser).until(EC.visibility_of_element_located((By.ID, "wear-legend")))
    assert "Relay operations" in legend.text
    assert "most worn: relay" in legend.text and "of its rated life (100000000)" in legend.text
    worn = cell(browser, 8, 26).find_element(By.TAG_NAME, "rect").get_attribute("style")
    assert "fill" in worn
    assert not cell(browser, 1, 1).find_element(By.TAG_NAME, "rect").get_attribute("style")
    assert browser.find_element(By.ID, "wear").get_attribute("aria-pressed") == "true"
    # The map follows the card while it is shown.
    panel.ok("POST", card_path(resource, "connect"), {"a": "r1", "b": "c1"})
    wait(browser).until(lambda b: "fill" in (cell(b, 1, 1).find_element(By.TAG_NAME, "rect").get_attribute("style") or ""))
    # Readable when pressed, under the pointer too.
    button = browser.find_element(By.ID, "wear")
    ActionChains(browser).move_to_element(button).perform()
    colours = browser.execute_script("const s = getComputedStyle(arguments[0]); return [s.color, s.backgroundColor];", button)
    assert contrast(*colours) >= 4.5, colours


def page_says(browser):
    return browser.find_element(By.ID, "status").text


def select(browser, resource):
    # The chassis list is drawn anew by the page's polls: a button found just
    # before a redraw is gone when clicked, so the click is tried again.
    def click(b):
        try:
            b.find_element(By.CSS_SELECTOR, 'button.select[data-resource="%s"]' % resource).click()
            return True
        except StaleElementReferenceException:
            return False
    wait(browser).until(click)
    wait(browser).until(EC.text_to_be_present_in_element((By.ID, "card-title"), resource))


def test_each_card_keeps_its_own_status_line_and_route_text(browser, panel):
    open_card(browser, panel, "PXI1::1::INSTR")
    bring_up(browser)
    routes = browser.find_element(By.ID, "route-text")
    routes.send_keys("r2->c5; r3->c5")
    browser.find_element(By.ID, "route-connect").click()
    wait(browser).until(lambda b: page_says(b) == "connected r2->c5; r3->c5")
    select(browser, "PXI1::9::INSTR")
    assert page_says(browser) == "" and routes.get_attribute("value") == ""
    select(browser, "PXI1::1::INSTR")
    assert page_says(browser) == "connected r2->c5; r3->c5"
    assert routes.get_attribute("value") == "r2->c5; r3->c5"


def unavailable(browser, button):
    element = browser.find_element(By.ID, button)
    return element.get_attribute("aria-disabled") == "true", element.get_attribute("title")


def test_an_update_clicked_while_the_card_comes_up_is_not_lost(browser, tmp_path):
    # The simulator's waits at once: the update started at the end ends too.
    panel = start_panel(env=dict(os.environ, XELSIM_TIME_SCALE="0"))
    try:
        held_back_clicks(browser, panel, tmp_path)
    finally:
        panel.stop()


def held_back_clicks(browser, panel, tmp_path):
    # The test holds the page's requests back: the bring-up is sent only when
    # the test says so, and a view asked for before that (the card not up)
    # reaches the page only after the bring-up's answer.
    image = tmp_path / "image.bin"
    image.write_bytes(bytes(range(256)) * 4)
    resource = "PXI1::5::INSTR"  # a 7350K: it has a firmware update
    open_card(browser, panel, resource)
    browser.execute_script("""
        const real = window.fetch;
        window.held = {};
        window.viewsAfter = 0;
        window.release = (what) => { if (what === 'view') window.viewReleased = true; window.held[what](); };
        window.fetch = (path, options) => {
          if (path.endsWith('/bring-up')) {
            return new Promise((resolve) => { window.held.bringUp = () => resolve(real(path, options)); });
          }
          const answer = real(path, options);
          if (!path.endsWith('/view')) return answer;
          // The page asks for the next view only once it has taken the last;
          // later views are held for good, so that what the page shows is
          // what the held view made of it.
          if (window.viewReleased) {
            window.viewsAfter++;
            return new Promise(() => {});
          }
          if (!window.holdView) return answer;
          window.holdView = false;
          return answer.then((response) => new Promise((resolve) => { window.held.view = () => resolve(response); }));
        };""")
    browser.find_element(By.ID, "image").send_keys(str(image))
    browser.find_element(By.ID, "bring-up").click()
    wait(browser).until(lambda b: "bringing up" in b.find_element(By.ID, "card-state").text)
    browser.execute_script("window.holdView = true;")
    wait(browser).until(lambda b: b.execute_script("return !!window.held.view"))
    browser.find_element(By.ID, "update").click()
    assert page_says(browser) == "Bringing up %s: wait until it has ended." % resource
    assert unavailable(browser, "update")[0] and unavailable(browser, "self-test")[0]
    assert panel.ok("GET", card_path(resource, "firmware"))["state"] == "idle"
    # The bring-up's answer, then the older view: the card stays up.
    browser.execute_script("window.release('bringUp')")
    wait(browser).until(EC.text_to_be_present_in_element((By.ID, "card-state"), "up in this panel"))
    browser.execute_script("window.release('view')")
    wait(browser).until(lambda b: b.execute_script("return window.viewsAfter > 0"))
    assert not unavailable(browser, "update")[0]
    assert "up in this panel" in browser.find_element(By.ID, "card-state").text
    browser.find_element(By.ID, "update").click()
    wait(browser, 30).until(lambda b: panel.ok("GET", card_path(resource, "firmware"))["state"] == "finished")


def test_buttons_follow_what_the_server_would_refuse(browser, tmp_path):
    p = start_panel()  # the update's erase takes minutes: the panel is killed at the end
    try:
        p.ok("POST", card_path("PXI1::1::INSTR", "bring-up"))
        open_card(browser, p, "PXI1::1::INSTR")  # a 7350: no firmware update
        wait(browser).until(lambda b: unavailable(b, "update")[0])
        assert "has no firmware update" in unavailable(browser, "update")[1]
        browser.find_element(By.ID, "update").click()
        assert page_says(browser) == "The 7350 has no firmware update."
        resource = "PXI1::5::INSTR"
        p.ok("POST", card_path(resource, "bring-up"))
        status, _ = p.post(card_path(resource, "firmware"), b"\x01" * 300, content_type="application/octet-stream")
        assert status == 202
        # Another card: switching goes on, a second update and reading the identities wait.
        p.ok("POST", card_path("PXI1::10::INSTR", "bring-up"))  # a 7351K: it has an update
        select(browser, "PXI1::10::INSTR")
        wait(browser).until(lambda b: unavailable(b, "update")[0] and "one at a time" in unavailable(b, "update")[1])
        wait(browser).until(lambda b: unavailable(b, "refresh")[0])
        assert not unavailable(browser, "clear")[0]
        # The card being updated: every action waits, as the server's 409s say.
        select(browser, resource)
        for button in ("bring-up", "clear", "self-test", "update", "route-connect"):
            wait(browser).until(lambda b: unavailable(b, button)[0])
            assert "firmware update of " + resource in unavailable(browser, button)[1], button
        browser.find_element(By.ID, "self-test").click()
        assert "the card takes no other call" in page_says(browser)
        for button in ("bring-up", "clear", "self-test"):
            status, refused = p.post(card_path(resource, "self-test" if button == "self-test" else button), {})
            assert status == 409 and "firmware update of " + resource in refused["error"]
    finally:
        p.process.kill()
        p.stop()


def test_the_7340_fits_the_window_and_keeps_a_chosen_zoom(browser, panel):
    def fits(b):
        return b.execute_script("const w = document.getElementById('grid-wrap'); return w.scrollWidth <= w.clientWidth;")
    open_card(browser, panel, "PXI1::9::INSTR")
    assert fits(browser)
    assert browser.find_element(By.CSS_SELECTOR, 'text.label[data-channel="c132"]').is_displayed()
    browser.find_element(By.ID, "zoom-in").click()
    browser.find_element(By.ID, "zoom-in").click()
    width = browser.find_element(By.ID, "grid").get_attribute("width")
    assert not fits(browser)
    select(browser, "PXI1::1::INSTR")
    select(browser, "PXI1::9::INSTR")
    assert browser.find_element(By.ID, "grid").get_attribute("width") == width
    browser.find_element(By.ID, "zoom-fit").click()
    assert fits(browser)


def contrast(foreground, background):
    def luminance(css):
        values = [int(v) / 255 for v in css[css.index("(") + 1:css.index(")")].split(",")[:3]]
        linear = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in values]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    a, b = sorted((luminance(foreground), luminance(background)), reverse=True)
    return (a + 0.05) / (b + 0.05)


EXAMPLE_SYSTEM = ROOT / "examples" / "systems" / "wide-matrix.yaml"
EXAMPLE_RACK = ROOT / "examples" / "chassis" / "wide-matrix.json"


def rgb(css_colour):
    """(r, g, b) of "rgb(31, 119, 180)" or "rgba(31, 119, 180, 1)"."""
    return tuple(int(n) for n in re.findall(r"\d+", css_colour)[:3])


def port(browser, key):
    return browser.find_element(By.CSS_SELECTOR, '#system-cards [data-key="%s"]' % key)


def test_the_system_view_routes_two_clicked_endpoints_and_lights_the_route(browser):
    p = start_panel(["--chassis", str(EXAMPLE_RACK), "--system", str(EXAMPLE_SYSTEM)])
    try:
        browser.get(p.url)
        wait(browser).until(EC.visibility_of_element_located((By.CSS_SELECTOR, '[data-endpoint="DMM_HI"]')))
        # Drawn: every card of the file by alias, the endpoints by name, a line a wire.
        titles = [h.text for h in browser.find_elements(By.CSS_SELECTOR, "#system-cards .sys-card h3")]
        assert [t.split()[0] for t in titles] == ["matrixA", "matrixB", "pins", "mux"]
        assert "PXI1::15::INSTR" in titles[1]
        assert port(browser, "matrixB/c8").get_attribute("data-endpoint") == "PIN140"
        assert len(browser.find_elements(By.CSS_SELECTOR, "#system-wires path.wire")) == 7
        assert not browser.find_elements(By.CSS_SELECTOR, "#system-wires path.carrying")

        # Two clicks route DMM_HI to PIN140 across the wire matrixA/c132 = matrixB/r1.
        port(browser, "matrixA/r1").click()
        wait(browser).until(lambda b: "picked" in port(b, "matrixA/r1").get_attribute("class"))
        port(browser, "matrixB/c8").click()
        route = "DMM_HI->PIN140"
        wait(browser).until(EC.presence_of_element_located((By.CSS_SELECTOR, '#system-routes [data-route="%s"]' % route)))
        assert "matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8" in browser.find_element(By.ID, "system-status").text
        # The route is highlighted on every channel it holds, on both cards, and its wire carries it.
        on_route = ["matrixA/r1", "matrixA/c132", "matrixB/r1", "matrixB/c8"]
        for key in on_route:
            assert port(browser, key).get_attribute("data-routes") == route, key
        assert port(browser, "matrixA/r2").get_attribute("data-routes") is None
        carrying = browser.find_elements(By.CSS_SELECTOR, "#system-wires path.carrying")
        assert len(carrying) == 1
        colour = rgb(carrying[0].value_of_css_property("stroke"))
        assert colour != rgb(port(browser, "matrixA/r2").value_of_css_property("border-left-color"))
        assert all(rgb(port(browser, k).value_of_css_property("border-left-color")) == colour for k in on_route)
        # Pointing at the route lights its channels and wire alone.
        ActionChains(browser).move_to_element(
            browser.find_element(By.CSS_SELECTOR, '#system-routes [data-route="%s"]' % route)).perform()
        wait(browser).until(lambda b: "lit" in port(b, "matrixB/r1").get_attribute("class"))
        assert sorted(e.get_attribute("data-key") for e in browser.find_elements(By.CSS_SELECTOR, "#system-cards .lit")) \
            == sorted(on_route)
        assert len(browser.find_elements(By.CSS_SELECTOR, "#system-wires path.lit")) == 1
        # The simulated cards hold it: a crosspoint on each 7340.
        assert held(p, "PXI1::9::INSTR", 1, 132) == "1" and held(p, "PXI1::15::INSTR", 1, 8) == "1"

        # An exclusion refuses SOURCE_HI to PIN140, and says so; nothing moves.
        port(browser, "matrixA/r3").click()
        wait(browser).until(lambda b: "picked" in port(b, "matrixA/r3").get_attribute("class"))
        port(browser, "matrixB/c8").click()
        status = browser.find_element(By.ID, "system-status")
        wait(browser).until(lambda b: "error" in status.get_attribute("class"))
        assert "source_conflict" in status.text and "source_off_the_dmm" in status.text
        assert len(browser.find_elements(By.CSS_SELECTOR, "#system-routes [data-route]")) == 1
        assert held(p, "PXI1::9::INSTR", 3, 132) == "0"
    finally:
        p.stop()


def scan_marked(browser):
    """(row, column) of the cells marked as the scan's current step, from 1."""
    return sorted((int(c.get_attribute("data-r")) + 1, int(c.get_attribute("data-c")) + 1)
                  for c in browser.find_elements(By.CSS_SELECTOR, "g.cell.scan-step"))


def test_the_scan_box_steps_on_each_software_trigger_and_aborts(browser, panel):
    resource = "PXI1::1::INSTR"
    open_card(browser, panel, resource)
    bring_up(browser)
    browser.find_element(By.ID, "scan-list").send_keys("r1->c1:4")
    Select(browser.find_element(By.ID, "scan-trigger-kind")).select_by_value("software")
    delay = browser.find_element(By.ID, "scan-delay")
    delay.clear()
    delay.send_keys("0")
    browser.find_element(By.ID, "scan-start").click()
    count = browser.find_element(By.ID, "scan-count")
    trigger = browser.find_element(By.ID, "scan-trigger")
    # Each step waits for its trigger: the counter and the marked cell move
    # one step a click, and the card holds that step's crosspoint alone.
    for index in range(3):
        if index > 0:
            trigger.click()
        wait(browser).until(lambda b: count.text.startswith("step %d " % index))
        wait(browser).until(lambda b: scan_marked(b) == [(1, index + 1)])
        assert "(%d settled)" % (index + 1) in count.text
        assert [held(panel, resource, 1, c) for c in range(1, 5)] == ["1" if c == index + 1 else "0" for c in range(1, 5)]
        assert trigger.is_enabled() and browser.find_element(By.ID, "scan-abort").is_enabled()
    browser.find_element(By.ID, "scan-abort").click()
    wait(browser).until(lambda b: count.text == "ended after 3 steps (aborted)")
    assert scan_marked(browser) == []
    assert not trigger.is_enabled() and not browser.find_element(By.ID, "scan-abort").is_enabled()
    assert panel.ok("GET", card_path(resource, "scan"))["scanning"] is False
    assert held(panel, resource, 1, 3) == "1" and held(panel, resource, 1, 4) == "0"  # the last step stays


def test_a_remote_machines_card_is_named_switched_and_watched(browser, machine, remote_panel):
    resource = "PXI1::1::INSTR"
    open_card(browser, remote_panel, resource)
    assert "Remote machine " + machine.address in browser.find_element(By.ID, "mode").text
    assert machine.address in browser.title
    assert not browser.find_element(By.ID, "scan").is_displayed()  # not served
    assert browser.find_element(By.ID, "firmware").is_displayed() and browser.find_element(By.ID, "wear").is_displayed()
    bring_up(browser)
    cell(browser, 2, 5).click()
    wait(browser).until(lambda b: {"own", "v1"} <= set(cell_state(b, 2, 5)))
    assert re.search(r"r2->c5 .*xelpxi serve", machine.run("paths", resource))  # the service's card holds it
    machine.run("connect", resource, "r4", "c9")  # another program of that machine
    wait(browser).until(lambda b: "v1" in cell_state(b, 4, 9))
    assert "own" not in cell_state(browser, 4, 9)
    machine.stop()  # the service gone: the page says so, and keeps the last reading
    # (A reading the stopping server cut short says CANCELLED first.)
    wait(browser).until(lambda b: re.search("cannot be read now.*UNAVAILABLE", b.find_element(By.ID, "status").text))
    assert "v1" in cell_state(browser, 4, 9)
