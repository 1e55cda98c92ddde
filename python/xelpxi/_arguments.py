"""Arguments the binding refuses raise XelError too.

The extension's conversions raise plain TypeError and ValueError (a wrong
type, a negative or infinite time).  Python code expects those types, and
this package promises that every error it raises is an XelError: the
public callables are wrapped so that such an error is raised as
XelTypeError or XelValueError, which are both.  A channel name, route list
or resource given as bytes is refused (the binding would take it as text).
"""

from __future__ import annotations

import functools
from typing import Any, Callable

from ._errors import XelError, XelTypeError, XelValueError

# Arguments that may be bytes: a file path.
_PATH_ARGUMENTS = {"update_firmware"}


def _refuse_bytes(name: str, args: tuple, kwargs: dict) -> None:
    if name in _PATH_ARGUMENTS:
        return
    for value in (*args, *kwargs.values()):
        if isinstance(value, (bytes, bytearray, memoryview)):
            raise XelTypeError(f"{name}(): names are str, not {type(value).__name__} ({value!r})")


def wrap(function: Callable, name: str, method: bool = False) -> Callable:
    """function, with the binding's own TypeError and ValueError raised as XelError."""

    @functools.wraps(function)
    def call(*args: Any, **kwargs: Any) -> Any:
        _refuse_bytes(name, args[1:] if method else args, kwargs)
        try:
            return function(*args, **kwargs)
        except (TypeError, ValueError) as error:
            # Only the binding's own: an error raised in Python code the call
            # ran (an update's progress callback) has frames of its own.
            if isinstance(error, XelError) or error.__traceback__.tb_next is not None:
                raise
            kind = XelTypeError if isinstance(error, TypeError) else XelValueError
            raise kind(str(error)) from None

    return call


def wrap_class(cls: type) -> None:
    """Wraps the methods, property setters and constructor of a bound class."""
    for attribute, value in list(vars(cls).items()):
        if attribute.startswith("__") and attribute != "__init__":
            continue
        if isinstance(value, property):
            if value.fset is not None:
                setattr(cls, attribute,
                        property(value.fget, wrap(value.fset, attribute, method=True), value.fdel, value.__doc__))
        elif callable(value) and not isinstance(value, type):
            setattr(cls, attribute, wrap(value, cls.__name__ if attribute == "__init__" else attribute, method=True))
