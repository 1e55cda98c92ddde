"""The simulator module and how the package finds its libraries."""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import xelpxi
from xelpxi import _loader, sim

from conftest import MATRIX_7350


def test_a_chassis_file_sets_up_the_cards(tmp_path):
    chassis = tmp_path / "bench.json"
    chassis.write_text(json.dumps({"cards": [{"resource": "PXI4::2::INSTR", "model": "7351"},
                                             {"resource": "PXI4::3::INSTR", "model": "7361"}]}))
    sim.load_chassis(chassis)
    assert sim.cards() == ["PXI4::2::INSTR", "PXI4::3::INSTR"]
    assert [(c.resource, c.model) for c in xelpxi.find_cards()] == [("PXI4::2::INSTR", "7351"),
                                                                   ("PXI4::3::INSTR", "7361")]
    chassis.write_text("{ not json")
    with pytest.raises(xelpxi.SimulatorError, match="bench.json"):
        sim.load_chassis(chassis)
    sim.clear()
    assert xelpxi.find_cards() == []


def test_the_trace_and_relay_words_show_the_transfer(card_7350):
    sim.trace_enable()
    try:
        card_7350.connect("r1", "c1")
        writes = [e for e in sim.trace() if e.op in (sim.Op.OUT32, sim.Op.MOVE_OUT32)]
        assert writes and all(e.status == 0 for e in writes)
    finally:
        sim.trace_enable(False)
    assert any(sim.relay_words(MATRIX_7350))
    assert str(sim.matrix(MATRIX_7350)).splitlines()[0].startswith("X.")


def test_a_power_cycle_drops_the_relays_and_counts_their_wear(card_7350, tmp_path):
    journal = tmp_path / "relays.jsonl"
    sim.set_journal(journal)
    sim.reset_wear(MATRIX_7350)
    card_7350.connect("r2", "c3")
    sim.power_cycle()
    sim.set_journal(None)
    assert sim.matrix(MATRIX_7350).closed() == []
    wear = sim.matrix_wear(MATRIX_7350)
    assert wear[1][2] == 2 and sum(map(sum, wear)) == 2         # closed once, dropped open once
    assert len(journal.read_text().splitlines()) >= 2
    assert sim.chassis_shared() is None


def test_faults_on_a_resource_that_is_not_there_are_refused():
    with pytest.raises(xelpxi.SimulatorError):
        sim.fault_open("PXI9::9::INSTR", -1)
    with pytest.raises(xelpxi.SimulatorError):
        sim.matrix("PXI1::2::INSTR")            # the 7360 has no matrix


def test_sim_says_when_the_visa_is_not_the_simulator(monkeypatch):
    monkeypatch.setattr(_loader, "_visa", ctypes.CDLL("libm.so.6"))
    monkeypatch.setattr(_loader, "_visa_path", "/opt/vendor/libvisa.so")
    assert not sim.is_available() and not xelpxi.is_simulated()
    with pytest.raises(xelpxi.SimulatorError, match="/opt/vendor/libvisa.so.*not the simulated chassis"):
        sim.reset()


def _python(code, **env):
    """Runs code in a fresh interpreter of the build tree's package, outside the sources."""
    clean = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "XELPXI_VISA")}
    clean.update(env)
    return subprocess.run([sys.executable, "-c", code], env=clean, cwd="/", capture_output=True, text=True)


@pytest.mark.parametrize("choice, error", [
    ("/nowhere/libvisa.so", "/nowhere/libvisa.so (no such file)"),
    pytest.param("system", "the system's VISA: libvisa.so", marks=pytest.mark.skipif(
        ctypes.util.find_library("visa") is not None, reason="this machine has a VISA library of its own")),
])
def test_a_missing_visa_is_an_xel_error_naming_what_was_looked_for(choice, error):
    run = _python("""
try:
    import xelpxi
except ImportError as e:
    print(type(e).__name__, [c.__name__ for c in type(e).__mro__], e)
""", XELPXI_VISA=choice)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("LibraryError ['LibraryError', 'XelError', 'ImportError'")
    assert error in run.stdout and "XELPXI_VISA" in run.stdout


def test_the_visa_can_be_named_by_path():
    run = _python("import xelpxi; print(xelpxi.visa_library(), len(xelpxi.find_cards()))",
                  XELPXI_VISA=str(_loader.SIMULATOR))
    assert run.returncode == 0, run.stderr
    path, count = run.stdout.split()
    assert Path(path) == _loader.SIMULATOR.resolve() and int(count) > 0


def test_a_different_visa_already_in_the_process_is_named(tmp_path):
    other = tmp_path / "libvisa.so"
    other.write_bytes(_loader.SIMULATOR.read_bytes())
    run = _python(f"""
import ctypes
ctypes.CDLL({str(other)!r})          # as another package would have loaded its VISA
try:
    import xelpxi
except ImportError as e:
    print(e)
""", XELPXI_VISA="sim")
    assert run.returncode == 0, run.stderr
    assert f"already holds another VISA library ({other})" in run.stdout
    assert f"XELPXI_VISA={other}" in run.stdout
