"""The panel's page in a real browser: headless Chromium driven by Selenium,
against `xelpxi panel` on the simulated chassis.  What the card holds is
asked of the simulator (the panel's view route reads its matrix view).

PANEL_SCREENSHOT=FILE saves the picture of the card view (docs/panel.png is
made that way)."""
import os
import subprocess
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from conftest import XELPXI, card_path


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
    worn = cell(browser, 8, 26).find_element(By.TAG_NAME, "rect").get_attribute("style")
    assert "fill" in worn
    assert not cell(browser, 1, 1).find_element(By.TAG_NAME, "rect").get_attribute("style")
    assert browser.find_element(By.ID, "wear").get_attribute("aria-pressed") == "true"
