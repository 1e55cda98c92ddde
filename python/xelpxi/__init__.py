"""The XelPxi relay cards from Python.

Cards are opened by their VISA resource name and switched by channel names;
the paths, their relays and the checks are the C++ signal layer's, which
this package binds.

    import xelpxi

    print(xelpxi.find_cards())             # [CardInfo(resource='PXI1::1::INSTR', model='7350', ...), ...]
    with xelpxi.Card("PXI1::1::INSTR") as card:
        card.set_source_channel("r1")
        card.connect("r1", "c7")
        if card.can_connect("r2", "c8") == xelpxi.PathCapability.PATH_AVAILABLE:
            card.connect("r2", "c8")
        card.wait_for_debounce(timeout=0.1)
        print(card.connections)            # [('r1', 'c7'), ('r2', 'c8')]

Errors are XelError (.code, .message, .library_message, .visa_name); a
refused path is a PathError (.capability, .route); an argument of a wrong
type or out of range an XelTypeError or XelValueError, which are TypeError
and ValueError too.  xelpxi.sim sets up and
reads the simulated chassis.  The VISA library is chosen when the package is
imported: XELPXI_VISA=sim, =system or =/path/libvisa.so, else the system's
libvisa.so and, when there is none, the simulated chassis that came with the
package (xelpxi.visa_library() says which).
"""

from __future__ import annotations

from ._errors import LibraryError, PathError, SimulatorError, XelError, XelTypeError, XelValueError
from . import _arguments, _loader

_loader.load_libraries()
try:
    from ._core import (CAPABILITIES, Card, CardInfo, CardType, Identity, ModuleIdentity, PathCapability,
                        RelayTestResult, SelfTestResult, UpdateProgress, card_type, card_type_of_model, card_types,
                        channel_names, find_cards, good_module_relay_words, judge_relay_test, library_version,
                        parse_routes, System, SystemAnswer, SystemCard, SystemHop, SystemNet, SystemProblem,
                        SystemRoute, check_system_file)
    from ._core import ScanStatus, ScanStep, ScanSteps
    from ._core import (RelayReset, WearMap, flush_relay_counts, relay_life_directory, set_relay_life_directory,
                        wear_map)
except ImportError as error:
    raise LibraryError(f"the package's extension could not be loaded: {error}") from None
from ._errors import ScanError

# Every error an XelError: the binding's own TypeError and ValueError too.
_arguments.wrap_class(Card)
_arguments.wrap_class(SystemCard)
channel_names = _arguments.wrap(channel_names, "channel_names")
parse_routes = _arguments.wrap(parse_routes, "parse_routes")
judge_relay_test = _arguments.wrap(judge_relay_test, "judge_relay_test")

for _public in (Card, CardInfo, CardType, Identity, ModuleIdentity, PathCapability, RelayTestResult, SelfTestResult,
                UpdateProgress, ScanStatus, ScanStep, ScanSteps, System, SystemAnswer, SystemCard, SystemHop,
                SystemNet, SystemProblem, SystemRoute):
    _public.__module__ = __name__  # shown as xelpxi.Card, xelpxi.XelError
del _public


def visa_library() -> str:
    """The file of the VISA library in use ("/.../xelpxi/_lib/sim/libvisa.so")."""
    return _loader.load_visa()[1]


def is_simulated() -> bool:
    """True when the VISA library in use is the simulated chassis."""
    return hasattr(_loader.load_visa()[0], "xelsim_reset")


__version__ = library_version()

__all__ = [
    "CAPABILITIES", "Card", "CardInfo", "CardType", "Identity", "LibraryError", "ModuleIdentity", "PathCapability",
    "PathError", "RelayTestResult", "SelfTestResult", "SimulatorError", "UpdateProgress", "XelError", "XelTypeError",
    "XelValueError", "card_type", "card_type_of_model", "card_types", "channel_names", "find_cards",
    "good_module_relay_words", "is_simulated", "judge_relay_test", "library_version", "parse_routes", "visa_library",
    "System", "SystemAnswer", "SystemCard", "SystemHop", "SystemNet", "SystemProblem", "SystemRoute",
    "check_system_file",
]
__all__ += ["ScanError", "ScanStatus", "ScanStep", "ScanSteps"]
__all__ += ["RelayReset", "WearMap", "flush_relay_counts", "relay_life_directory", "set_relay_life_directory",
            "wear_map"]


def connect(address: str, token: "str | None" = None, tls: object = None, timeout: float = 10.0):
    """The cards and systems of another machine's `xelpxi serve` at address
    ("host:port"): an object with find_cards(), Card(resource), System(file)
    and close(), also a context manager (xelpxi.remote, docs/remote.md)."""
    from . import remote  # gRPC is loaded only by programs that use it
    return remote.connect(address, token, tls, timeout)
__all__ += ["connect"]
