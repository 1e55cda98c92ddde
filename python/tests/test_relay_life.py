"""Relay life from Python: the names the programs use, equal to the
simulator's wear, resets with their reason."""

import pytest

import xelpxi
from xelpxi import sim

from conftest import MATRIX_7351


@pytest.fixture(autouse=True)
def store(tmp_path):
    xelpxi.set_relay_life_directory(str(tmp_path))
    yield tmp_path
    xelpxi.set_relay_life_directory("")


def test_counts_equal_the_simulated_wear_and_a_reset_keeps_its_reason(store):
    with xelpxi.Card(MATRIX_7351) as card:
        for _ in range(3):
            card.connect("r1", "c1")
            card.connect("r2", "c4")
            card.disconnect_all()
        counts = card.relay_counts()
        assert isinstance(counts, dict) and counts
        relays = [(w, b) for w in range(7) for b in range(32)]  # the 7351's 7 driver words
        wear = {f"{w}.{b}": sim.relay_wear(MATRIX_7351, w, b) for w, b in relays if sim.relay_wear(MATRIX_7351, w, b)}
        assert counts == wear
        cells = xelpxi.wear_map(card.type, counts)
        assert [tuple(cells.counts[r * cells.columns:(r + 1) * cells.columns]) for r in range(cells.rows)] == \
            list(sim.matrix_wear(MATRIX_7351))
        assert cells.relays[0] == "0.0"  # r1 c1
        relay = next(iter(counts))
        assert card.relay_count(relay) == counts[relay]
        with pytest.raises(xelpxi.XelError, match="no relay"):
            card.relay_count("r1c1")
        card.reset_relay_count(relay, "relay replaced")
        assert card.relay_count(relay) == 0
        [reset] = card.relay_resets()
        assert (reset.relay, reset.operations_before, reset.reason) == (relay, counts[relay], "relay replaced")
        assert card.rated_relay_operations() == 100_000_000
    assert xelpxi.flush_relay_counts()
    assert (store / "relay-life.sqlite").exists()
