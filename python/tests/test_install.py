"""The package installed by scripts/install-python.sh finds its libraries by itself."""

import ctypes.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = os.environ.get("XELPXI_BUILD_DIR")

PROBE = "import xelpxi; print(xelpxi.visa_library()); print(xelpxi.find_cards()[0].resource)"


def _install_and_run(target, how, *options):
    """Installs the build into a venv or prefix and runs PROBE there, outside the sources and without
    the library path."""
    install = subprocess.run([str(ROOT / "scripts/install-python.sh"), f"--{how}", str(target),
                              "--python", sys.executable, "--build-dir", BUILD, "--no-build", *options],
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stderr
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "XELPXI_VISA", "XELSIM_CHASSIS")}
    if how == "venv":
        python = target / "bin/python"
    else:
        python = Path(sys.executable)
        env["PYTHONPATH"] = str(next(target.glob("lib/python3*/site-packages")))
    return subprocess.run([str(python), "-c", PROBE], env=env, cwd=target.parent, capture_output=True, text=True)


pytestmark = pytest.mark.skipif(not BUILD, reason="XELPXI_BUILD_DIR names no build tree to install from")


@pytest.mark.parametrize("how", ["venv", "prefix"])
def test_an_installed_package_runs_on_its_simulated_chassis(tmp_path, how):
    target = tmp_path / how
    run = _install_and_run(target, how)
    assert run.returncode == 0, run.stderr
    visa, first = run.stdout.split()
    assert Path(visa).is_relative_to(target) and visa.endswith("xelpxi/_lib/sim/libvisa.so")
    assert first == "PXI1::1::INSTR"


@pytest.mark.skipif(ctypes.util.find_library("visa") is not None, reason="this machine has a VISA library of its own")
def test_without_the_simulator_a_missing_visa_is_an_error(tmp_path):
    run = _install_and_run(tmp_path / "station", "prefix", "--no-simulator")
    assert run.returncode != 0
    assert "xelpxi.LibraryError: no VISA library found; looked for the system's VISA: libvisa.so" in run.stderr
