"""A firmware update on the simulated clock: its progress, and other threads meanwhile."""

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
    seen = []
    with xelpxi.Card(MATRIX_7351) as card:
        start = sim.clock_elapsed_ms()
        written = card.update_firmware(str(image), progress=lambda p: seen.append((p.phase, p.chunks, p.fraction)))
        assert sim.clock_elapsed_ms() - start >= 161_000      # the card's waits, on the simulated clock
    assert written == IMAGE_BYTES
    phases = [phase for phase, _, _ in seen]
    assert phases[-1] == xelpxi.UpdateProgress.Phase.FINISHED
    assert xelpxi.UpdateProgress.Phase.PROGRAMMING in phases
    assert [chunks for _, chunks, _ in seen if chunks][-1] == IMAGE_BYTES // 256 + 1
    fractions = [fraction for _, _, fraction in seen]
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


def test_an_unreadable_image_is_an_error(tmp_path, instant):
    with xelpxi.Card(MATRIX_7351) as card:
        with pytest.raises(xelpxi.XelError) as failed:
            card.update_firmware(str(tmp_path / "missing.bin"))
        assert failed.value.code == -1


def test_other_threads_run_while_a_card_updates(image):
    before = sim.time_scale()
    sim.set_time_scale(0.002)               # the update's 162 s take about 0.3 s
    try:
        with xelpxi.Card(MATRIX_7351) as card:
            updater = threading.Thread(target=card.update_firmware, args=(str(image),))
            turns = 0
            updater.start()
            while updater.is_alive():
                turns += 1
            updater.join()
    finally:
        sim.set_time_scale(before)
    assert turns > 1000


def test_the_card_answers_another_thread_while_it_updates(image):
    """A call waiting for the card must not hold the GIL that the update's progress callback needs."""
    before = sim.time_scale()
    sim.set_time_scale(0.002)
    seen = []
    try:
        with xelpxi.Card(MATRIX_7351) as card:
            updater = threading.Thread(target=card.update_firmware, args=(str(image),),
                                       kwargs={"progress": seen.append})
            reads = 0
            updater.start()
            while updater.is_alive():
                assert card.connections == [] and card.is_debounced and card.settling_time > 0
                reads += 1
            updater.join()
    finally:
        sim.set_time_scale(before)
    assert reads > 0 and seen[-1].phase == xelpxi.UpdateProgress.Phase.FINISHED
