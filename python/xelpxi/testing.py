"""Test support: the signal layer's clock, moved by hand.

The layer measures the debounce (Card.is_debounced, Card.wait_for_debounce)
on its own clock.  A ManualClock replaces it while it is open, so a test
never waits in real time:

    from xelpxi.testing import ManualClock

    def test_the_relays_settle():
        with xelpxi.Card("PXI1::1::INSTR") as card, ManualClock() as clock:
            card.connect("r1", "c1")
            assert not card.is_debounced
            clock.advance(card.settling_time)
            assert card.is_debounced

The library's own long waits (a firmware update) are on the simulated
chassis' clock instead: xelpxi.sim.set_time_scale.
"""

from . import _arguments
from ._core import ManualClock

_arguments.wrap_class(ManualClock)  # its refusals are XelValueError, a ValueError too
ManualClock.__module__ = __name__

__all__ = ["ManualClock"]
