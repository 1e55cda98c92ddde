"""xelpxi.connect against a real `xelpxi serve` process over loopback: the
module's values and exceptions, tokens, reservations whose client is
killed, a client killed mid-call, a server killed and started again."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import uuid
from pathlib import Path

import pytest

import xelpxi

BUILD = os.environ.get("XELPXI_BUILD_DIR", "")
COMMAND = Path(BUILD) / "bin" / "xelpxi"
grpc = pytest.importorskip("grpc")
pytestmark = pytest.mark.skipif(not COMMAND.exists() or not (Path(xelpxi.__file__).parent / "v1").is_dir(),
                                reason="needs the build's xelpxi command and the remote client's stubs")
from xelpxi import remote  # noqa: E402

BOUND = 20.0  # seconds: the most any wait below may take before it fails


@pytest.fixture
def machine(tmp_path):
    """Environment of one machine: a shared chassis and a state folder of its own."""
    name = "remote-" + uuid.uuid4().hex[:12]
    env = dict(os.environ, XELSIM_SHARED=name, XELPXI_STATE_DIR=str(tmp_path / "state"),
               XELPXI_DATA_DIR=str(tmp_path / "data"))
    env.pop("XELSIM_CHASSIS", None)
    yield env
    for leftover in Path("/dev/shm").glob(f"xelsim-*-{name}*"):
        leftover.unlink()


class Served:
    def __init__(self, env, *options):
        self.process = subprocess.Popen([str(COMMAND), "serve", *options], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + BOUND
        self.address = None
        while self.address is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.search(r"listening on (\S+)", line)
            if found:
                self.address = found.group(1)
        assert self.address, self.process.stderr.read()

    def kill(self):
        self.process.kill()
        self.process.wait(BOUND)

    def stop(self):
        """Stops the server; returns what it wrote on standard error."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(BOUND)
        log = "" if self.process.stderr.closed else self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return log


@pytest.fixture
def served(machine):
    server = Served(machine, "--listen", "127.0.0.1:0")
    yield server
    server.stop()


def until(condition, what):
    """Polls condition (bounded in count and time)."""
    deadline = time.monotonic() + BOUND
    for _ in range(2000):
        if condition():
            return
        if time.monotonic() > deadline:
            break
        time.sleep(0.01)
    pytest.fail(f"{what} did not happen within {BOUND} s")


def _client(script):
    """A client program of its own (to be killed), with pipes to it."""
    return subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=os.environ)


def _end(process):
    """Kills a client process and closes its pipes."""
    process.kill()
    process.wait(BOUND)
    for pipe in (process.stdin, process.stdout):
        if pipe:
            pipe.close()


def test_cards_paths_and_errors_are_the_modules(served):
    with xelpxi.connect(served.address) as r:
        assert [c.resource for c in r.find_cards()][:2] == ["PXI1::1::INSTR", "PXI1::2::INSTR"]
        card = r.Card("PXI1::1::INSTR", session="bench", label="sequencer")
        assert (card.model, card.rows, len(card.channels)) == ("7350", 8, 34)
        card.connect("r1", "c7")
        card.connect_multiple("r2->c8")
        assert card.connections == [("r1", "c7"), ("r2", "c8")]
        assert card.can_connect("r1", "c7") == xelpxi.PathCapability.PATH_EXISTS
        assert card.connection_details()[0].mine and card.connection_details()[0].label == "sequencer"
        card.settling_time = 0.002
        assert card.settling_time == pytest.approx(0.002)
        with pytest.raises(xelpxi.PathError) as refused:
            card.connect("r1", "c99")
        assert refused.value.capability == xelpxi.PathCapability.PATH_UNSUPPORTED
        card.set_source_channel("r1")
        assert card.is_source_channel("R1") and not card.is_configuration_channel("r1")
        for ask in (card.is_source_channel, card.is_configuration_channel):  # as xelpxi.Card: no quiet False
            with pytest.raises(xelpxi.PathError) as unknown_channel:
                ask("c99")
            assert unknown_channel.value.capability == xelpxi.PathCapability.PATH_UNSUPPORTED
        with pytest.raises(xelpxi.XelError) as unsupported:
            card.temperature
        assert (unsupported.value.code, unsupported.value.library_message) == (-9, "This Device Type is Not Supported.")
        assert not isinstance(unsupported.value, remote.RemoteError)
        with pytest.raises(remote.RemoteError) as unknown:
            r.Card("", session="nobody")
        assert unknown.value.status == grpc.StatusCode.INVALID_ARGUMENT
        card.set_configuration_channel("c10")
        card.connect("r3", "r4")  # through c10
        assert card.path("r4", "r3") == ["r4", "c10", "r3"] and card.connection_details()[-1].hops == ["r3", "c10", "r4"]
        with pytest.raises(xelpxi.PathError) as not_connected:
            card.path("r5", "c5")
        assert not_connected.value.capability == xelpxi.PathCapability.PATH_AVAILABLE
        other = r.Card("", session="bench")
        assert other.attached and other.connections == card.connections
        card.disconnect_all()


def test_tokens_are_required_and_refusals_logged(machine, tmp_path):
    tokens = tmp_path / "tokens"
    tokens.write_text("s3cret\nold expires=2001-01-01T00:00:00Z\n")
    tokens.chmod(0o600)
    server = Served(machine, "--listen", "127.0.0.1:0", "--token-file", str(tokens))
    try:
        for token in (None, "wrong", "old"):
            with xelpxi.connect(server.address, token=token) as r:
                with pytest.raises(remote.RemoteError) as refused:
                    r.find_cards()
                assert refused.value.status == grpc.StatusCode.UNAUTHENTICATED
        with xelpxi.connect(server.address, token="s3cret") as r:
            assert r.find_cards()
    finally:
        log = server.stop()
    for why in ("no token", "a wrong token", "an expired token"):
        assert why in log


def test_a_reservation_ends_with_its_killed_client_and_the_paths_stay(served):
    holder = _client(f"""
import sys, xelpxi
r = xelpxi.connect({served.address!r})
card = r.Card("PXI1::1::INSTR", session="holder")
card.connect("r1", "c1")
card.reserve(lease=0.5)
print("reserved", flush=True)
sys.stdin.read()
""")
    try:
        assert holder.stdout.readline().strip() == "reserved"
        with xelpxi.connect(served.address) as r:
            card = r.Card("PXI1::1::INSTR")
            with pytest.raises(remote.RemoteError) as refused:
                card.connect("r2", "c2")
            assert "reserved by session 'holder'" in str(refused.value)
            holder.kill()
            holder.wait(BOUND)

            def free():
                try:
                    card.connect("r2", "c2")
                    return True
                except remote.RemoteError:
                    return False
            until(free, "the killed client's lease running out")
            assert card.connections == [("r1", "c1"), ("r2", "c2")]
    finally:
        _end(holder)


def test_a_client_killed_mid_call_blocks_nothing(served):
    busy = subprocess.Popen([sys.executable, "-c", f"""
import xelpxi
r = xelpxi.connect({served.address!r})
card = r.Card("PXI1::5::INSTR")
print("running", flush=True)
for n in range(1000000):
    card.connect("r1", "c1")
    card.disconnect("r1", "c1")
"""], stdout=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert busy.stdout.readline().strip() == "running"
    finally:
        busy.kill()
        busy.wait(BOUND)
        busy.stdout.close()
    with xelpxi.connect(served.address) as r:
        card = r.Card("PXI1::5::INSTR")
        paths = card.connections
        assert paths in ([], [("r1", "c1")])  # the last call went through whole, or not at all
        card.connect("r2", "c2")
        card.disconnect_all(everyone=True)
        assert card.connections == []


def test_a_killed_server_started_again_finds_the_paths_as_they_were(machine):
    server = Served(machine, "--listen", "127.0.0.1:0")
    address = server.address
    with xelpxi.connect(address) as r:
        card = r.Card("PXI1::1::INSTR", session="kept")
        card.connect_multiple("r1->c1; r2->c2")
        server.kill()
        with pytest.raises(remote.RemoteError) as gone:
            card.connections
        assert gone.value.status == grpc.StatusCode.UNAVAILABLE
        server.stop()
        server = Served(machine, "--listen", address)
        try:
            def back():
                try:
                    r.find_cards()
                    return True
                except remote.RemoteError as error:
                    assert error.status == grpc.StatusCode.UNAVAILABLE
                    return False
            until(back, "the client reconnecting")
            again = r.Card("PXI1::1::INSTR", session="kept")
            assert again.connections == [("r1", "c1"), ("r2", "c2")]
            again.disconnect("r1", "c1")  # the dead server's paths are orphaned: anyone may take them down
            orphan = again.connection_details()[0]
            assert orphan.orphaned and not orphan.mine
            again.take_over("r2", "c2")  # and anyone may make them theirs
            taken = again.connection_details()[0]
            assert not taken.orphaned and taken.mine
            with pytest.raises(xelpxi.PathError) as absent:
                again.take_over("r1", "c1")
            assert absent.value.capability == xelpxi.PathCapability.PATH_AVAILABLE
        finally:
            server.stop()


def test_the_command_runs_on_the_server(served, machine):
    def xelpxi_remote(*words):
        return subprocess.run([str(COMMAND), "--remote", served.address, *words], capture_output=True, text=True,
                              env=machine, timeout=BOUND)
    assert "PXI1::1::INSTR" in xelpxi_remote("list").stdout
    assert xelpxi_remote("connect", "PXI1::1::INSTR", "r1", "c7").returncode == 0
    assert xelpxi_remote("connect", "PXI1::1::INSTR", "r2->c8", "r3->c9").returncode == 0
    refused = xelpxi_remote("connect", "PXI1::1::INSTR", "r1", "c99")
    assert refused.returncode == 1 and "path_unsupported" in refused.stderr
    assert xelpxi_remote("can-connect", "PXI1::1::INSTR", "r1", "c7").stdout.strip() == "path_exists"
    shown = xelpxi_remote("show", "PXI1::1::INSTR").stdout
    assert "3 paths" in shown and "r2->c8" in shown
    with xelpxi.connect(served.address) as r:  # the paths are the server's card's, for every client
        card = r.Card("PXI1::1::INSTR")
        assert card.connections == [("r1", "c7"), ("r2", "c8"), ("r3", "c9")]
        card.set_configuration_channel("c10")
        card.connect("r4", "r5")
    assert "r4->r5 (through c10)" in xelpxi_remote("paths", "PXI1::1::INSTR").stdout
    assert xelpxi_remote("disconnect", "PXI1::1::INSTR", "--all").returncode == 0
    assert "0 paths" in xelpxi_remote("paths", "PXI1::1::INSTR").stdout
    unreachable = subprocess.run([str(COMMAND), "--remote", "127.0.0.1:1", "list"], capture_output=True, text=True,
                                 env=machine, timeout=BOUND)
    assert unreachable.returncode == 1 and "UNAVAILABLE" in unreachable.stderr
    for words in (["update", "--help"], ["connect", "PXI1::1::INSTR", "-h"]):  # the command's help, no server asked
        helped = subprocess.run([str(COMMAND), "--remote", "127.0.0.1:1", *words], capture_output=True, text=True,
                                env=machine, timeout=BOUND)
        assert (helped.returncode, helped.stdout.split()[:3]) == (0, ["usage:", "xelpxi", words[0]]), helped


def test_a_system_is_served_from_its_folder(machine, tmp_path):
    systems = tmp_path / "systems"
    systems.mkdir()
    (systems / "bench.yaml").write_text(
        "name: bench\ncards:\n  m: PXI1::1::INSTR\nendpoints:\n"
        "  DMM: {channel: m/r1, role: instrument, source: true}\n"
        "  SRC: {channel: m/r2, role: instrument, source: true}\n"
        "  PIN7: {channel: m/c7, role: pin}\n"
        "exclusions:\n  - [DMM, SRC]\nroutes:\n  dmm_pin7: DMM -> PIN7\n")
    server = Served(machine, "--listen", "127.0.0.1:0", "--systems", str(systems))
    try:
        with xelpxi.connect(server.address) as r:
            rack = r.System("bench.yaml")
            assert rack.connect_route("dmm_pin7").path == "m/r1->m/c7"
            with pytest.raises(xelpxi.PathError):
                rack.connect("SRC", "PIN7")
            assert [route.name for route in rack.routes] == ["dmm_pin7"]
            assert r.Card("PXI1::9::INSTR").connections == []  # another card: not the system's
            with pytest.raises(remote.RemoteError) as outside:
                r.System("../../etc/passwd")
            assert outside.value.status in (grpc.StatusCode.PERMISSION_DENIED, grpc.StatusCode.NOT_FOUND)
            command = subprocess.run([str(COMMAND), "--remote", server.address, "system", "routes", "bench.yaml"],
                                     capture_output=True, text=True, env=machine, timeout=BOUND)
            assert "1 route" in command.stdout and "m/r1->m/c7" in command.stdout
            rack.disconnect_all()
            assert rack.routes == []
    finally:
        server.stop()


def _certificates(folder):
    """A CA, a server certificate for localhost and a client certificate it signed (openssl)."""
    def openssl(*words):
        subprocess.run(["openssl", *words], cwd=folder, check=True, capture_output=True, timeout=BOUND)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=xelpxi test CA")
    (folder / "san.cnf").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    for name in ("server", "client"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={'localhost' if name == 'server' else 'bench client'}")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "2", "-extfile", "san.cnf")


@pytest.mark.skipif(not Path("/usr/bin/openssl").exists(), reason="needs openssl to make certificates")
def test_mutual_tls_with_a_token(machine, tmp_path):
    _certificates(tmp_path)
    tokens = tmp_path / "tokens"
    tokens.write_text("t0ken\n")
    tokens.chmod(0o600)
    server = Served(machine, "--listen", "127.0.0.1:0", "--tls-cert", str(tmp_path / "server.pem"), "--tls-key",
                    str(tmp_path / "server.key"), "--client-ca", str(tmp_path / "ca.pem"), "--token-file", str(tokens))
    try:
        tls = remote.Tls(ca=str(tmp_path / "ca.pem"), cert=str(tmp_path / "client.pem"),
                         key=str(tmp_path / "client.key"), server_name="localhost")
        with xelpxi.connect(server.address, token="t0ken", tls=tls, timeout=BOUND) as r:
            assert r.find_cards()
        for refused_tls in (None, remote.Tls(ca=str(tmp_path / "ca.pem"), server_name="localhost")):
            with xelpxi.connect(server.address, token="t0ken", tls=refused_tls, timeout=BOUND) as r:
                with pytest.raises(remote.RemoteError) as refused:  # plain text, or no client certificate
                    r.find_cards()
                assert refused.value.status == grpc.StatusCode.UNAVAILABLE
    finally:
        server.stop()


def test_beyond_the_loopback_the_server_asks_for_tls_and_a_token(machine):
    refused = subprocess.run([str(COMMAND), "serve", "--listen", "0.0.0.0:0"], capture_output=True, text=True,
                             env=machine, timeout=BOUND)
    assert refused.returncode == 1 and "--insecure" in refused.stderr
    server = Served(machine, "--listen", "0.0.0.0:0", "--insecure")
    try:
        port = server.address.rsplit(":", 1)[1]
        with xelpxi.connect(f"127.0.0.1:{port}") as r:  # reached over the loopback only
            assert r.find_cards()
    finally:
        server.stop()


# ---------------------------------------------------------------------------
# Firmware update, relay wear and system reservations over the wire

def _flash(env, resource, count):
    """The image area of a card of the machine's shared chassis, as its simulator holds it."""
    read = subprocess.run([sys.executable, "-c", f"""
import sys
from xelpxi import sim
sim.use_shared_chassis({env["XELSIM_SHARED"]!r})
sys.stdout.write(sim.flash_read({resource!r}, 0x400000, {count}).hex())
"""], capture_output=True, text=True, env=env, timeout=BOUND, check=True)
    return bytes.fromhex(read.stdout)


@pytest.fixture
def instant(machine):
    """The machine's server with the library's waits (162 s an update) taking no time."""
    env = dict(machine, XELSIM_TIME_SCALE="0")
    server = Served(env, "--listen", "127.0.0.1:0")
    yield server, env
    server.stop()


UPDATABLE = "PXI1::12::INSTR"   # a 7351


def test_an_update_over_the_wire_loads_the_image_with_the_local_progress(instant, tmp_path):
    server, env = instant
    image = tmp_path / "image.bin"
    image.write_bytes(bytes(range(256)) * 3 + bytes(232))       # four chunks
    seen = []
    with xelpxi.connect(server.address) as r:
        card = r.Card(UPDATABLE, session="updater")
        assert card.update_firmware(str(image), progress=seen.append) == 1000
        assert all(isinstance(p, xelpxi.UpdateProgress) for p in seen)
        assert [p.chunks for p in seen] == [0, 1, 2, 3, 4, 4]           # as a local caller's callback
        assert seen[-1].phase == xelpxi.UpdateProgress.Phase.FINISHED and seen[-1].total_length == 1000
        update = card.state().update
        assert (update.running, update.session, update.programmed_bytes) == (False, "updater", 1000)
        with pytest.raises(KeyError, match="stop showing"):           # raised once the update is over, as locally
            card.update_firmware(str(image), progress=lambda p: (_ for _ in ()).throw(KeyError("stop showing")))
        for not_an_image in (tmp_path / "missing.bin", tmp_path):
            with pytest.raises(xelpxi.XelError) as unreadable:
                card.update_firmware(str(not_an_image))
            assert unreadable.value.code == -1 and not isinstance(unreadable.value, remote.RemoteError)
        card.connect("r1", "c1")
    assert _flash(env, UPDATABLE, 1000) == image.read_bytes()
    command = subprocess.run([str(COMMAND), "--remote", server.address, "update", UPDATABLE, str(image)],
                             capture_output=True, text=True, env=env, timeout=BOUND)
    assert command.returncode == 0 and "1000 bytes programmed" in command.stdout, command.stderr


def test_a_client_killed_during_an_update_leaves_it_to_end_and_the_server_serving(machine, tmp_path):
    # The waits take a little real time, so that the client most often dies
    # mid-update; what is checked holds wherever it died.
    env = dict(machine, XELSIM_TIME_SCALE="0.002")
    server = Served(env, "--listen", "127.0.0.1:0")
    image = tmp_path / "image.bin"
    image.write_bytes(bytes((7 * i) & 0xFF for i in range(5000)))
    client = _client(f"""
import sys, xelpxi
card = xelpxi.connect({server.address!r}).Card({UPDATABLE!r}, session="doomed")
def progress(p):
    print("updating", flush=True)
    sys.stdin.read()                      # holds here until killed
card.update_firmware({str(image)!r}, progress=progress)
""")
    try:
        assert client.stdout.readline().strip() == "updating"
        client.kill()
        client.wait(BOUND)
        with xelpxi.connect(server.address) as r:
            card = r.Card(UPDATABLE)
            until(lambda: card.state().update is not None and not card.state().update.running, "the update's end")
            update = card.state().update
            assert (update.error, update.programmed_bytes) == ("", 5000)
            card.connect("r1", "c1")                                # the card is free, the server serves
            assert card.connections == [("r1", "c1")]
        assert _flash(env, UPDATABLE, 5000) == image.read_bytes()
    finally:
        _end(client)
        log = server.stop()
    assert "went away; the update ran to its end" in log or "ended: 5000 bytes programmed" in log


def test_relay_counts_over_the_wire_are_the_server_cards(served, machine):
    with xelpxi.connect(served.address) as r:
        card = r.Card("PXI1::5::INSTR")
        card.connect("r1", "c1")
        counts = card.relay_counts()
        assert counts and all(isinstance(n, int) and n > 0 for n in counts.values())
        relay = sorted(counts)[0]
        assert card.relay_count(relay) == counts[relay]
        with pytest.raises(xelpxi.XelError) as unknown:
            card.relay_count("99.99")
        assert not isinstance(unknown.value, remote.RemoteError)
        assert card.rated_relay_operations() == 100_000_000
        assert "PXI1::5::INSTR" in card.relay_identity()
    shown = subprocess.run([str(COMMAND), "--remote", served.address, "wear", "PXI1::5::INSTR", "--json"],
                           capture_output=True, text=True, env=machine, timeout=BOUND)
    assert shown.returncode == 0, shown.stderr
    assert json.loads(shown.stdout)["relays"] == counts


def test_a_system_reservation_ends_with_its_killed_client_and_the_routes_stay(machine, tmp_path):
    systems = tmp_path / "systems"
    systems.mkdir()
    (systems / "bench.yaml").write_text(
        "name: bench\ncards:\n  m: PXI1::1::INSTR\nendpoints:\n"
        "  DMM: {channel: m/r1, role: instrument, source: true}\n"
        "  PIN7: {channel: m/c7, role: pin}\n  PIN8: {channel: m/c8, role: pin}\n"
        "routes:\n  dmm_pin7: DMM -> PIN7\n")
    server = Served(machine, "--listen", "127.0.0.1:0", "--systems", str(systems))
    holder = _client(f"""
import sys, xelpxi
rack = xelpxi.connect({server.address!r}).System("bench.yaml", session="holder")
rack.connect_route("dmm_pin7")
rack.reserve(lease=0.5)
print("reserved", flush=True)
sys.stdin.read()
""")
    try:
        assert holder.stdout.readline().strip() == "reserved"
        with xelpxi.connect(server.address) as r:
            rack = r.System("bench.yaml", session="other")
            assert rack.reserved_by_session == "holder"
            with pytest.raises(remote.RemoteError) as refused:
                rack.disconnect_all()
            assert "reserved by session 'holder'" in str(refused.value)
            assert [route.name for route in rack.routes] == ["dmm_pin7"]      # others read
            local = subprocess.run([str(COMMAND), "disconnect", "PXI1::1::INSTR", "r1", "c7"], capture_output=True,
                                   text=True, env=machine, timeout=BOUND)
            assert local.returncode == 1 and "reserved" in local.stderr      # the machine's programs read, too
            holder.kill()
            holder.wait(BOUND)
            until(lambda: rack.reserved_by_session == "", "the killed client's lease running out")
            assert [route.name for route in rack.routes] == ["dmm_pin7"]      # the routes stay
            rack.disconnect_all()
    finally:
        _end(holder)
        server.stop()
