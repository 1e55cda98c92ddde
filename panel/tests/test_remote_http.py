"""`xelpxi panel --remote`: the panel's HTTP interface on the cards of another
machine's `xelpxi serve`.  The "machine" is a server process with a simulated
chassis and a state folder of its own (the demo chassis: three cards); the
panel runs with another chassis (the default one: six cards), so every card
and path it shows can only have come through the service."""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import DEMO_CHASSIS, Machine, Panel, XELPXI, card_path, panel_env

CARD = "PXI1::1::INSTR"  # 7350: 8 x 26
BOUND = 20.0  # seconds: the most any wait below may take


def until(condition, what):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"{what} did not happen within {BOUND} s")


def test_lists_the_remote_machines_cards_and_names_it(machine, remote_panel):
    chassis = remote_panel.ok("GET", "/api/chassis")
    assert chassis["remote"] == machine.address
    assert not chassis["simulated"] and not chassis["readBack"]
    cards = {c["resource"]: c for c in chassis["cards"]}
    assert {r: (c["model"], c["kind"], c["rows"], c["columns"]) for r, c in cards.items()} == {
        "PXI1::1::INSTR": ("7350", "matrix", 8, 26),
        "PXI1::3::INSTR": ("7361", "channels", 1, 48),
        "PXI1::9::INSTR": ("7340", "matrix", 32, 132),
    }
    assert not any(c["up"] for c in cards.values())
    until(lambda: any("remote machine " + machine.address in line for line in remote_panel.lines), "the banner")
    # The identity comes from the service, temperature included.
    card = remote_panel.ok("POST", card_path("PXI1::9::INSTR", "bring-up"))
    assert card["up"] and card["identity"]["temperature"] == pytest.approx(31.5)
    assert [m["present"] for m in card["identity"]["modules"]].count(False) == 1  # module 3 is missing


def test_paths_are_the_remote_machines_with_their_owners(machine, remote_panel):
    view = remote_panel.ok("GET", card_path(CARD, "view"))
    assert view["source"] == "remote" and not view["up"] and view["paths"] == []
    status, refused = remote_panel.post(card_path(CARD, "connect"), {"a": "r1", "b": "c3"})
    assert status == 409 and "not brought up" in refused["error"]

    remote_panel.ok("POST", card_path(CARD, "bring-up"))
    card = remote_panel.ok("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c3"})
    assert [(c["a"], c["b"], c["mine"], c["owner"]["label"]) for c in card["connections"]] == [("r1", "c3", True, "panel")]
    assert re.search(r"r1->c3 .*xelpxi serve", machine.run("paths", CARD))  # held by the service's card

    machine.run("connect", CARD, "r2", "c4")  # another program of that machine
    view = until(lambda: (lambda v: v if len(v["paths"]) == 2 else None)(remote_panel.ok("GET", card_path(CARD, "view"))),
                 "the other program's path in the view")
    other = next(p for p in view["paths"] if p["a"] == "r2")
    assert not other["mine"] and other["owner"]["program"] == "xelpxi" and other["state"] == "closed"
    row, column = 2, 4
    assert view["cells"][(row - 1) * 26 + column - 1] == "1" and view["cells"].count("1") == 2

    answer = remote_panel.ok("GET", card_path(CARD, "can-connect") + "?a=r1&b=c4")
    assert answer["capability"] == "path_available"
    status, refused = remote_panel.post(card_path(CARD, "connect"), {"a": "r1", "b": "c99"})
    assert status == 400 and "no channel" in refused["error"]

    # Clear paths takes the panel's own; the other program's goes only when asked.
    card = remote_panel.ok("POST", card_path(CARD, "clear"))
    assert [(c["a"], c["b"]) for c in card["connections"]] == [("r2", "c4")]
    card = remote_panel.ok("POST", card_path(CARD, "disconnect"), {"a": "r2", "b": "c4", "everyone": True})
    assert card["connections"] == []
    assert "r2->c4" not in machine.run("paths", CARD)


def test_a_path_through_a_configuration_channel_is_drawn_by_its_hops(machine, remote_panel):
    remote_panel.ok("POST", card_path(CARD, "bring-up"))
    remote_panel.ok("POST", card_path(CARD, "configuration"), {"channel": "c10"})
    card = remote_panel.ok("POST", card_path(CARD, "connect"), {"a": "r1", "b": "r2"})
    assert [c["hops"] for c in card["connections"]] == [["r1", "c10", "r2"]]
    view = remote_panel.ok("GET", card_path(CARD, "view"))
    assert [(p["hops"], p["state"]) for p in view["paths"]] == [(["r1", "c10", "r2"], "closed")]
    column = 10
    assert [i for i, v in enumerate(view["cells"]) if v == "1"] == [column - 1, 26 + column - 1]  # r1 and r2 at c10


@pytest.mark.parametrize("method, tail, body", [
    ("POST", "scan", {"list": "r1->c1:3"}),
    ("GET", "scan", None),
    ("POST", "scan/abort", None),
    ("POST", "self-test", {"module": 1}),
])
def test_what_the_service_does_not_serve_is_refused(machine, remote_panel, method, tail, body):
    resource = "PXI1::9::INSTR" if "module" in (body or {}) else CARD
    remote_panel.ok("POST", card_path(resource, "bring-up"))
    status, answer = remote_panel.request(method, card_path(resource, tail), body)
    assert status == 501, answer
    assert "not served by the remote service at " + machine.address in answer["error"]


def test_wear_is_the_remote_layers_count(machine, remote_panel):
    status, answer = remote_panel.get(card_path(CARD, "wear"))
    assert status == 200 and answer["card"] is None  # not up: this machine's store knows nothing of it
    remote_panel.ok("POST", card_path(CARD, "bring-up"))
    before = remote_panel.ok("GET", card_path(CARD, "wear"))
    remote_panel.ok("POST", card_path(CARD, "connect"), {"a": "r2", "b": "c4"})
    remote_panel.ok("POST", card_path(CARD, "disconnect"), {"a": "r2", "b": "c4"})
    after = remote_panel.ok("GET", card_path(CARD, "wear"))
    grown = {i: after["counts"][i] - before["counts"][i] for i in range(8 * 26) if after["counts"][i] != before["counts"][i]}
    assert grown == {1 * 26 + 3: 2} and after["card"] == "7350 at " + CARD + " (no serial number)"
    assert json.loads(machine.run("wear", CARD, "--json"))["relays"]["1.3"] == after["counts"][1 * 26 + 3]  # that machine's


def test_a_firmware_update_runs_on_the_remote_machine():
    machine = Machine(chassis=None, env={"XELSIM_TIME_SCALE": "0"})  # the default cards; no waits
    p = Panel(["--remote", machine.address], env=panel_env())
    try:
        resource = "PXI1::5::INSTR"  # 7350K
        p.ok("POST", card_path(resource, "bring-up"))
        image = bytes(range(256)) * 10 + b"tail"
        status, started = p.post(card_path(resource, "firmware"), image, content_type="application/octet-stream")
        assert status in (200, 202), started
        u = until(lambda: (lambda u: u if u["state"] in ("finished", "failed") else None)(
            p.ok("GET", card_path(resource, "firmware"))), "the update's end")
        assert u["state"] == "finished" and u["bytes"] == len(image), u
        status, refused = p.post(card_path(CARD, "firmware"), image, content_type="application/octet-stream")
        assert status == 422 and "no firmware update" in refused["error"]
    finally:
        p.stop()
        machine.stop()


def test_connection_options_and_refusals_at_start(tmp_path):
    tokens = tmp_path / "tokens"
    tokens.write_text("s3cret\n")
    tokens.chmod(0o600)
    machine = Machine("--token-file", str(tokens))
    try:
        # The global form takes the same options as `xelpxi --remote`.
        started = subprocess.Popen([XELPXI, "--remote", machine.address, "--token-file", str(tokens), "panel",
                                    "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=panel_env())
        first = started.stdout.readline()
        started.terminate()
        started.wait(timeout=BOUND)
        started.stdout.close()
        started.stderr.close()
        assert first.startswith("xelpxi panel: serving "), first

        cases = [
            ([], "UNAUTHENTICATED"),
            (["--token-file", str(tokens), "--chassis", str(DEMO_CHASSIS)], "--chassis"),
            (["--token-file", str(tokens), "--system", "x.yaml"], "--system"),
        ]
        for extra, said in cases:
            done = subprocess.run([XELPXI, "panel", "--port", "0", "--remote", machine.address, *extra],
                                  capture_output=True, text=True, timeout=60, env=panel_env())
            assert done.returncode == 1 and said in done.stderr, (extra, done.stderr)
    finally:
        machine.stop()
    gone = "127.0.0.1:1"  # a port nothing serves (a freed free port could be taken again meanwhile)
    done = subprocess.run([XELPXI, "panel", "--port", "0", "--remote", gone], capture_output=True, text=True,
                          timeout=60, env=panel_env())
    assert done.returncode == 1 and gone in done.stderr and "UNAVAILABLE" in done.stderr, done.stderr


def test_a_service_that_is_gone_is_named_in_the_answer(machine, remote_panel):
    remote_panel.ok("POST", card_path(CARD, "bring-up"))
    machine.stop()
    status, answer = remote_panel.post(card_path(CARD, "connect"), {"a": "r1", "b": "c3"})
    assert status == 502 and answer["grpcStatus"] == "UNAVAILABLE", answer
    assert answer["error"].startswith("the remote service: ")
    view = remote_panel.ok("GET", card_path(CARD, "view"))
    assert view["up"] and "UNAVAILABLE" in view["readError"]  # the last state stays shown, with why


@pytest.mark.skipif(not os.path.exists("/usr/bin/openssl"), reason="needs openssl to make certificates")
def test_mutual_tls_reaches_the_service(tmp_path):
    # Self-signed certificates, each its own CA: the server's and the panel's.
    for name in ("server", "panel"):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost", "-keyout", f"{name}.key", "-out", f"{name}.pem"],
                       cwd=tmp_path, check=True, capture_output=True, timeout=60)
    machine = Machine("--tls-cert", str(tmp_path / "server.pem"), "--tls-key", str(tmp_path / "server.key"),
                      "--client-ca", str(tmp_path / "panel.pem"))
    try:
        p = Panel(["--remote", machine.address, "--tls-ca", str(tmp_path / "server.pem"), "--tls-server-name", "localhost",
                   "--tls-cert", str(tmp_path / "panel.pem"), "--tls-key", str(tmp_path / "panel.key")], env=panel_env())
        try:
            assert len(p.ok("GET", "/api/chassis")["cards"]) == 3
        finally:
            p.stop()
    finally:
        machine.stop()
