"""The switch system from Python: a context manager over the example rack,
routes across cards held against the simulator's nets, refusals."""

import threading
from pathlib import Path

import pytest

import xelpxi
from xelpxi import sim

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "systems" / "wide-matrix.yaml"


@pytest.fixture
def rack():
    sim.load_chassis(ROOT / "examples" / "chassis" / "wide-matrix.json")
    with xelpxi.System(str(EXAMPLE), state_file="-") as system:
        yield system


def simulator_nets(system):
    """The simulator's nets in the system's names, without a wire alone."""
    alias = {resource: name for name, resource in system.cards.items()}
    wires = {frozenset(w.split("=")) for w in sim.wires()}
    named = []
    for net in sim.nets():
        if frozenset(net) in wires:
            continue
        named.append(sorted(alias[c.rpartition("/")[0]] + "/" + c.rpartition("/")[2] for c in net))
    return sorted(named)


def test_a_route_across_a_wire_is_the_simulators_net(rack):
    route = rack.connect("DMM_HI", "PIN140")
    assert route.path == "matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8"
    assert route.cards == ["matrixA", "matrixB"] and route.relays == 2
    assert [n.endpoints for n in rack.nets] == [["DMM_HI", "PIN140"]]
    assert simulator_nets(rack) == sorted(sorted(n.channels) for n in rack.nets)
    assert [r.name for r in rack.routes] == ["DMM_HI->PIN140"]
    rack.disconnect_all()
    assert simulator_nets(rack) == [] and rack.nets == []


def test_refusals_name_their_capability_and_exclusion(rack):
    rack.connect_group("measure_pin7")
    answer = rack.can_connect("SOURCE_HI", "PIN7")
    assert answer.capability == xelpxi.PathCapability.SOURCE_CONFLICT
    assert answer.exclusion == "source_off_the_dmm" and answer.route == "dmm_pin7"
    with pytest.raises(xelpxi.PathError) as refused:
        rack.connect("SOURCE_HI", "PIN7")
    assert refused.value.capability == xelpxi.PathCapability.SOURCE_CONFLICT
    assert "source_off_the_dmm" in str(refused.value)


def test_a_scan_through_the_system_keeps_its_exclusions(rack):
    rack.connect("SOURCE_HI", "PIN1")
    before = rack.card("matrixA").connections
    with pytest.raises(xelpxi.PathError) as refused:
        for _ in rack.scan("matrixA", "DMM_HI->PIN2; DMM_HI->PIN1"):
            pass
    assert refused.value.capability == xelpxi.PathCapability.SOURCE_CONFLICT
    assert 'step 1 "DMM_HI->PIN1": exclusion source_off_the_dmm' in str(refused.value)
    assert rack.card("matrixA").connections == before

def test_close_from_another_thread_waits_for_the_call_in_flight(rack):
    # The scan's next step waits for a trigger that never comes: the call is
    # in flight (or about to be) while the other thread closes the system.
    steps = rack.scan("matrixA", "DMM_HI->PIN1; DMM_HI->PIN2", trigger="software")
    waiting, raised = threading.Event(), []

    def follow():
        try:
            waiting.set()
            for _ in steps:
                pass
        except xelpxi.XelError as error:
            raised.append(str(error))

    follower = threading.Thread(target=follow)
    follower.start()
    waiting.wait(60)
    rack.close()
    follower.join(60)
    assert not follower.is_alive() and raised == ["the system is closed"]
    with pytest.raises(xelpxi.XelError, match="the system is closed"):
        rack.card("matrixA")

def test_a_closed_system_refuses_calls_and_a_bad_file_names_its_line(rack, tmp_path):
    rack.close()
    with pytest.raises(xelpxi.XelError, match="closed"):
        rack.routes
    bad = tmp_path / "bad.yaml"
    bad.write_text("cards:\n  a: PXI1::9::INSTR\nendpoints:\n  P: b/c1\n")
    assert [p.text for p in xelpxi.check_system_file(str(bad))] == [
        f"{bad}:4: endpoints.P: card \"b\" is not defined under cards"]
    with pytest.raises(xelpxi.XelError, match="endpoints.P"):
        xelpxi.System(str(bad))


def test_card_gives_the_systems_own_card_by_alias():
    sim.load_chassis(ROOT / "examples" / "chassis" / "wide-matrix.json")
    system = xelpxi.System(str(EXAMPLE), state_file="-")
    matrix_b = system.card("matrixB")
    assert (matrix_b.alias, matrix_b.resource, matrix_b.model) == ("matrixB", "PXI1::15::INSTR", "7340")
    assert (matrix_b.rows, matrix_b.columns) == (32, 132) and "c132" in matrix_b.channels
    # The system's card itself: its routes' hops are its paths; its settling
    # time is the one the system's switching waits for.
    system.connect("DMM_HI", "PIN140")
    assert matrix_b.connections == [("r1", "c8")]
    assert system.card("matrixA").connections == [("r1", "c132")]
    matrix_b.settling_time = 0.002
    assert system.card("matrixB").settling_time == pytest.approx(0.002)
    assert matrix_b.identity.serial_number is None or isinstance(matrix_b.identity.serial_number, str)
    with pytest.raises(xelpxi.XelValueError, match="0 to 86400"):
        matrix_b.settling_time = -1.0
    with pytest.raises(xelpxi.XelError, match='no card "matrixC" in the system'):
        system.card("matrixC")
    system.disconnect_all()
    assert matrix_b.connections == []
    # A card outlives no System: after close() it says so.
    system.close()
    with pytest.raises(xelpxi.XelError, match="the system is closed"):
        matrix_b.resource
    assert "system closed" in repr(matrix_b)
