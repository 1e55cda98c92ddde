"""Scans through the panel's HTTP interface: a scan list started on a
brought-up card, its step counter and current step, the busy card,
software triggers and an abort."""
import time

from conftest import card_path

CARD = "PXI1::1::INSTR"  # 7350: 8 x 26


def scan_state(panel, until, limit=30.0):
    """The scan's state once until(state) holds (bounded)."""
    deadline = time.monotonic() + limit
    while True:
        state = panel.ok("GET", card_path(CARD, "scan"))
        if until(state) or time.monotonic() > deadline:
            return state
        time.sleep(0.01)


def test_a_scan_runs_to_its_end_and_counts_its_steps(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    panel.ok("POST", card_path(CARD, "scan"), {"list": "r1->c1:3; r2->c5 & r3->c6", "delayMs": 1})
    state = scan_state(panel, lambda s: not s["scanning"])
    assert (state["scanning"], state["steps"], state["lastIndex"], state["failure"]) == (False, 4, 3, "")
    assert state["step"] == {"index": 3, "count": 4, "paths": [["r2", "c5"], ["r3", "c6"]]}
    card = panel.ok("GET", card_path(CARD))
    assert [(c["a"], c["b"]) for c in card["connections"]] == [("r2", "c5"), ("r3", "c6")]


def test_software_triggers_step_it_the_card_is_busy_and_abort_stops_it(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    panel.ok("POST", card_path(CARD, "scan"), {"list": "r1->c1:5", "trigger": "software"})
    state = scan_state(panel, lambda s: s["steps"] == 1)
    assert state["scanning"] and state["step"]["paths"] == [["r1", "c1"]]
    status, answer = panel.post(card_path(CARD, "connect"), {"a": "r8", "b": "c8"})
    assert status >= 400 and "busy scanning" in answer["error"]
    panel.ok("POST", card_path(CARD, "scan/trigger"))
    state = scan_state(panel, lambda s: s["steps"] == 2)
    assert state["step"]["paths"] == [["r1", "c2"]]
    panel.ok("POST", card_path(CARD, "scan/abort"))
    state = panel.ok("GET", card_path(CARD, "scan"))
    assert (state["scanning"], state["aborted"], state["steps"]) == (False, True, 2)
    panel.ok("POST", card_path(CARD, "connect"), {"a": "r8", "b": "c8"})


def test_a_bad_list_is_refused_with_its_step(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    status, answer = panel.post(card_path(CARD, "scan"), {"list": "r1->c1; r1->c99"})
    assert status >= 400 and 'step 1 "r1->c99"' in answer["error"]
    for body in ({"list": ""}, {"list": "r1->c1", "trigger": "later"}, {"list": "r1->c1", "delayMs": -1}):
        assert panel.post(card_path(CARD, "scan"), body)[0] == 400
