"""Finds and loads the libraries the package needs, before its extension.

The extension needs libxelpxi++.so.1 and libXelPxi.so.1, which come with
the package (folder _lib), and a VISA library (soname libvisa.so), chosen
here:

1. XELPXI_VISA set: "sim" is the simulated chassis that came with the
   package, "system" the dynamic linker's libvisa.so, anything else the
   path of a libvisa.so.  Only that one is tried.
2. Otherwise the dynamic linker's libvisa.so (a vendor's VISA, or one on
   LD_LIBRARY_PATH), and when there is none the simulated chassis that came
   with the package.

The chosen VISA is loaded first, so that the libraries' need of libvisa.so
is met by it.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import List, Optional, Tuple

from ._errors import LibraryError

LIB_DIR = Path(__file__).resolve().parent / "_lib"
SIMULATOR = LIB_DIR / "sim" / "libvisa.so"
SYSTEM_VISA = "libvisa.so"
LIBRARIES = ("libXelPxi.so.1", "libxelpxi++.so.1")

_visa: Optional[ctypes.CDLL] = None
_visa_path: str = ""


def _candidates() -> List[Tuple[str, str]]:
    """(what, file) pairs to try, in order."""
    chosen = os.environ.get("XELPXI_VISA", "").strip()
    bundled = ("the simulated chassis of the package", str(SIMULATOR))
    system = ("the system's VISA", SYSTEM_VISA)
    if chosen == "sim":
        return [bundled]
    if chosen == "system":
        return [system]
    if chosen:
        return [("XELPXI_VISA", chosen)]
    return [system, bundled] if SIMULATOR.exists() else [system]


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _file_of(library: ctypes.CDLL, symbol: str) -> str:
    """The file a loaded library came from (dladdr of one of its symbols)."""
    try:
        address = ctypes.cast(getattr(library, symbol), ctypes.c_void_p)
        info = _DlInfo()
        if ctypes.CDLL(None).dladdr(address, ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(info.dli_fname.decode())
    except (AttributeError, OSError):
        pass
    return str(library._name)


def load_visa() -> Tuple[ctypes.CDLL, str]:
    """Loads the VISA library once; raises LibraryError naming what was tried."""
    global _visa, _visa_path
    if _visa is not None:
        return _visa, _visa_path
    tried = []
    for what, name in _candidates():
        if "/" in name and not os.path.exists(name):
            tried.append(f"{what}: {name} (no such file)")
            continue
        try:
            library = ctypes.CDLL(name, mode=ctypes.RTLD_GLOBAL)
        except OSError as error:
            tried.append(f"{what}: {name} ({error})")
            continue
        if not hasattr(library, "viOpenDefaultRM"):
            tried.append(f"{what}: {name} (no VISA: it lacks viOpenDefaultRM)")
            continue
        _visa, _visa_path = library, _file_of(library, "viOpenDefaultRM")
        return _visa, _visa_path
    raise LibraryError("no VISA library found; looked for " + "; ".join(tried) +
                       ". Install a VISA, or set XELPXI_VISA to the path of a libvisa.so or to 'sim'.")


def load_libraries() -> None:
    """Loads the VISA and the package's own libraries, in the order they need each other.

    The C library binds the first libvisa.so of the process: when another
    one was loaded before (by pyvisa, say), it is not the chosen one and
    LibraryError says so.
    """
    _, chosen = load_visa()
    loaded = [_load_own(name) for name in LIBRARIES]
    bound = _file_of(loaded[0], "viOpenDefaultRM")
    if os.path.realpath(bound) != os.path.realpath(chosen):
        raise LibraryError(f"this process already holds another VISA library ({bound}), which the package's "
                           f"library uses instead of {chosen}; set XELPXI_VISA={bound} (or load {chosen} in both)")


def _load_own(name: str) -> ctypes.CDLL:
    path = LIB_DIR / name
    try:
        return ctypes.CDLL(str(path), mode=ctypes.RTLD_GLOBAL)
    except OSError as error:
        raise LibraryError(f"the package's library {path} could not be loaded: {error}") from None
