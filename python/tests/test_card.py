"""A card's life, errors, identity, debounce and threads."""

import contextlib
import threading

import pytest

import xelpxi
from xelpxi import sim
from xelpxi.testing import ManualClock

from conftest import MATRIX_7340, MATRIX_7350, MATRIX_7351

VI_ERROR_TMO = -1073807339


def test_find_cards_lists_the_chassis():
    cards = xelpxi.find_cards()
    assert [c.resource for c in cards][:2] == ["PXI1::1::INSTR", "PXI1::2::INSTR"]
    assert (cards[0].model, cards[0].type) == ("7350", 1)
    assert "PXI1::9::INSTR" in repr(cards)


@pytest.mark.parametrize("leave", ["normally", "by an exception"])
def test_the_context_manager_opens_the_relays_and_closes_the_card(leave):
    # The 7340's own close leaves its relays as they are: the card's paths are opened first.
    with pytest.raises(ZeroDivisionError) if leave != "normally" else contextlib.nullcontext():
        with xelpxi.Card(MATRIX_7340) as card:
            card.connect("r1", "c1")
            assert sim.matrix(MATRIX_7340).closed() == [(1, 1)]
            if leave != "normally":
                1 / 0
    assert sim.matrix(MATRIX_7340).closed() == []
    assert card.closed and repr(card) == "<xelpxi.Card PXI1::9::INSTR 7340 (closed)>"
    with pytest.raises(xelpxi.XelError):
        card.connect("r1", "c1")
    card.close()                                # again: nothing
    with xelpxi.Card(MATRIX_7340) as again:     # the resource is free again
        assert again.connections == []


def test_a_released_card_leaves_its_paths_connected():
    card = xelpxi.Card(MATRIX_7340)
    card.connect("r2", "c3")
    assert card.release() > 0
    assert card.closed and repr(card) == "<xelpxi.Card PXI1::9::INSTR 7340 (closed)>"
    assert sim.matrix(MATRIX_7340).closed() == [(2, 3)]


def test_errors_carry_code_messages_and_visa_name(card_7350):
    with pytest.raises(xelpxi.XelError) as missing:
        xelpxi.Card("PXI7::7::INSTR")
    assert missing.value.code < 0
    assert "PXI7::7::INSTR" in missing.value.message
    assert missing.value.library_message in missing.value.message
    assert str(missing.value) == missing.value.message
    # What is wrong and what the chassis has, beside the library's status.
    assert "not a card of the chassis; its cards are PXI1::1::INSTR (7350), " in missing.value.message

    sim.fault_status(None, sim.Op.FIND_RSRC, VI_ERROR_TMO)
    with pytest.raises(xelpxi.XelError) as failed:
        xelpxi.find_cards()
    assert (failed.value.code, failed.value.visa_name) == (VI_ERROR_TMO, "VI_ERROR_TMO")
    assert "VI_ERROR_TMO" in failed.value.message

    # A card that fails during a change keeps its paths as they were.
    card_7350.connect("r1", "c1")
    sim.fault_busy(MATRIX_7350, sim.Busy.SPI)
    with pytest.raises(xelpxi.XelError) as late:
        card_7350.connect("r2", "c2")
    assert late.value.code == -11 and late.value.library_message == "Time Out."
    sim.fault_clear()
    assert card_7350.connections == [("r1", "c1")]

    # A path the layer refuses is a PathError, code 0, and still an XelError.
    with pytest.raises(xelpxi.XelError) as refused:
        card_7350.disconnect("r3", "c3")
    assert isinstance(refused.value, xelpxi.PathError)
    assert refused.value.code == 0 and refused.value.visa_name == ""


def test_identity_and_self_tests_as_values():
    with xelpxi.Card(MATRIX_7340) as card:
        assert (card.model, card.rows, card.columns) == ("7340", 32, 132)
        assert isinstance(card.fpga_version, str)
        assert isinstance(card.temperature, float)
        assert card.serial_number is None                 # a fresh card is unset
        identity = card.identity
        assert [m.slot for m in identity.modules] == list(range(1, 13))
        result = card.self_test()
        assert result.passed and result.message
        relay = card.relay_self_test(1)
        assert relay.passed and relay.words == xelpxi.good_module_relay_words()
        sim.fault_stuck_relay(MATRIX_7340, 0, 0, 7, 1)
        stuck = card.relay_self_test(1)
        assert not stuck and stuck.differing_words
    with xelpxi.Card(MATRIX_7350) as card:
        assert card.fpga_version is None and card.temperature is None
    with xelpxi.Card(MATRIX_7351) as card:
        sim.fault_chain_bit(MATRIX_7351, 0, 3, 0)
        assert not card.self_test().passed


def test_debounce_follows_the_settling_time(card_7350):
    assert card_7350.settling_time == pytest.approx(0.005)
    card_7350.settling_time = 60.0
    card_7350.connect("r1", "c1")
    assert not card_7350.is_debounced
    with pytest.raises(xelpxi.XelError) as late:
        card_7350.wait_for_debounce(timeout=0)
    assert late.value.code == -11
    card_7350.settling_time = 0
    assert card_7350.is_debounced
    card_7350.settling_time = 86400                      # the bound, one day, is taken
    assert card_7350.settling_time == 86400


@pytest.mark.parametrize("seconds", [-1, float("nan"), float("inf"), 86400.001, 9e12, 1e300])
def test_a_settling_time_outside_a_day_is_refused_and_changes_nothing(card_7350, seconds):
    with pytest.raises(xelpxi.XelValueError) as refused:
        card_7350.settling_time = seconds
    assert isinstance(refused.value, ValueError)
    assert "the settling time in seconds must be 0 to 86400.0, not " in str(refused.value)
    assert card_7350.settling_time == pytest.approx(0.005)


def test_wrong_types_and_bytes_names_are_xel_errors_that_python_expects(card_7350):
    """Every error is an XelError, and a TypeError or ValueError where Python code expects one."""
    calls = [
        (lambda: card_7350.connect(b"r1", "c1"), TypeError),
        (lambda: card_7350.can_connect("r1", bytearray(b"c1")), TypeError),
        (lambda: card_7350.connect_multiple(b"r1->c1"), TypeError),
        (lambda: xelpxi.Card(b"PXI1::1::INSTR"), TypeError),
        (lambda: card_7350.connect(1, "c1"), TypeError),
        (lambda: setattr(card_7350, "settling_time", "soon"), TypeError),
        (lambda: xelpxi.parse_routes(None), TypeError),
        (lambda: card_7350.wait_for_debounce(timeout=-1), ValueError),
        (lambda: card_7350.wait_for_debounce(timeout=float("nan")), ValueError),
    ]
    for call, kind in calls:
        with pytest.raises(xelpxi.XelError) as error:
            call()
        assert isinstance(error.value, kind), error.value
    assert card_7350.connections == []
    # A timeout beyond any clock waits for the settling, no overflow.
    card_7350.connect("r1", "c1")
    card_7350.wait_for_debounce(timeout=1e300)
    assert card_7350.is_debounced


def test_an_empty_route_list_is_refused(card_7350):
    for routes in ("", "  "):
        with pytest.raises(xelpxi.PathError) as refused:
            card_7350.connect_multiple(routes)
        assert "the route list names no route" in str(refused.value)


def test_debounce_on_the_manual_clock(card_7350):
    with ManualClock() as clock:
        card_7350.connect("r1", "c1")
        assert not card_7350.is_debounced
        clock.advance(card_7350.settling_time / 2)
        assert not card_7350.is_debounced
        card_7350.wait_for_debounce(timeout=1.0)         # waits on the clock: returns at once
        assert card_7350.is_debounced
        assert clock.sleeps and sum(clock.sleeps) == pytest.approx(card_7350.settling_time / 2)
    with pytest.raises(ValueError):
        clock.advance(1)


def test_a_wait_on_the_card_lets_other_threads_run(card_7350):
    """The GIL is released while the layer works: a Python thread runs meanwhile."""
    # The wait cannot end early, however late its thread starts: it times
    # out after a second of its own.  A held GIL would give the loop no turn.
    card_7350.settling_time = 3600
    card_7350.connect("r1", "c1")
    failed = []

    def wait():
        try:
            card_7350.wait_for_debounce(1.0)
        except xelpxi.XelError as error:
            failed.append(error.code)

    waiter = threading.Thread(target=wait)
    turns = 0
    waiter.start()
    while waiter.is_alive():
        turns += 1
    waiter.join()
    assert failed == [-11]
    assert turns > 10


def test_one_card_serves_several_threads(card_7350):
    errors = []

    def switch(row):
        try:
            for column in range(1, 9):
                card_7350.connect(f"r{row}", f"c{column}")
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=switch, args=(row,)) for row in (1, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(sim.matrix(MATRIX_7350).closed()) == 16
