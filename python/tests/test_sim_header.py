"""The simulator module's enums and limits are xelsim.h's: read from the
header itself, so a value added or changed on one side only fails here."""

import re
from pathlib import Path

import pytest

from xelpxi import sim

HEADER = Path(__file__).resolve().parents[2] / "sim" / "include" / "xelsim.h"
UINT64_MAX = 2**64 - 1


def header_enum(text: str, name: str) -> dict:
    """The members of ``typedef enum <name> { ... }`` with their values (C's
    rule: one more than the previous member when none is given)."""
    body = re.search(r"typedef enum " + name + r"\s*\{(.*?)\}", text, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    members, value = {}, -1
    for item in filter(None, (part.strip() for part in body.split(","))):
        member, _, given = (s.strip() for s in item.partition("="))
        value = int(given, 0) if given else value + 1
        members[member] = value
    return members


def header_define(text: str, name: str) -> int:
    value = re.search(r"#define " + name + r"\s+(\S+)", text).group(1)
    return UINT64_MAX if value == "UINT64_MAX" else int(value.rstrip("uUlL"), 0)


@pytest.mark.parametrize("c_name, prefix, python_enum", [
    ("XelsimProperty", "XELSIM_PROP_", sim.Property),
    ("XelsimBusy", "XELSIM_BUSY_", sim.Busy),
    ("XelsimOp", "XELSIM_OP_", sim.Op),
])
def test_enums_are_the_headers(c_name, prefix, python_enum):
    text = HEADER.read_text()
    assert {prefix + m.name: m.value for m in python_enum} == header_enum(text, c_name)


def test_limits_are_the_headers():
    text = HEADER.read_text()
    assert {"MAX_ROWS": sim.MAX_ROWS, "MAX_COLUMNS": sim.MAX_COLUMNS, "ANY_OFFSET": sim.ANY_OFFSET,
            "ANY_SPACE": sim.ANY_SPACE} == {
        name: header_define(text, "XELSIM_" + name) for name in ("MAX_ROWS", "MAX_COLUMNS", "ANY_OFFSET", "ANY_SPACE")}
