"""The package installed by scripts/install-python.sh finds its libraries by itself."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = os.environ.get("XELPXI_BUILD_DIR")

PROBE = "import xelpxi; print(xelpxi.visa_library()); print(xelpxi.find_cards()[0].resource)"


@pytest.mark.skipif(not BUILD, reason="XELPXI_BUILD_DIR names no build tree to install from")
@pytest.mark.parametrize("how", ["venv", "prefix"])
def test_an_installed_package_runs_on_its_simulated_chassis(tmp_path, how):
    target = tmp_path / how
    install = subprocess.run([str(ROOT / "scripts/install-python.sh"), f"--{how}", str(target),
                              "--python", sys.executable, "--build-dir", BUILD, "--no-build"],
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stderr
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "XELPXI_VISA", "XELSIM_CHASSIS")}
    if how == "venv":
        python = target / "bin/python"
    else:
        python = Path(sys.executable)
        env["PYTHONPATH"] = str(next(target.glob("lib/python3*/site-packages")))
    run = subprocess.run([str(python), "-c", PROBE], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    visa, first = run.stdout.split()
    assert Path(visa).is_relative_to(target) and visa.endswith("xelpxi/_lib/sim/libvisa.so")
    assert first == "PXI1::1::INSTR"
