"""A firmware update on the simulated clock: its progress, and other threads meanwhile."""

import os
import subprocess
import sys
import threading

import pytest

import xelpxi
from xelpxi import sim

from conftest import MATRIX_7351

pytestmark = pytest.mark.skipif(
    not sim.has_clock(),
    reason="the simulator has no clock (xelsim_set_time_scale): an update would wait 162 s of real time")

IMAGE_BYTES = 1000   # four chunks of 256 bytes


@pytest.fixture
def image(tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(bytes(range(256)) * 3 + bytes(IMAGE_BYTES - 768))
    return path


@pytest.fixture
def instant():
    before = sim.time_scale()
    sim.set_time_scale(0)
    yield
    sim.set_time_scale(before)


def test_the_progress_callback_follows_the_update(image, instant):
    seen = []                                   # the callback's objects are its own to keep
    with xelpxi.Card(MATRIX_7351) as card:
        start = sim.clock_elapsed_ms()
        written = card.update_firmware(str(image), progress=seen.append)
        assert sim.clock_elapsed_ms() - start >= 161_000      # the card's waits, on the simulated clock
    assert written == IMAGE_BYTES
    phases = [p.phase for p in seen]
    assert phases[-1] == xelpxi.UpdateProgress.Phase.FINISHED
    assert xelpxi.UpdateProgress.Phase.PROGRAMMING in phases
    assert [p.chunks for p in seen] == [0, 1, 2, 3, 4, 4]
    assert seen[-1].bytes == IMAGE_BYTES and seen[-1].expected_chunks == IMAGE_BYTES // 256 + 1
    fractions = [p.fraction for p in seen]
    assert fractions == sorted(fractions) and fractions[-1] == 1.0


def test_an_exception_of_the_callback_comes_after_the_update(image, instant):
    calls = []

    def progress(state):
        calls.append(state)
        raise KeyError("stop showing")

    with xelpxi.Card(MATRIX_7351) as card:
        with pytest.raises(KeyError, match="stop showing"):
            card.update_firmware(str(image), progress=progress)
        assert len(calls) == 1              # later calls are skipped
        card.connect("r1", "c1")            # the card is free again


def test_a_callback_calling_a_card_is_refused_instead_of_waiting_forever(image, instant):
    with xelpxi.Card(MATRIX_7351) as card, xelpxi.Card("PXI1::1::INSTR") as other:
        for call in (lambda p: card.connections, lambda p: other.connect("r1", "c1"), lambda p: xelpxi.find_cards()):
            with pytest.raises(xelpxi.XelError, match="progress callback"):
                card.update_firmware(str(image), progress=call)
        assert other.connections == []
        other.connect("r1", "c1")           # outside the callback: as ever


def test_an_unreadable_image_is_an_error(tmp_path, instant):
    with xelpxi.Card(MATRIX_7351) as card:
        with pytest.raises(xelpxi.XelError) as failed:
            card.update_firmware(str(tmp_path / "missing.bin"))
        assert failed.value.code == -1


# The update's first progress report waits until the main thread has done
# what the test is about, so that these hold at any speed of the machine
# (the bound of the wait is reached only when the update keeps the others out).
HELD_FOR = 60


def test_other_threads_run_while_a_card_updates(image, instant):
    hundred_turns = threading.Event()
    with xelpxi.Card(MATRIX_7351) as card:
        updater = threading.Thread(target=card.update_firmware, args=(str(image),),
                                   kwargs={"progress": lambda _: hundred_turns.wait(HELD_FOR)})
        turns = 0
        updater.start()
        while updater.is_alive():
            turns += 1
            if turns == 100:
                hundred_turns.set()
        updater.join()
    assert turns >= 100


def test_the_card_answers_another_thread_while_it_updates(image, instant):
    """A call waiting for the card must not hold the GIL that the update's progress callback needs."""
    started, reading = threading.Event(), threading.Event()
    seen = []

    def progress(state):
        seen.append(state)
        started.set()
        reading.wait(HELD_FOR)

    with xelpxi.Card(MATRIX_7351) as card:
        updater = threading.Thread(target=card.update_firmware, args=(str(image),), kwargs={"progress": progress})
        updater.start()
        assert started.wait(HELD_FOR)
        reading.set()         # the GIL stays with this thread until the call below lets it go
        assert card.connections == [] and card.is_debounced and card.settling_time > 0
        updater.join()
    assert seen[-1].phase == xelpxi.UpdateProgress.Phase.FINISHED


def test_another_card_switches_while_one_updates(image, instant):
    updating_now, switched = threading.Event(), threading.Event()

    def progress(_):
        updating_now.set()
        switched.wait(HELD_FOR)

    with xelpxi.Card(MATRIX_7351) as updating, xelpxi.Card("PXI1::1::INSTR") as switching:
        updater = threading.Thread(target=updating.update_firmware, args=(str(image),), kwargs={"progress": progress})
        updater.start()
        assert updating_now.wait(HELD_FOR)
        switching.connect("r1", "c1")            # while the update holds its card
        still_updating = updater.is_alive()
        switched.set()
        updater.join()
    assert still_updating


def test_a_progress_bar_on_standard_output_leaves_the_progress_whole(image):
    """A callback drawing on sys.stdout without line ends: its text stays out of the update's capture."""
    run = subprocess.run([sys.executable, "-c", f"""
import sys, xelpxi
from xelpxi import sim
sim.set_time_scale(0)
calls = []
def bar(p):
    calls.append(p.chunks)
    sys.stdout.write(f"\\r{{p.fraction:4.0%}}")
    sys.stdout.flush()
with xelpxi.Card({MATRIX_7351!r}) as card:
    card.update_firmware({str(image)!r}, progress=bar)
print()
print(calls)
"""], capture_output=True, env={**os.environ, "PYTHONUNBUFFERED": "1"})
    assert run.returncode == 0, run.stderr
    bar, calls = run.stdout.split(b"\n")[-3:-1]
    assert calls == b"[0, 1, 2, 3, 4, 4]"
    assert bar.endswith(b"\r100%")
    assert b"while" not in run.stdout
