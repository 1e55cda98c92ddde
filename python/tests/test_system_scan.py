"""Scans through a switch system from Python: a list naming the system's
endpoints on one of its cards, names on other cards refused, and the
iterator outliving its system."""

from pathlib import Path

import pytest

import xelpxi
from xelpxi import sim
from xelpxi.testing import ManualClock

ROOT = Path(__file__).resolve().parents[2]
MATRIX_A = "PXI1::9::INSTR"


@pytest.fixture
def rack():
    sim.load_chassis(ROOT / "examples" / "chassis" / "wide-matrix.json")
    with xelpxi.System(str(ROOT / "examples" / "systems" / "wide-matrix.yaml"), state_file="-") as system, \
            ManualClock():
        yield system


def test_a_scan_list_names_endpoints_alias_channels_and_the_cards_own(rack):
    steps = [(s.index, s.paths) for s in rack.scan("matrixA", "DMM_HI->PIN1:2; dmm_hi->matrixA/c7 & r2->c8")]
    assert steps == [(0, [("r1", "c1")]), (1, [("r1", "c2")]), (2, [("r1", "c7"), ("r2", "c8")])]
    assert sim.matrix(MATRIX_A).closed() == [(1, 7), (2, 8)]


@pytest.mark.parametrize("alias, scan_list, message", [
    ("matrixA", "DMM_HI->PIN140", "PIN140 .* is on card matrixB, not on matrixA"),
    ("matrixA", "DMM_HI->pins/c1", "is on card pins, not on matrixA"),
    ("matrixA", "DMM_HI->PIN9", 'step 0 "DMM_HI->PIN9"'),  # neither an endpoint nor a channel
    ("nowhere", "DMM_HI->PIN1", 'no card "nowhere"'),
])
def test_names_off_the_card_are_refused_before_a_relay_moves(rack, alias, scan_list, message):
    with pytest.raises(xelpxi.XelError, match=message):
        rack.scan(alias, scan_list)
    assert sim.matrix(MATRIX_A).closed() == []


def test_leaving_the_loop_aborts_and_a_closed_system_ends_the_iterator(rack):
    with rack.scan("matrixA", "DMM_HI->PIN1; DMM_HI->PIN2; DMM_HI->PIN7") as steps:
        assert next(steps).index == 0
    # Aborted: the card is free for the next scan, which breaks the first's path.
    assert [s.paths for s in rack.scan("matrixA", "DMM_HI->PIN2")] == [[("r1", "c2")]]

    steps = rack.scan("matrixA", "DMM_LO->PIN1:2")
    assert next(steps).paths == [("r2", "c1")]
    rack.close()
    with pytest.raises(xelpxi.XelError, match="closed"):
        next(steps)
    del steps  # nothing left to abort: the system's cards are gone
