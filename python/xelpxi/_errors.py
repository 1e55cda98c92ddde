"""The exceptions of xelpxi: every error of the package is an XelError."""

from __future__ import annotations

from typing import Any, Optional


class XelError(Exception):
    """An error of a card, of the library or of the package.

    Attributes:
        code: the library's status (negative: -11 is a time-out, a VISA
            status such as -1073807339 comes with its name), or 0 for an
            error the package or its C++ layer found itself.
        message: the whole text, also what str() gives.
        library_message: the library's text of the code ("Time Out."),
            "" for errors of the package.
        visa_name: the standard name of a VISA status ("VI_ERROR_TMO"),
            "" when the code is none.
    """

    def __init__(self, message: str, code: int = 0, library_message: str = "", visa_name: str = "") -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.library_message = library_message
        self.visa_name = visa_name

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.code, self.library_message, self.visa_name))


class PathError(XelError):
    """A path that connect, disconnect or a route list refused.

    Attributes:
        capability: the PathCapability that refused it.
        route: the route, "r1->c2".
    """

    def __init__(self, message: str, code: int = 0, library_message: str = "", visa_name: str = "",
                 capability: Optional[Any] = None, route: str = "") -> None:
        super().__init__(message, code, library_message, visa_name)
        self.capability = capability
        self.route = route

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.code, self.library_message, self.visa_name,
                             self.capability, self.route))


class XelTypeError(XelError, TypeError):
    """An argument of the wrong type (a channel name given as bytes, a time
    given as text); a TypeError too, as Python code expects."""


class XelValueError(XelError, ValueError):
    """An argument of the right type outside its range (a negative or
    infinite time, a settling time over a day); a ValueError too."""


class LibraryError(XelError, ImportError):
    """The package's libraries, or a VISA library, could not be found or loaded.

    Raised by ``import xelpxi``; it is an ImportError too.
    """


class SimulatorError(XelError):
    """A call of xelpxi.sim failed: the VISA in use is not the simulated
    chassis, or the simulator refused the call (no such resource, an
    argument out of range)."""


for _error in (XelError, PathError, XelTypeError, XelValueError, LibraryError, SimulatorError):
    _error.__module__ = "xelpxi"  # shown as xelpxi.XelError, also when the import itself fails
del _error


class ScanError(XelError):
    """A scan that stopped on a failure: the card refused a transfer (code is
    its status), a trigger did not come in time (code -11), or a callback of
    the scan raised (code 0).

    Attributes:
        step: the index of the failing step.
        step_text: the step as the list gives it ("r1->c4").
        relays: where the relays stand ("the relays are as the failing
            closing transfer of step 3 left them ...").
    """

    def __init__(self, message: str, code: int = 0, library_message: str = "", visa_name: str = "",
                 step: int = -1, step_text: str = "", relays: str = "") -> None:
        super().__init__(message, code, library_message, visa_name)
        self.step = step
        self.step_text = step_text
        self.relays = relays

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.code, self.library_message, self.visa_name,
                             self.step, self.step_text, self.relays))


ScanError.__module__ = "xelpxi"
