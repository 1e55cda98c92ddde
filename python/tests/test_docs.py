"""The examples of docs/python.md run as they are written."""

import re
import subprocess
import sys
from pathlib import Path

DOC = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def _example(heading):
    text = DOC.read_text()
    section = text[text.index(heading):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_complete_example_runs():
    run = subprocess.run([sys.executable, "-c", _example("## A complete example")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "PXI1::1::INSTR 7350" in lines
    assert "PathCapability.SOURCE_CONFLICT" in lines
    assert "[('r1', 'c7'), ('r2', 'c1'), ('r3', 'c2')]" in lines
    assert "refused: r1->c1 SOURCE_CONFLICT" in lines
    assert lines[-1] == "[('r2', 'c1'), ('r3', 'c2'), ('r1', 'c2'), ('r2', 'c7')]"


def test_the_simulator_example_is_a_passing_suite(tmp_path):
    suite = tmp_path / "test_bench.py"
    suite.write_text(_example("## The simulated chassis"))
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(suite)],
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "2 passed" in run.stdout
