"""A card's paths are the machine's: Python programs and the xelpxi command on
one card of a shared simulated chassis see and keep each other's paths, with
owners, orphans and reservations."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import xelpxi

COMMAND = Path(os.environ.get("XELPXI_BUILD_DIR", "")) / "bin" / "xelpxi"
CARD = "PXI1::1::INSTR"

# A Python program that holds a Card and does what each line says.
HOLDER = """
import sys, xelpxi
card = xelpxi.Card("PXI1::1::INSTR")
card.set_owner_label("holder")
reservation = None
for line in sys.stdin:
    word, *args = line.split()
    try:
        if word == "connect": card.connect(*args)
        elif word == "reserve": reservation = card.reserve().__enter__()
        elif word == "unreserve": reservation.__exit__(None, None, None)
        print("ok", flush=True)
    except xelpxi.XelError as e:
        print("error", e, flush=True)
"""


@pytest.fixture
def shared(tmp_path):
    env = dict(os.environ, XELSIM_SHARED=str(tmp_path / "chassis"), XELPXI_STATE_DIR=str(tmp_path / "state"),
               XELPXI_DATA_DIR=str(tmp_path / "data"))
    env.pop("XELPXI_VISA", None)
    return env


def python(env, code):
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout


def command(env, *words):
    return subprocess.run([str(COMMAND), *words], env=env, capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(not COMMAND.exists(), reason="the xelpxi command is not built")
def test_python_programs_and_the_command_keep_each_others_paths(shared):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=shared, text=True)
    try:
        def ask(line):
            holder.stdin.write(line + "\n")
            holder.stdin.flush()
            return holder.stdout.readline().strip()

        assert ask("connect r1 c1") == "ok"
        run = command(shared, "connect", CARD, "r2", "c2")
        assert run.returncode == 0, run.stderr
        out = python(shared, f"""
import xelpxi
card = xelpxi.Card("{CARD}")
card.connect("r3", "c3")
for c in card.connection_details():
    print(c.route, c.owner.program, c.owner.label, c.mine, c.orphaned)
try:
    card.disconnect("r1", "c1")
except xelpxi.XelError as e:
    print("refused:", "holder" in str(e))
card.disconnect("r2", "c2")   # orphaned: anyone may
""")
        assert out.splitlines() == [
            "('r1', 'c1') python3 holder False False",
            "('r2', 'c2') xelpxi  False True",
            "('r3', 'c3') python3  True False",
            "refused: True",
        ]
        # The last program closed: its own path went, the holder's stayed.
        assert "closed crosspoints: 1:1\n" in command(shared, "show", CARD).stdout

        assert ask("reserve") == "ok"
        out = python(shared, f"""
import xelpxi
card = xelpxi.Card("{CARD}")
print(card.reserved_by.label, card.connections)
try:
    card.connect("r4", "c4")
except xelpxi.XelError as e:
    print("refused:", "reserved by" in str(e))
""")
        assert out.splitlines() == ["holder [('r1', 'c1')]", "refused: True"]
        run = command(shared, "connect", CARD, "r5", "c5")
        assert run.returncode == 1 and "reserved by" in run.stderr, run.stderr
        run = command(shared, "init", CARD)
        assert run.returncode == 1 and "reserved by" in run.stderr, run.stderr
        assert ask("unreserve") == "ok"
        run = command(shared, "init", CARD)
        assert run.returncode == 1 and "add --force" in run.stderr and "r1->c1" in run.stderr, run.stderr
    finally:
        holder.kill()
        holder.wait()
    # The holder ended: its path stays, orphaned, and the reservation is gone.
    out = python(shared, f"""
import xelpxi
with xelpxi.Card("{CARD}") as card:
    print([(c.route, c.orphaned) for c in card.connection_details()], card.reserved_by)
    with card.reserve() as r:
        print(r.active)
    print(card.reserved_by)
""")
    assert out.splitlines() == ["[(('r1', 'c1'), True)] None", "True", "None"]


def test_one_card_under_another_spelling_is_the_same_card():
    with xelpxi.Card(CARD) as card:
        card.connect("r1", "c2")
        for name in ("pxi1::1", "PXI0::1-1::INSTR", CARD + "\0junk"):
            with pytest.raises(xelpxi.XelError):
                xelpxi.Card(name)
        assert card.connections == [("r1", "c2")]
        assert card.state_file == ""  # a private chassis keeps the state in the process
