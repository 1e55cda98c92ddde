"""Paths through Python, checked against what the simulated card holds."""

import pytest

import xelpxi
from xelpxi import sim
from xelpxi import PathCapability as P

from conftest import MATRIX_7340, MATRIX_7350, MATRIX_7351, MATRIX_7370K, NO_SWITCHING_7360, SWITCH_7361


@pytest.mark.parametrize("resource, kept, dropped", [
    (MATRIX_7350, ("r1", "c2"), ("r1", "c1")),      # one row, one segment and bus
    (MATRIX_7370K, ("r2", "c3"), ("r2", "c1")),     # one row relay of the column half
    (MATRIX_7351, ("r1", "c3"), ("r2", "c3")),      # one column bus
    (MATRIX_7340, ("r5", "c7"), ("r5", "c1")),      # one isolation relay of the module
])
def test_a_path_sharing_relays_stays_whole_when_its_neighbour_goes(resource, kept, dropped):
    with xelpxi.Card(resource) as card:
        card.connect(*dropped)
        card.connect(*kept)
        assert sorted(sim.matrix(resource).closed()) == sorted([_cell(dropped), _cell(kept)])
        card.disconnect(*dropped)
        view = sim.matrix(resource)
        assert view.closed() == [_cell(kept)]
        assert view.broken() == []
        assert card.connections == [kept]


def _cell(path):
    row, column = path
    return int(row[1:]), int(column[1:])


def test_switch_card_joins_channels_to_com():
    with xelpxi.Card(SWITCH_7361) as card:
        assert card.channels[-1] == "com"
        card.connect("CH3", "com")          # names are case-insensitive
        card.connect("com", "ch48")
        assert sim.matrix(SWITCH_7361).closed() == [(1, 3), (1, 48)]
        assert card.connections == [("ch3", "com"), ("com", "ch48")]


def test_a_source_conflict_refuses_the_path_and_changes_nothing(card_7350):
    card_7350.set_source_channel("r1")
    card_7350.set_source_channel("r2")
    card_7350.set_source_channel("c9")
    card_7350.connect("r1", "c3")
    before = sim.matrix(MATRIX_7350)
    # Directly: two sources.  Through an existing path: r2 would meet r1 on c3.
    for a, b in [("r1", "c9"), ("r2", "c3")]:
        assert card_7350.can_connect(a, b) == P.SOURCE_CONFLICT
        with pytest.raises(xelpxi.PathError) as refused:
            card_7350.connect(a, b)
        assert refused.value.capability == P.SOURCE_CONFLICT
        assert refused.value.route == f"{a}->{b}"
        assert "source" in refused.value.message
    assert sim.matrix(MATRIX_7350) == before
    assert card_7350.connections == [("r1", "c3")]


def test_can_connect_answers_every_capability(card_7350):
    card_7350.connect("r1", "c1")
    card_7350.set_configuration_channel("c26")
    assert card_7350.can_connect("r1", "c1") == P.PATH_EXISTS
    assert card_7350.can_connect("c1", "r1") == P.PATH_EXISTS
    assert card_7350.can_connect("r2", "c2") == P.PATH_AVAILABLE
    assert card_7350.can_connect("r2", "c27") == P.PATH_UNSUPPORTED     # the card has 26 columns
    assert card_7350.can_connect("c2", "c3") == P.PATH_UNSUPPORTED      # no configuration row
    assert card_7350.can_connect("r2", "c26") == P.CHANNEL_NOT_AVAILABLE
    card_7350.connect("r2", "r3")                                       # through c26
    assert card_7350.can_connect("r4", "r5") == P.RESOURCE_IN_USE


def test_a_row_to_row_path_goes_through_a_configuration_column(card_7350):
    card_7350.set_configuration_channel("c10")
    assert card_7350.is_configuration_channel("C10")
    card_7350.connect("r1", "r2")
    assert card_7350.path("r1", "r2") == ["r1", "c10", "r2"]
    assert card_7350.connections == [("r1", "r2")]
    assert sim.matrix(MATRIX_7350).closed() == [(1, 10), (2, 10)]
    card_7350.disconnect("r2", "r1")
    assert sim.matrix(MATRIX_7350).closed() == []


def test_a_route_list_is_applied_whole_or_not_at_all(card_7350):
    with pytest.raises(xelpxi.PathError) as refused:
        card_7350.connect_multiple("r1->c1; r2->c99; r3->c3")
    assert refused.value.route == "r2->c99"
    assert refused.value.capability == P.PATH_UNSUPPORTED
    assert sim.matrix(MATRIX_7350).closed() == []
    card_7350.connect_multiple("r1->c1; r2->c2; r3->c3")
    assert sim.matrix(MATRIX_7350).closed() == [(1, 1), (2, 2), (3, 3)]
    card_7350.disconnect_multiple("r2->c2")
    card_7350.reroute("r1->c1", "r1->c5")
    assert card_7350.connections == [("r3", "c3"), ("r1", "c5")]
    assert sim.matrix(MATRIX_7350).closed() == [(1, 5), (3, 3)]
    card_7350.disconnect_all()
    assert card_7350.connections == []
    assert sim.matrix(MATRIX_7350).closed() == []


def test_route_lists_parse_into_pairs():
    assert xelpxi.parse_routes(" r1->c2 ;r3 -> c4;") == [("r1", "c2"), ("r3", "c4")]
    with pytest.raises(xelpxi.XelError, match="r1->"):
        xelpxi.parse_routes("r1->; c2->c3")


def test_a_card_without_switching_has_no_channels():
    with xelpxi.Card(NO_SWITCHING_7360) as card:
        assert card.channels == []
        with pytest.raises(xelpxi.XelError) as refused:
            card.connect("r1", "c1")
        assert refused.value.code == -9
    assert xelpxi.channel_names(card.type) == []
    assert xelpxi.channel_names(1)[:2] == ["r1", "r2"]
