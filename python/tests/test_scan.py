"""Scans from Python: the iterator a measurement loop follows, triggers, the
busy card, and a card failing mid-scan."""

import time

import pytest

import xelpxi
from xelpxi import sim
from xelpxi.testing import ManualClock

from conftest import MATRIX_7350

VI_ERROR_TMO = -1073807339
LATCH0 = 0x40058
BAR2 = 13


def test_the_iterator_hands_out_each_step_settled_and_held(card_7350):
    # Real time, bounded: five steps of a few milliseconds.
    card_7350.settling_time = 0.001
    delay = 0.004
    seen, times = [], []
    start = time.monotonic()
    for step in card_7350.scan("r1->c1:4; r2->c5 & r3->c6", delay=delay):
        times.append(time.monotonic())
        assert card_7350.is_debounced
        assert step.paths == card_7350.connections
        assert sim.matrix(MATRIX_7350).closed() == sorted((int(a[1:]), int(b[1:])) for a, b in step.paths)
        seen.append(step.index)
    assert seen == [0, 1, 2, 3, 4]
    assert step.paths == [("r2", "c5"), ("r3", "c6")]
    # Each step is held at least the delay after it settled (a bound that a
    # slow or busy machine cannot break).
    assert all(at - start >= index * delay for index, at in enumerate(times))
    assert not card_7350.is_scanning
    assert card_7350.scan_status.steps == 5


def test_leaving_the_loop_aborts_the_scan_and_frees_the_card(card_7350):
    with card_7350.scan("r1->c1:8") as steps:
        for step in steps:
            if step.index == 2:
                break
        assert card_7350.is_scanning
        with pytest.raises(xelpxi.XelError, match="busy scanning"):
            card_7350.connect("r8", "c8")
    assert not card_7350.is_scanning
    assert card_7350.scan_status.aborted
    assert card_7350.connections == [("r1", "c3")]
    card_7350.connect("r8", "c8")


def test_software_triggers_and_the_advanced_callback(card_7350):
    with ManualClock():
        card_7350.configure_scan_list("r1->c1:3", mode="break_after_make")
        card_7350.configure_scan_trigger("software")
        seen = []
        card_7350.on_scan_advanced(lambda step: seen.append((step.index, step.paths)))
        card_7350.initiate_scan()
        for _ in range(2):
            card_7350.send_software_trigger()
        card_7350.wait_for_scan_complete(timeout=60)
    assert seen == [(0, [("r1", "c1")]), (1, [("r1", "c2")]), (2, [("r1", "c3")])]
    with pytest.raises(xelpxi.XelError, match="no scan is running"):
        card_7350.send_software_trigger()


def test_an_external_trigger_and_a_failing_card_raise_scan_error(card_7350):
    with ManualClock():
        asked = []
        card_7350.configure_scan_trigger(lambda timeout: asked.append(timeout) or len(asked) < 2, timeout=0.5)
        card_7350.configure_scan_list("r1->c1:3")
        card_7350.initiate_scan()
        with pytest.raises(xelpxi.ScanError) as failed:
            card_7350.wait_for_scan_complete(timeout=60)
        assert (failed.value.code, failed.value.step) == (-11, 2)
        assert asked == [0.5, 0.5]

        card_7350.disconnect_all()
        card_7350.configure_scan_trigger("immediate")
        sim.fault_status(MATRIX_7350, sim.Op.OUT32, VI_ERROR_TMO, space=BAR2, offset=LATCH0, skip=0, times=1)
        with pytest.raises(xelpxi.ScanError) as failed:
            for _ in card_7350.scan("r2->c1:3"):
                pass
    error = failed.value
    assert (error.code, error.visa_name, error.step, error.step_text) == (VI_ERROR_TMO, "VI_ERROR_TMO", 0, "r2->c1")
    assert "closing transfer of step 0" in error.relays
    assert card_7350.connections == []


def test_bad_arguments_are_refused_before_the_card_is_touched(card_7350):
    with pytest.raises(ValueError):
        card_7350.scan("r1->c1", mode="sideways")
    with pytest.raises(ValueError):
        card_7350.scan("r1->c1", trigger="later")
    with pytest.raises(ValueError):
        card_7350.scan("r1->c1", delay=-1)
    with pytest.raises(xelpxi.PathError, match='step 1 "r1->c99"'):
        card_7350.scan("r1->c1; r1->c99")
    assert sim.matrix(MATRIX_7350).closed() == []
