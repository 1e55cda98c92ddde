"""The simulated chassis: set it up, read what its cards hold, inject faults.

This module calls the control interface of the simulated chassis (the
``xelsim_*`` functions of its libvisa.so, described in docs/simulator.md)
in the VISA library the package loaded.  Every function raises
SimulatorError when that library is not the simulator (see
xelpxi.visa_library(); XELPXI_VISA=sim chooses it).

A pytest suite asserting on relays:

    import xelpxi
    from xelpxi import sim

    def test_dmm_reaches_pin_7():
        sim.reset()
        with xelpxi.Card("PXI1::1::INSTR") as card:
            card.connect("r1", "c7")
            assert sim.matrix("PXI1::1::INSTR").closed() == [(1, 7)]

Rows, columns and channels count from 1 as the card's channel names do
(r1, c7, ch3; the 7390's p1 is point 1); cells() counts from 0 as the
simulator's matrix view does.
"""

from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

from . import _loader
from ._errors import SimulatorError

MAX_ROWS = 32
MAX_COLUMNS = 132
ANY_OFFSET = 2**64 - 1
ANY_SPACE = 0xFFFF


class Property(enum.IntEnum):
    """Live card values that set_property changes."""
    FPGA_VERSION = 1
    TEMPERATURE = 2
    INPLACE = 3


class Busy(enum.IntEnum):
    """Busy registers that fault_busy can hold busy."""
    SPI = 1
    XP = 2
    STEP = 3
    ID = 4


class Op(enum.IntEnum):
    """The VISA calls of the trace and of fault_status."""
    OPEN_DEFAULT_RM = 1
    FIND_RSRC = 2
    FIND_NEXT = 3
    OPEN = 4
    CLOSE = 5
    GET_ATTRIBUTE = 6
    SET_ATTRIBUTE = 7
    IN8 = 8
    OUT8 = 9
    IN32 = 10
    OUT32 = 11
    MOVE_IN32 = 12
    MOVE_OUT32 = 13
    OTHER = 14


class _CardSpec(ctypes.Structure):
    _fields_ = [("resourceName", ctypes.c_char_p), ("vendorId", ctypes.c_uint16), ("modelCode", ctypes.c_uint16),
                ("fpgaVersion", ctypes.c_uint32), ("temperature", ctypes.c_uint32), ("inplace", ctypes.c_uint32)]


class _MatrixView(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_int), ("columns", ctypes.c_int),
                ("cells", ctypes.c_uint8 * (MAX_ROWS * MAX_COLUMNS))]


class _WearView(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_int), ("columns", ctypes.c_int),
                ("cells", ctypes.c_uint64 * (MAX_ROWS * MAX_COLUMNS))]


class _TraceEntry(ctypes.Structure):
    _fields_ = [("op", ctypes.c_int), ("session", ctypes.c_uint32), ("space", ctypes.c_uint16),
                ("offset", ctypes.c_uint64), ("value", ctypes.c_uint32), ("count", ctypes.c_uint64),
                ("status", ctypes.c_int32), ("resource", ctypes.c_char * 64)]


_c_str = ctypes.c_char_p
_int = ctypes.c_int
_size = ctypes.c_size_t
_bytes_p = ctypes.POINTER(ctypes.c_uint8)
_words_p = ctypes.POINTER(ctypes.c_uint32)

# name: (result type, argument types)
_SIGNATURES = {
    "xelsim_reset": (None, []),
    "xelsim_load_default": (None, []),
    "xelsim_clear": (None, []),
    "xelsim_add_card": (_int, [ctypes.POINTER(_CardSpec)]),
    "xelsim_load_chassis_file": (_int, [_c_str, ctypes.c_char_p, _int]),
    "xelsim_card_count": (_int, []),
    "xelsim_card_name": (_int, [_int, ctypes.c_char_p, _int]),
    "xelsim_card_spec": (_int, [_c_str, ctypes.POINTER(_CardSpec)]),
    "xelsim_set_property": (_int, [_c_str, _int, ctypes.c_uint32]),
    "xelsim_set_state_file": (_int, [_c_str]),
    "xelsim_trace_enable": (None, [_int]),
    "xelsim_trace_clear": (None, []),
    "xelsim_trace_size": (_size, []),
    "xelsim_trace_dropped": (_size, []),
    "xelsim_trace_entry": (_int, [_size, ctypes.POINTER(_TraceEntry)]),
    "xelsim_trace_block": (_size, [_size, _words_p, _size]),
    "xelsim_relay_words": (_int, [_c_str, _words_p, _int]),
    "xelsim_relay": (_int, [_c_str, _int, _int]),
    "xelsim_matrix_view": (_int, [_c_str, ctypes.POINTER(_MatrixView)]),
    "xelsim_xp_crosspoints": (_int, [_c_str, _bytes_p, _bytes_p]),
    "xelsim_flash_read": (_int, [_c_str, ctypes.c_uint32, _bytes_p, _size]),
    "xelsim_flash_write": (_int, [_c_str, ctypes.c_uint32, _bytes_p, _size]),
    "xelsim_flash_erase_count": (_int, [_c_str]),
    "xelsim_xp_identity": (_int, [_c_str, _int, _words_p]),
    "xelsim_set_xp_identity": (_int, [_c_str, _int, ctypes.c_uint32]),
    "xelsim_fault_busy": (_int, [_c_str, _int, _int]),
    "xelsim_fault_busy_reads": (_int, [_c_str, _int, _int]),
    "xelsim_fault_status": (_int, [_c_str, _int, ctypes.c_uint16, ctypes.c_uint64, ctypes.c_int32, _int, _int]),
    "xelsim_fault_open": (_int, [_c_str, ctypes.c_int32]),
    "xelsim_fault_attribute": (_int, [_c_str, ctypes.c_uint32, ctypes.c_int32]),
    "xelsim_fault_resource_manager": (None, [ctypes.c_int32]),
    "xelsim_fault_chain_bit": (_int, [_c_str, _int, _int, _int]),
    "xelsim_fault_stuck_relay": (_int, [_c_str, _int, _int, _int, _int]),
    "xelsim_fault_clear": (None, []),
    "xelsim_use_shared_chassis": (_int, [_c_str]),
    "xelsim_chassis_shared": (_int, [ctypes.c_char_p, _int]),
    "xelsim_power_cycle": (None, []),
    "xelsim_relay_wear": (ctypes.c_int64, [_c_str, _int, _int]),
    "xelsim_matrix_wear": (_int, [_c_str, ctypes.POINTER(_WearView)]),
    "xelsim_reset_wear": (_int, [_c_str]),
    "xelsim_set_journal": (_int, [_c_str]),
    "xelsim_set_time_scale": (_int, [ctypes.c_double]),
    "xelsim_time_scale": (ctypes.c_double, []),
    "xelsim_clock_elapsed_ms": (ctypes.c_longlong, []),
    "xelsim_add_wire": (_int, [_c_str, _c_str, _c_str, _c_str]),
    "xelsim_clear_wires": (None, []),
    "xelsim_wire_count": (_int, []),
    "xelsim_wire": (_int, [_int, ctypes.c_char_p, _int]),
    "xelsim_nets": (_int, [ctypes.c_char_p, _int]),
}


def _function(name: str) -> Any:
    library, path = _loader.load_visa()
    try:
        function = getattr(library, name)
    except AttributeError:
        if not hasattr(library, "xelsim_reset"):
            raise SimulatorError(f"the VISA library in use ({path}) is not the simulated chassis; "
                                 "set XELPXI_VISA=sim before importing xelpxi") from None
        raise SimulatorError(f"the simulated chassis in use ({path}) has no {name}") from None
    restype, argtypes = _SIGNATURES[name]
    function.restype = restype
    function.argtypes = argtypes
    return function


def _call(name: str, *args: Any) -> Any:
    return _function(name)(*args)


def _checked(name: str, what: str, *args: Any) -> int:
    result = _call(name, *args)
    if result < 0:
        raise SimulatorError(f"{what}: no such resource in the chassis, or an argument out of range")
    return int(result)


def _resource(resource: str) -> bytes:
    return resource.encode()


def is_available() -> bool:
    """True when the VISA library in use is the simulated chassis."""
    return hasattr(_loader.load_visa()[0], "xelsim_reset")


# ---------------------------------------------------------------------------
# Chassis

def reset() -> None:
    """Back to the start-up chassis (XELSIM_CHASSIS's file, else the default
    chassis: one card of each type at PXI1::<type>::INSTR): closes every
    session, clears the trace, ends every fault."""
    _call("xelsim_reset")


def load_default() -> None:
    """The built-in default chassis, whatever XELSIM_CHASSIS says."""
    _call("xelsim_load_default")


def clear() -> None:
    """Removes every resource (and closes every session)."""
    _call("xelsim_clear")


def load_chassis(path: str) -> None:
    """Loads a chassis file (docs/chassis-file.md); SimulatorError with the
    simulator's message when it cannot be loaded."""
    message = ctypes.create_string_buffer(512)
    if _call("xelsim_load_chassis_file", str(path).encode(), message, len(message)) < 0:
        raise SimulatorError(f"chassis file {path}: {message.value.decode(errors='replace')}")


@dataclass(frozen=True)
class CardSpec:
    """A resource of the chassis as the simulator holds it."""
    resource: str
    vendor_id: int
    model_code: int
    fpga_version: int = 0
    temperature: int = 0
    inplace: int = 0


def add_card(resource: str, vendor_id: int, model_code: int, fpga_version: int = 0, temperature: int = 0,
             inplace: int = 0) -> None:
    """Adds a resource; the card model follows from vendor and model code."""
    spec = _CardSpec(_resource(resource), vendor_id, model_code, fpga_version, temperature, inplace)
    _checked("xelsim_add_card", f"add card {resource}", ctypes.byref(spec))


def cards() -> List[str]:
    """The resource names of the chassis, in the order searches list them."""
    names = []
    for index in range(_call("xelsim_card_count")):
        name = ctypes.create_string_buffer(256)
        _checked("xelsim_card_name", "card name", index, name, len(name))
        names.append(name.value.decode())
    return names


def card_spec(resource: str) -> CardSpec:
    """A resource with its current property values."""
    spec = _CardSpec()
    _checked("xelsim_card_spec", f"card {resource}", _resource(resource), ctypes.byref(spec))
    return CardSpec(spec.resourceName.decode(), spec.vendorId, spec.modelCode, spec.fpgaVersion,
                    spec.temperature, spec.inplace)


def set_property(resource: str, prop: Property, value: int) -> None:
    """Sets a live card value (FPGA version, 7340 temperature count, presence loops)."""
    _checked("xelsim_set_property", f"property of {resource}", _resource(resource), int(prop), value)


def set_state_file(path: Optional[str]) -> None:
    """Keeps the cards' flash and 7340 identity values in a file (None: stops)."""
    _checked("xelsim_set_state_file", f"state file {path}", None if path is None else str(path).encode())


# ---------------------------------------------------------------------------
# What a card holds

@dataclass(frozen=True)
class Matrix:
    """A card's crosspoints (switch cards: one row of channels).  A cell is 1
    for a whole path (the signal passes), 2 for a closed crosspoint relay
    whose path is open somewhere, 0 for an open crosspoint."""
    rows: int
    columns: int
    cells: Tuple[Tuple[int, ...], ...]

    def cell(self, row: int, column: int) -> int:
        """The cell of row and column, counted from 1."""
        return self.cells[row - 1][column - 1]

    def closed(self) -> List[Tuple[int, int]]:
        """(row, column) of every whole path, from 1, in row order."""
        return self._where(1)

    def broken(self) -> List[Tuple[int, int]]:
        """(row, column) of every closed crosspoint whose path is not whole."""
        return self._where(2)

    def _where(self, value: int) -> List[Tuple[int, int]]:
        return [(r + 1, c + 1) for r, line in enumerate(self.cells) for c, cell in enumerate(line) if cell == value]

    def __str__(self) -> str:
        marks = {0: ".", 1: "X", 2: "!"}
        return "\n".join("".join(marks.get(cell, "?") for cell in line) for line in self.cells)


def matrix(resource: str) -> Matrix:
    """What a card holds as a matrix view; SimulatorError for cards without one (7360, 7920)."""
    view = _MatrixView()
    _checked("xelsim_matrix_view", f"matrix view of {resource}", _resource(resource), ctypes.byref(view))
    cells = tuple(tuple(view.cells[r * view.columns:(r + 1) * view.columns]) for r in range(view.rows))
    return Matrix(view.rows, view.columns, cells)


def relay_words(resource: str) -> List[int]:
    """Driver-word cards: the words latched into the relays, word 0 first."""
    words = (ctypes.c_uint32 * 256)()
    count = _checked("xelsim_relay_words", f"relay words of {resource}", _resource(resource), words, len(words))
    return list(words[:min(count, len(words))])


def relay(resource: str, word: int, bit: int) -> bool:
    """One relay of a driver-word card: True when closed."""
    return _checked("xelsim_relay", f"relay {word}.{bit} of {resource}", _resource(resource), word, bit) == 1


def xp_crosspoints(resource: str) -> Tuple[List[List[int]], List[List[int]]]:
    """7340: closed crosspoint relays [row][column] (32 x 132) and closed
    isolation relays [module][row] (12 x 32), from 0."""
    crosspoints = (ctypes.c_uint8 * (32 * 132))()
    isolation = (ctypes.c_uint8 * (12 * 32))()
    _checked("xelsim_xp_crosspoints", f"crosspoints of {resource}", _resource(resource), crosspoints, isolation)
    return ([list(crosspoints[r * 132:(r + 1) * 132]) for r in range(32)],
            [list(isolation[m * 32:(m + 1) * 32]) for m in range(12)])


def flash_read(resource: str, address: int, count: int) -> bytes:
    """Bytes of a driver-word card's flash."""
    buffer = (ctypes.c_uint8 * count)()
    _checked("xelsim_flash_read", f"flash of {resource}", _resource(resource), address, buffer, count)
    return bytes(buffer)


def flash_write(resource: str, address: int, data: bytes) -> None:
    """Presets bytes of a driver-word card's flash."""
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    _checked("xelsim_flash_write", f"flash of {resource}", _resource(resource), address, buffer, len(data))


def flash_erase_count(resource: str) -> int:
    """Sector erases since reset."""
    return _checked("xelsim_flash_erase_count", f"flash of {resource}", _resource(resource))


def xp_identity(resource: str, index: int) -> int:
    """7340 identity value: index 0 the card, 1..12 the modules."""
    value = ctypes.c_uint32()
    _checked("xelsim_xp_identity", f"identity {index} of {resource}", _resource(resource), index,
             ctypes.byref(value))
    return value.value


def set_xp_identity(resource: str, index: int, value: int) -> None:
    """Sets a 7340 identity value (0 the card, 1..12 the modules)."""
    _checked("xelsim_set_xp_identity", f"identity {index} of {resource}", _resource(resource), index, value)


# ---------------------------------------------------------------------------
# Trace

@dataclass(frozen=True)
class TraceEntry:
    """One VISA call the simulator saw."""
    op: Op
    session: int
    space: int
    offset: int
    value: int
    count: int
    status: int
    resource: str
    words: Tuple[int, ...] = ()   # block moves: the words moved


def trace_enable(on: bool = True) -> None:
    """Starts (or stops) tracing every VISA call."""
    _call("xelsim_trace_enable", 1 if on else 0)


def trace_clear() -> None:
    _call("xelsim_trace_clear")


def trace() -> List[TraceEntry]:
    """The traced calls, oldest first (block moves with their words)."""
    entries = []
    for index in range(_call("xelsim_trace_size")):
        raw = _TraceEntry()
        if _call("xelsim_trace_entry", index, ctypes.byref(raw)) < 0:
            break
        words: Tuple[int, ...] = ()
        if raw.op in (Op.MOVE_IN32, Op.MOVE_OUT32) and raw.count:
            buffer = (ctypes.c_uint32 * raw.count)()
            words = tuple(buffer[:_call("xelsim_trace_block", index, buffer, raw.count)])
        entries.append(TraceEntry(Op(raw.op), raw.session, raw.space, raw.offset, raw.value, raw.count,
                                  raw.status, raw.resource.decode(errors="replace"), words))
    return entries


# ---------------------------------------------------------------------------
# Faults

def fault_open(resource: str, status: int) -> None:
    """viOpen of resource returns status (0 ends the fault)."""
    _checked("xelsim_fault_open", f"open fault of {resource}", _resource(resource), status)


def fault_status(resource: Optional[str], op: Op, status: int, space: int = ANY_SPACE,
                 offset: int = ANY_OFFSET, skip: int = 0, times: int = 0) -> None:
    """Calls of op on resource (None: any) return status: the first skip pass,
    then times calls fail (0: every one after)."""
    _checked("xelsim_fault_status", f"status fault of {resource}", None if resource is None else _resource(resource),
             int(op), space, offset, status, skip, times)


def fault_busy(resource: str, which: Busy, on: bool = True) -> None:
    """Holds a busy register busy (or frees it)."""
    _checked("xelsim_fault_busy", f"busy fault of {resource}", _resource(resource), int(which), 1 if on else 0)


def fault_busy_reads(resource: str, which: Busy, reads: int) -> None:
    """A busy register reads busy for the first reads reads of each action (0 ends it)."""
    _checked("xelsim_fault_busy_reads", f"busy fault of {resource}", _resource(resource), int(which), reads)


def fault_attribute(resource: str, attribute: int, status: int) -> None:
    """viGetAttribute of attribute on resource returns status (0 ends it)."""
    _checked("xelsim_fault_attribute", f"attribute fault of {resource}", _resource(resource), attribute, status)


def fault_resource_manager(status: int) -> None:
    """viOpenDefaultRM returns status (0 ends it)."""
    _call("xelsim_fault_resource_manager", status)


def fault_chain_bit(resource: str, word: int, bit: int, value: int) -> None:
    """A bit of the driver chain stuck at value (0 or 1; -1 ends it)."""
    _checked("xelsim_fault_chain_bit", f"chain fault of {resource}", _resource(resource), word, bit, value)


def fault_stuck_relay(resource: str, module: int, driver: int, bit: int, state: int) -> None:
    """7340: a relay stuck open (0) or closed (1); -1 frees it."""
    _checked("xelsim_fault_stuck_relay", f"stuck relay of {resource}", _resource(resource), module, driver, bit,
             state)


def fault_clear() -> None:
    """Ends every fault."""
    _call("xelsim_fault_clear")


# ---------------------------------------------------------------------------
# Shared chassis, power, wear, journal

def use_shared_chassis(name: Optional[str]) -> None:
    """Attaches to a shared chassis ("lab", or a file path) that every attached
    process sees; None goes back to a private chassis."""
    if _call("xelsim_use_shared_chassis", None if name is None else str(name).encode()) < 0:
        raise SimulatorError(f"shared chassis {name}: cannot attach (the reason is on stderr)")


def chassis_shared() -> Optional[str]:
    """The name of the shared chassis in use, None for a private one."""
    name = ctypes.create_string_buffer(512)
    return name.value.decode() if _call("xelsim_chassis_shared", name, len(name)) == 1 else None


def power_cycle() -> None:
    """Powers the chassis off and on: every closed relay drops open.  Flash,
    identity values, wear, properties and faults are kept; sessions stay open."""
    _call("xelsim_power_cycle")


def relay_wear(resource: str, word: int, bit: int) -> int:
    """Operations of one relay (numbered as relay() numbers them; 7340: word is module * 48 + driver)."""
    count = _call("xelsim_relay_wear", _resource(resource), word, bit)
    if count < 0:
        raise SimulatorError(f"wear of relay {word}.{bit} of {resource}: no such relay")
    return int(count)


def matrix_wear(resource: str) -> Tuple[Tuple[int, ...], ...]:
    """Operations of each crosspoint (or channel) relay, laid out as matrix() lays
    them out: [row][column], from 0."""
    view = _WearView()
    _checked("xelsim_matrix_wear", f"wear of {resource}", _resource(resource), ctypes.byref(view))
    return tuple(tuple(view.cells[r * view.columns:(r + 1) * view.columns]) for r in range(view.rows))


def reset_wear(resource: Optional[str] = None) -> None:
    """Sets the wear counts of a card (None: of every card) to 0."""
    _checked("xelsim_reset_wear", f"wear of {resource}", None if resource is None else _resource(resource))


def set_journal(path: Optional[str]) -> None:
    """Appends every relay change of this process to a file, one JSON line each (None: stops)."""
    if _call("xelsim_set_journal", None if path is None else str(path).encode()) < 0:
        raise SimulatorError(f"journal {path}: cannot be opened")


# ---------------------------------------------------------------------------
# Clock

def has_clock() -> bool:
    """True when the simulator's clock (time scale) is there."""
    return is_available() and hasattr(_loader.load_visa()[0], "xelsim_set_time_scale")


def set_time_scale(scale: float) -> None:
    """The library's waits (a firmware update's 162 s, a serial-number write's
    12 s) last scale times their length in real time; 0 makes them instant.
    XELSIM_TIME_SCALE sets it at start-up."""
    if _call("xelsim_set_time_scale", float(scale)) < 0:
        raise SimulatorError(f"time scale {scale}: the simulator takes a factor of 0 or more")


def time_scale() -> float:
    """The factor of real time the library's waits last."""
    return float(_call("xelsim_time_scale"))


def clock_elapsed_ms() -> int:
    """The simulated milliseconds the library's waits have asked for in this
    process, whatever the scale."""
    return int(_call("xelsim_clock_elapsed_ms"))


def add_wire(a: str, b: str) -> None:
    """A cable between two channels, "PXI1::9::INSTR/c132" and
    "PXI1::15::INSTR/r1": no relay between them."""
    (ra, _, ca), (rb, _, cb) = a.rpartition("/"), b.rpartition("/")
    if _call("xelsim_add_wire", ra.encode(), ca.encode(), rb.encode(), cb.encode()) < 0:
        raise SimulatorError(f"wire {a} = {b}: a channel the chassis lacks, or one wired already")


def clear_wires() -> None:
    """No wire left in the chassis."""
    _call("xelsim_clear_wires")


def wires() -> List[str]:
    """The chassis' wires, "PXI1::9::INSTR/c132=PXI1::15::INSTR/r1"."""
    out = []
    for index in range(_call("xelsim_wire_count")):
        text = ctypes.create_string_buffer(256)
        _call("xelsim_wire", index, text, len(text))
        out.append(text.value.decode())
    return out


def nets() -> List[List[str]]:
    """The channels joined now by the cards' relays and the wires: one sorted
    list of "RESOURCE/channel" per net of two channels or more."""
    size = 1 << 16
    while True:
        text = ctypes.create_string_buffer(size)
        length = _call("xelsim_nets", text, size)
        if length < size:
            return [line.split(" ") for line in text.value.decode().splitlines()]
        size = length + 1


__all__ = [
    "ANY_OFFSET", "ANY_SPACE", "Busy", "CardSpec", "Matrix", "Op", "Property", "TraceEntry", "add_card", "add_wire",
    "card_spec", "clear_wires", "nets", "wires",
    "cards", "chassis_shared", "clear", "clock_elapsed_ms", "matrix_wear", "power_cycle", "relay_wear", "reset_wear",
    "set_journal", "use_shared_chassis", "fault_attribute", "fault_busy", "fault_busy_reads", "fault_chain_bit",
    "fault_clear", "fault_open", "fault_resource_manager", "fault_status", "fault_stuck_relay", "flash_erase_count",
    "flash_read", "flash_write", "has_clock", "is_available", "load_chassis", "load_default", "matrix", "relay",
    "relay_words", "reset", "set_property", "set_state_file", "set_time_scale", "time_scale", "trace",
    "trace_clear", "trace_enable", "xp_crosspoints", "xp_identity", "set_xp_identity",
]
