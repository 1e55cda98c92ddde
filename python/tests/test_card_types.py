"""The card catalogue as Python sees it: the C++ catalogue's rows, agreeing
with the cards the chassis holds and with their channels."""

import pytest

import xelpxi


def test_every_card_of_the_default_chassis_is_its_types_row():
    typed = [c for c in xelpxi.find_cards() if c.type != 0]
    assert sorted({c.type for c in typed}) == [t.type for t in xelpxi.card_types()]
    for card in typed:
        t = xelpxi.card_type_of_model(card.model_code)
        assert (t.type, t.model) == (card.type, card.model)
        assert xelpxi.card_type(card.type) is not None


def test_a_row_names_its_relays_and_capabilities():
    t = xelpxi.card_type(9)
    assert (t.model, t.layout, t.rows, t.columns, t.modules, t.module_columns) == ("7340", "matrix", 32, 132, 12, 11)
    assert t.has("relay_test") and "temperature" in t.capabilities
    assert set(xelpxi.CAPABILITIES) >= t.capabilities
    switch = xelpxi.card_type_of_model(0x031B)
    assert (switch.layout, switch.prefix, switch.columns) == ("channels", "ch", 48)
    assert switch.channel_names() == xelpxi.channel_names(switch.type)
    assert not switch.has("relay_test")
    assert repr(switch).startswith("CardType(type=3, model='7361'")


def test_unknown_numbers_and_names():
    assert xelpxi.card_type(0) is None
    assert xelpxi.card_type(len(xelpxi.card_types()) + 1) is None
    assert xelpxi.card_type_of_model(0x0711) is None  # a family device without a type
    with pytest.raises(ValueError, match="no capability 'teleport'"):
        xelpxi.card_type(1).has("teleport")
