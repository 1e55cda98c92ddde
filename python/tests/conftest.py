"""Tests of the package on the simulated chassis (the build tree's package:
PYTHONPATH=<build>/python, as ctest runs them)."""

import os

# The default private chassis, whatever the caller's environment names.
os.environ.pop("XELSIM_CHASSIS", None)
for variable in ("XELSIM_STATE_FILE", "XELSIM_SHARED", "XELSIM_JOURNAL"):
    os.environ.pop(variable, None)

import pytest  # noqa: E402

import xelpxi  # noqa: E402  (an import error fails the run: the package must be there)
from xelpxi import sim  # noqa: E402

if not xelpxi.is_simulated():
    pytest.exit(f"the tests need the simulated chassis, but the VISA in use is {xelpxi.visa_library()}", 2)

# The default chassis: one card of each type at PXI1::<type>::INSTR.
MATRIX_7350 = "PXI1::1::INSTR"
NO_SWITCHING_7360 = "PXI1::2::INSTR"
SWITCH_7361 = "PXI1::3::INSTR"
MATRIX_7370K = "PXI1::4::INSTR"
MATRIX_7340 = "PXI1::9::INSTR"
MATRIX_7351 = "PXI1::12::INSTR"


@pytest.fixture(autouse=True)
def chassis():
    """A fresh default chassis for every test, and no fault left behind."""
    sim.reset()
    yield
    sim.fault_clear()


@pytest.fixture
def card_7350():
    with xelpxi.Card(MATRIX_7350) as card:
        yield card
