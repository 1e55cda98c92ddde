"""The package's enums are Python enums (enum.IntEnum), with the C++ layer's names and values, and
every value the extension gives is the enum's own member."""

import enum
import pickle

import pytest

import xelpxi
from xelpxi import PathCapability as P

from conftest import MATRIX_7350


@pytest.mark.parametrize("cls, members", [
    (P, [("PATH_AVAILABLE", 0), ("PATH_EXISTS", 1), ("PATH_UNSUPPORTED", 2), ("RESOURCE_IN_USE", 3),
         ("SOURCE_CONFLICT", 4), ("CHANNEL_NOT_AVAILABLE", 5)]),
    (xelpxi.UpdateProgress.Phase, [("ERASING", 0), ("PROGRAMMING", 1), ("FINISHED", 2)]),
])
def test_an_enum_is_an_int_enum_with_its_names_and_values(cls, members):
    assert issubclass(cls, enum.IntEnum)
    assert [(m.name, m.value) for m in cls] == members
    for name, value in members:
        member = cls[name]
        assert cls(value) is member and member == value
        assert pickle.loads(pickle.dumps(member)) is member
        assert str(member) == f"{cls.__name__}.{name}" == f"{member}"


def test_what_the_extension_gives_is_the_member_itself():
    with xelpxi.Card(MATRIX_7350) as card:
        assert card.can_connect("r1", "c5") is P.PATH_AVAILABLE
        card.connect("r1", "c5")
        assert card.can_connect("r1", "c5") is P.PATH_EXISTS
        assert card.can_connect("r99", "c1") is P.PATH_UNSUPPORTED
        card.set_source_channel("r1")
        card.set_source_channel("r2")
        with pytest.raises(xelpxi.PathError) as refused:
            card.connect("r2", "c5")
        assert refused.value.capability is P.SOURCE_CONFLICT
    progress = xelpxi.UpdateProgress(512)
    assert progress.phase is xelpxi.UpdateProgress.Phase.ERASING


def test_repr_names_the_package():
    assert repr(P.SOURCE_CONFLICT) == "<PathCapability.SOURCE_CONFLICT: 4>"
    assert P.__module__ == "xelpxi" and xelpxi.UpdateProgress.Phase.__qualname__ == "UpdateProgress.Phase"
