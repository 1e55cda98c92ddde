"""The package as a user installs it: a wheel built the standard way (python3 -m build), installed by
pip into a virtual environment or a folder, finds its libraries and its simulated chassis by itself."""

import ctypes.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = os.environ.get("XELPXI_BUILD_DIR")

PROBE = "import xelpxi; print(xelpxi.visa_library()); print(xelpxi.find_cards()[0].resource)"

pytestmark = pytest.mark.skipif(not BUILD, reason="XELPXI_BUILD_DIR names no build tree to take the extension from")


def _wheel(folder, simulator=True):
    """A wheel of the package, built by python3 -m build from the build tree's extension (no index)."""
    env = dict(os.environ, XELPXI_CMAKE_BUILD_DIR=BUILD, XELPXI_NO_SIMULATOR="0" if simulator else "1")
    built = subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(folder),
                            str(ROOT / "python")], env=env, capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    [wheel] = folder.glob("xelpxi-*.whl")
    return wheel


def _pip_install(wheel, *options, python=None):
    """pip installs the wheel, with no index (into the environment of `python`, when given)."""
    pip = [sys.executable, "-m", "pip", "--disable-pip-version-check", "--no-input"]
    if python:
        pip += ["--python", str(python)]
    done = subprocess.run([*pip, "install", "--no-index", "--no-deps", *options, str(wheel)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def _run(python, **extra_env):
    """PROBE outside the sources, without the build's library path."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "XELPXI_VISA", "XELSIM_CHASSIS")}
    env.update(extra_env)
    return subprocess.run([str(python), "-c", PROBE], env=env, cwd="/", capture_output=True, text=True)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    return _wheel(tmp_path_factory.mktemp("wheel"))


def test_the_wheel_holds_the_package_its_libraries_and_the_simulator(wheel):
    import zipfile
    names = zipfile.ZipFile(wheel).namelist()
    assert "xelpxi/__init__.py" in names and any(n.startswith("xelpxi/_core.") for n in names)
    assert {"xelpxi/_lib/libXelPxi.so.1", "xelpxi/_lib/libxelpxi++.so.1", "xelpxi/_lib/sim/libvisa.so"} <= set(names)
    assert any(n.endswith(".dist-info/RECORD") for n in names)


@pytest.mark.parametrize("how", ["venv", "target"])
def test_an_installed_package_runs_on_its_simulated_chassis(tmp_path, wheel, how):
    target = tmp_path / how
    if how == "venv":
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(target)], check=True)
        python = target / "bin/python"
        _pip_install(wheel, python=python)
        run = _run(python)
    else:
        _pip_install(wheel, "--no-cache-dir", "--target", str(target))  # a folder for PYTHONPATH
        run = _run(sys.executable, PYTHONPATH=str(target))
    assert run.returncode == 0, run.stderr
    visa, first = run.stdout.split()
    assert Path(visa).is_relative_to(target) and visa.endswith("xelpxi/_lib/sim/libvisa.so")
    assert first == "PXI1::1::INSTR"


@pytest.mark.skipif(ctypes.util.find_library("visa") is not None, reason="this machine has a VISA library of its own")
def test_without_the_simulator_a_missing_visa_is_an_error(tmp_path):
    wheel = _wheel(tmp_path / "wheel", simulator=False)
    _pip_install(wheel, "--no-cache-dir", "--target", str(tmp_path / "station"))
    run = _run(sys.executable, PYTHONPATH=str(tmp_path / "station"))
    assert run.returncode != 0
    assert "xelpxi.LibraryError: no VISA library found; looked for the system's VISA: libvisa.so" in run.stderr
