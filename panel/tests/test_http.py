"""The panel's HTTP interface, with `xelpxi panel` as a process on the
simulated chassis (the default chassis: one card of each type)."""
import concurrent.futures
import http.client
import json
import os
import pathlib
import socket
import struct
import subprocess
import time

import pytest

from conftest import Panel, ROOT, XELPXI, card_path, start_panel

CARD = "PXI1::1::INSTR"  # 7350: 8 x 26


def cell(view, row, column):
    return view["cells"][(row - 1) * view["columns"] + (column - 1)]


def test_chassis_lists_every_card_with_its_shape(panel):
    chassis = panel.ok("GET", "/api/chassis")
    assert chassis["simulated"] and chassis["readBack"]
    cards = {c["resource"]: c for c in chassis["cards"]}
    shapes = {
        "PXI1::1::INSTR": ("7350", "matrix", 8, 26),
        "PXI1::2::INSTR": ("7360", "none", 0, 0),
        "PXI1::3::INSTR": ("7361", "channels", 1, 48),
        "PXI1::6::INSTR": ("7362", "channels", 1, 28),
        "PXI1::9::INSTR": ("7340", "matrix", 32, 132),
        "PXI1::11::INSTR": ("7390", "channels", 1, 110),
    }
    for resource, (model, kind, rows, columns) in shapes.items():
        c = cards[resource]
        assert (c["model"], c["kind"], c["rows"], c["columns"]) == (model, kind, rows, columns), resource
        assert not c["up"] and c["identity"] is None
    assert "PXI1::14::INSTR" not in cards  # the foreign device is no card of the search
    card7362 = panel.ok("GET", card_path("PXI1::6::INSTR"))
    assert card7362["rowNames"] == ["com"]
    offered = card7362["columnOffered"]
    assert len(offered) == 28 and all(offered)
    assert panel.ok("GET", card_path("PXI1::9::INSTR"))["moduleColumns"] == 11


def test_bring_up_reads_the_identity(panel):
    card = panel.ok("POST", card_path("PXI1::9::INSTR", "bring-up"))
    assert card["up"]
    identity = card["identity"]
    assert identity["fpgaVersion"] and identity["temperature"] is not None
    assert [m["slot"] for m in identity["modules"]] == list(range(1, 13))
    assert all(m["present"] for m in identity["modules"])
    listed = {c["resource"]: c for c in panel.ok("GET", "/api/chassis")["cards"]}
    assert listed["PXI1::9::INSTR"]["identity"] == identity


def test_paths_show_in_the_view_as_the_card_holds_them(panel):
    view = panel.ok("GET", card_path(CARD, "view"))
    assert view["source"] == "simulator" and not view["up"]
    assert (view["rows"], view["columns"]) == (8, 26) and set(view["cells"]) == {"0"}
    panel.ok("POST", card_path(CARD, "bring-up"))
    card = panel.ok("POST", card_path(CARD, "connect"), {"a": "R1", "b": "c3"})
    owner = card["connections"][0].pop("owner")
    assert owner["program"] == "xelpxi" and owner["label"] == "panel"
    assert card["connections"] == [{"a": "r1", "b": "c3", "hops": ["r1", "c3"], "mine": True, "orphaned": False}]
    panel.ok("POST", card_path(CARD, "connect"), {"routes": "r1->c5; r2->c5"})
    view = panel.ok("GET", card_path(CARD, "view"))
    assert [cell(view, 1, 3), cell(view, 1, 5), cell(view, 2, 5)] == ["1", "1", "1"]
    assert view["cells"].count("0") == 8 * 26 - 3
    panel.ok("POST", card_path(CARD, "disconnect"), {"a": "c3", "b": "r1"})
    view = panel.ok("GET", card_path(CARD, "view"))
    assert cell(view, 1, 3) == "0" and cell(view, 1, 5) == "1"  # the other path of row 1 stays whole
    panel.ok("POST", card_path(CARD, "clear"))
    assert set(panel.ok("GET", card_path(CARD, "view"))["cells"]) == {"0"}


def test_another_programs_path_shows_with_its_owner_and_goes_only_when_asked(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    panel.ok("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c1"})
    # A living program beside the panel: the command's shell, holding a path.
    shell = subprocess.Popen([XELPXI, "shell"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=panel.env)
    try:
        shell.stdin.write(f"connect {CARD} r4 c4\n")
        shell.stdin.flush()
        assert shell.stdout.readline() == f"{CARD}: connected r4->c4\n"
        view = panel.ok("GET", card_path(CARD, "view"))
        theirs = [p for p in view["paths"] if p["a"] == "r4"]
        assert len(theirs) == 1 and theirs[0]["mine"] is False and not theirs[0]["orphaned"]
        assert theirs[0]["owner"]["pid"] == shell.pid and theirs[0]["owner"]["program"] == "xelpxi"
        assert [cell(view, 1, 1), cell(view, 4, 4)] == ["1", "1"]
        status, answer = panel.post(card_path(CARD, "disconnect"), {"a": "r4", "b": "c4"})
        assert status >= 400 and "everyone" in answer["error"], answer
        panel.ok("POST", card_path(CARD, "clear"))  # the panel's own paths only
        view = panel.ok("GET", card_path(CARD, "view"))
        assert [cell(view, 1, 1), cell(view, 4, 4)] == ["0", "1"]
        panel.ok("POST", card_path(CARD, "disconnect"), {"a": "r4", "b": "c4", "everyone": True})
        assert set(panel.ok("GET", card_path(CARD, "view"))["cells"]) == {"0"}
    finally:
        shell.stdin.close()
        shell.wait(timeout=30)


def test_a_switch_card_connects_channels_to_com(panel):
    panel.ok("POST", card_path("PXI1::3::INSTR", "bring-up"))
    panel.ok("POST", card_path("PXI1::3::INSTR", "connect"), {"a": "ch7", "b": "com"})
    view = panel.ok("GET", card_path("PXI1::3::INSTR", "view"))
    assert (view["rows"], view["columns"]) == (1, 48)
    assert [i + 1 for i, v in enumerate(view["cells"]) if v != "0"] == [7]


def test_refused_paths_carry_their_capability(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    panel.ok("POST", card_path(CARD, "source"), {"channel": "r1"})
    panel.ok("POST", card_path(CARD, "source"), {"channel": "r2", "source": True})
    panel.ok("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c1"})
    cases = [
        ({"a": "r2", "b": "c1"}, "source_conflict", "two source channels"),
        ({"a": "r1", "b": "r3"}, "path_unsupported", "no relay joins"),
        ({"a": "r1", "b": "c1"}, "path_exists", "is connected"),
    ]
    for body, capability, reason in cases:
        status, answer = panel.post(card_path(CARD, "connect"), body)
        assert status == 409, answer
        assert answer["capability"] == capability and reason in answer["reason"], answer
        assert answer["route"] and answer["error"]
    check = panel.ok("GET", card_path(CARD, "can-connect") + "?a=r2&b=c1")
    assert check["capability"] == "source_conflict"
    card = panel.ok("GET", card_path(CARD))
    assert card["sources"] == ["r1", "r2"] and len(card["connections"]) == 1


def test_bad_requests_get_a_4xx_with_a_message(panel):
    assert panel.post(card_path(CARD, "connect"), {"a": "r1", "b": "c1"})[0] == 409  # not brought up
    panel.ok("POST", card_path(CARD, "bring-up"))
    panel.ok("POST", card_path("PXI1::3::INSTR", "bring-up"))
    panel.ok("POST", card_path("PXI1::2::INSTR", "bring-up"))
    connect = card_path(CARD, "connect")
    cases = [
        ("GET", card_path("PXI9::9::INSTR"), None, {}, 404, "no card PXI9::9::INSTR"),
        ("GET", "/api/nothing", None, {}, 404, "no such page"),
        ("POST", connect, {"a": "r1", "b": "c99"}, {}, 400, 'no channel "c99" (its channels: r1..r8, c1..c26)'),
        ("POST", connect, "{not json", {}, 400, "not valid JSON"),
        ("POST", connect, [1, 2], {}, 400, "JSON object"),
        ("POST", connect, {"a": 1, "b": "c1"}, {}, 400, '"a" as a string'),
        ("POST", connect, {"a": "r1"}, {}, 400, '"b" as a string'),
        ("POST", connect, {"routes": "r1->"}, {}, 400, "r1->"),
        ("POST", connect, "a=r1", {"Content-Type": "application/x-www-form-urlencoded"}, 415, "JSON"),
        ("GET", card_path(CARD, "can-connect") + "?a=r1", None, {}, 400, "b=CHANNEL"),
        ("POST", card_path(CARD, "source"), {"channel": "r1", "source": "yes"}, {}, 400, "true or false"),
        ("POST", card_path(CARD, "self-test"), {"module": 13}, {}, 400, "outside 1-12"),
        ("POST", card_path(CARD, "self-test"), {"module": 2}, {}, 422, "only the 7340"),
        ("POST", card_path("PXI1::3::INSTR", "configuration"), {"channel": "ch1"}, {}, 422, "no configuration"),
        ("POST", card_path("PXI1::2::INSTR", "connect"), {"a": "r1", "b": "c1"}, {}, 422, "has no channels"),
        ("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c1"}, {"Origin": "http://example.com"}, 403, "another site"),
        ("GET", "/api/chassis", None, {"Host": "attacker.example:80"}, 421, "its own address"),
    ]
    for method, path, body, headers, status, message in cases:
        content_type = headers.pop("Content-Type", "application/json")
        got, answer = panel.request(method, path, body, content_type=content_type, headers=headers)
        assert (got, message in answer.get("error", "")) == (status, True), (method, path, body, answer)
    assert panel.ok("GET", card_path(CARD))["connections"] == []  # nothing of that changed the card


def test_firmware_uploads_that_are_refused_before_any_erase(panel):
    panel.ok("POST", card_path("PXI1::5::INSTR", "bring-up"))  # 7350K: has an update
    panel.ok("POST", card_path(CARD, "bring-up"))  # 7350: has none
    area = 2097152
    firmware = card_path("PXI1::5::INSTR", "firmware")
    cases = [
        (firmware, b"\0" * (area + 1), "application/octet-stream", 413, "larger than the card's image area (2097152 bytes); nothing was erased"),
        (firmware, b"", "application/octet-stream", 400, "empty"),
        (firmware, b"\1\2", "application/json", 415, "octet-stream"),
        (card_path(CARD, "firmware"), b"\1\2", "application/octet-stream", 422, "(7350) has no firmware update"),
        (card_path("PXI1::10::INSTR", "firmware"), b"\1\2", "application/octet-stream", 409, "not brought up"),
    ]
    for path, body, content_type, status, message in cases:
        got, answer = panel.post(path, body, content_type=content_type)
        assert (got, message in answer["error"]) == (status, True), (path, answer)
        assert "/tmp" not in answer["error"] and "xelpxi-panel-image" not in answer["error"]
    assert panel.ok("GET", firmware)["state"] == "idle"
    # A body past the server's own limit is cut off unread, with a message too.
    got, answer = panel.post(firmware, b"\0" * (4 * area + 1), content_type="application/octet-stream")
    assert got == 413 and "nothing was read" in answer["error"]


def test_holds_under_a_burst_of_requests(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    requests = []
    for i in range(300):
        kind = i % 5
        if kind == 0:
            requests.append(("GET", card_path(CARD, "view"), None, 200))
        elif kind == 1:
            requests.append(("GET", "/api/chassis", None, 200))
        elif kind == 2:
            requests.append(("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c99"}, 400))
        elif kind == 3:
            requests.append(("GET", card_path("PXI7::7::INSTR", "view"), None, 404))
        else:
            column = 1 + (i // 5) % 26
            requests.append(("POST", card_path(CARD, "connect"), {"a": "r%d" % (1 + i % 8), "b": "c%d" % column}, None))

    def run(r):
        method, path, body, expected = r
        status, answer = panel.request(method, path, body)
        return expected is None or status == expected, status

    def garbage(i):
        with socket.create_connection((panel.host, panel.port), timeout=5) as s:
            if i % 2:
                s.sendall(b"\x16\x03\x01 not http at all\r\n\r\n")
                s.recv(100)
            else:  # asks for the page and hangs up at once, unread
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.sendall(b"GET /panel.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % panel.port)

    with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
        junk = list(pool.map(garbage, range(20)))
        results = list(pool.map(run, requests))
    assert len(junk) == 20
    assert all(ok for ok, _ in results), [s for ok, s in results if not ok][:5]
    # The card holds exactly the paths the panel reports.
    card = panel.ok("GET", card_path(CARD))
    view = panel.ok("GET", card_path(CARD, "view"))
    closed = sorted((i // 26 + 1, i % 26 + 1) for i, v in enumerate(view["cells"]) if v == "1")
    assert closed == sorted((int(p["a"][1:]), int(p["b"][1:])) for p in card["connections"])
    assert closed and "2" not in view["cells"]


def test_serves_the_page_and_nothing_from_elsewhere(panel):
    status, page = panel.request("GET", "/")
    assert status == 200 and b"/panel.js" in page
    for path in ("/panel.js", "/panel.css"):
        status, body = panel.request("GET", path)
        assert status == 200 and body
    for path in ("/", "/panel.js", "/panel.css"):
        body = panel.request("GET", path)[1]
        assert b"http://" not in body.replace(b"http://www.w3.org/2000/svg", b"") and b"https://" not in body, path


def test_listen_on_another_address_says_what_it_exposes():
    p = Panel(["--listen", "0.0.0.0"])
    status, out, _ = p.stop()
    assert status == 0
    assert "reachable from other machines" in out and "switch the cards' relays" in out


def test_on_a_vendor_visa_the_panel_says_it_cannot_read_back():
    env = dict(os.environ)
    foreign = pathlib.Path(os.environ.get("XELPXI_FOREIGN_VISA", ROOT / "build" / "foreign-visa"))
    env["LD_LIBRARY_PATH"] = str(foreign) + ":" + env.get("LD_LIBRARY_PATH", "")
    p = Panel([], env)
    chassis = p.ok("GET", "/api/chassis")
    status, out, _ = p.stop()
    assert not chassis["simulated"] and chassis["cards"] == []
    assert "cannot read relays back" in out and status == 0


def test_a_firmware_update_reports_its_progress_from_the_library_lines():
    # A hundredth of the real waits: the erase takes 1.6 s instead of 161 s.
    p = Panel([], dict(os.environ, XELSIM_TIME_SCALE="0.01"))
    try:
        resource = "PXI1::5::INSTR"
        p.ok("POST", card_path(resource, "bring-up"))
        p.ok("POST", card_path(CARD, "bring-up"))
        image = bytes(range(256)) * 10 + b"tail"  # 11 chunks of 256 bytes
        status, started = p.post(card_path(resource, "firmware"), image, content_type="application/octet-stream")
        assert status == 202 and started["state"] == "erasing", started
        # While the library erases, actions on the card are refused at once, another card
        # goes on switching, and reads still answer.
        status, refused = p.post(card_path(resource, "self-test"), {})
        assert status == 409 and "firmware update of " + resource in refused["error"]
        p.ok("POST", card_path(CARD, "connect"), {"a": "r1", "b": "c1"})
        assert p.ok("GET", card_path(CARD, "view"))["updating"] is False
        assert p.ok("GET", "/api/chassis")["updating"] == resource
        # Answered without waiting for the update: it is still under way.
        assert p.ok("GET", card_path(resource, "firmware"))["state"] in ("erasing", "programming")
        seen = []
        deadline = time.monotonic() + 120  # a bound for a stuck update only: a busy machine may be slow
        while time.monotonic() < deadline:
            u = p.ok("GET", card_path(resource, "firmware"))
            if not seen or seen[-1] != u["state"]:
                seen.append(u["state"])
            if u["state"] in ("finished", "failed"):
                break
            time.sleep(0.01)
        assert seen[0] == "erasing" and seen[-1] == "finished", (seen, u)
        assert u["bytes"] == len(image) and u["fraction"] == 1 and u["expectedChunks"] == 11
        assert "programmed 2564 of 2564 bytes" == u["message"]
        p.ok("POST", card_path(resource, "self-test"), {})  # served again
    finally:
        p.stop()


def test_wear_is_the_layers_count_of_each_crosspoint_relay(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    before = panel.ok("GET", card_path(CARD, "wear"))
    assert before["available"] and before["source"] == "layer" and (before["rows"], before["columns"]) == (8, 26)
    assert before["relays"][1 * 26 + 3] == "1.3"  # r2 c4: the crosspoint relay of word 1, bit 3
    for _ in range(2):
        panel.ok("POST", card_path(CARD, "connect"), {"a": "r2", "b": "c4"})
        panel.ok("POST", card_path(CARD, "disconnect"), {"a": "r2", "b": "c4"})
    after = panel.ok("GET", card_path(CARD, "wear"))
    grown = {i: after["counts"][i] - before["counts"][i] for i in range(8 * 26) if after["counts"][i] != before["counts"][i]}
    assert grown == {1 * 26 + 3: 4}  # closed and opened twice
    assert after["card"] == "7350 at " + CARD + " (no serial number)"
    most = after["mostWorn"]["operations"]
    assert most >= 4 and after["ratedOperations"] == 10**8 and after["lifeUsed"] == most / 10**8
    status, answer = panel.get(card_path("PXI1::2::INSTR", "wear"))
    assert status == 200 and not answer["available"] and "no crosspoints" in answer["message"]


def test_wear_of_a_card_not_brought_up_is_what_the_store_holds(panel):
    """Another program's operations, as `xelpxi wear` shows them too."""
    card = "PXI1::5::INSTR"  # 7350K, kept by its resource (no serial number set)
    unknown = panel.ok("GET", card_path(card, "wear"))
    assert unknown["available"] and unknown["card"] is None and not any(unknown["counts"])
    for words in (["connect", card, "r3", "c20"], ["disconnect", card, "r3", "c20"]):
        subprocess.run([XELPXI, *words], env=panel.env, check=True, capture_output=True, timeout=60)
    wear = panel.ok("GET", card_path(card, "wear"))
    assert wear["card"] == "7350K at " + card + " (no serial number)"
    assert wear["counts"][2 * 28 + 19] == 2
    command = subprocess.run([XELPXI, "wear", card, "--json"], env=panel.env, check=True, capture_output=True,
                             text=True, timeout=60)
    relays = json.loads(command.stdout)["relays"]
    assert wear["counts"] == [relays.get(relay, 0) for relay in wear["relays"]]


def raw_exchange(panel, data, read_until_close=True):
    """The answer to bytes sent on a connection of their own."""
    with socket.create_connection((panel.host, panel.port), timeout=30) as s:
        s.sendall(data)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
            if not read_until_close and b"\r\n\r\n" in answer:
                break
        return answer


def test_every_request_needs_the_token_before_anything_else(panel):
    assert panel.token and len(panel.token) == 48 and "?token=" + panel.token in panel.url
    bad = {"Authorization": "Token " + "0" * 48}
    none = {"Authorization": ""}
    cases = [
        ("GET", "/api/chassis", none, 401),
        ("GET", "/api/chassis", bad, 403),
        ("GET", "/", none, 401),
        ("GET", "/api/nothing", none, 401),  # before the route is looked up
        ("POST", card_path(CARD, "connect"), dict(none, Host="attacker.example:80"), 401),  # before the Host check
        ("GET", "/api/chassis", {"Authorization": "Bearer " + panel.token}, 200),
        ("GET", "/api/chassis", {"Authorization": "", "Cookie": "other=1; xelpxi-panel-token-%d=%s" % (panel.port, panel.token)}, 200),
        ("GET", "/api/chassis", {"Authorization": "", "Cookie": "xelpxi-panel-token-1=" + panel.token}, 401),  # another port's
        ("GET", "/api/chassis?token=" + panel.token, none, 200),
        ("GET", "/api/chassis?token=nope", none, 403),
    ]
    for method, path, headers, status in cases:
        got, answer = panel.request(method, path, headers=headers)
        assert got == status, (method, path, headers, answer)
        if status >= 400:
            assert "token" in answer["error"]
    assert panel.ok("GET", card_path(CARD))["connections"] == []
    # The printed address: the page's address loses the token, the cookie keeps it.
    connection = http.client.HTTPConnection(panel.host, panel.port, timeout=30)
    connection.request("GET", "/?token=" + panel.token)
    response = connection.getresponse()
    response.read()
    assert response.status == 303 and response.getheader("Location") == "/"
    cookie = response.getheader("Set-Cookie")
    assert cookie.startswith("xelpxi-panel-token-%d=%s;" % (panel.port, panel.token))
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    connection.close()


def test_no_token_serves_anyone_and_warns():
    p = Panel(["--no-token"])
    try:
        assert p.token is None and "token" not in p.url
        assert p.request("GET", "/api/chassis", headers={"Authorization": ""})[0] == 200
    finally:
        status, out, _ = p.stop()
    assert status == 0 and "warning: --no-token" in out and "every user" in out


def test_slow_clients_hold_no_thread(panel):
    # More slow connections than the server has threads of any kind: each
    # sends part of a request and a byte now and then.
    slow = [socket.create_connection((panel.host, panel.port), timeout=30) for _ in range(80)]
    try:
        for i, s in enumerate(slow):
            s.sendall(b"GET /api/chassis HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % panel.port if i % 2 else b"G")
        for round_ in range(3):
            for s in slow:
                s.sendall(b"a")
            # Everyone else is answered meanwhile, requests with bodies too.
            assert panel.ok("GET", "/api/chassis")["cards"]
            panel.ok("POST", card_path(CARD, "bring-up"))
            assert panel.ok("GET", card_path(CARD, "view"))["up"]
    finally:
        for s in slow:
            s.close()


def test_a_request_that_does_not_arrive_in_time_is_answered_408():
    p = Panel(["--read-timeout", "0.2"])
    try:
        with socket.create_connection((p.host, p.port), timeout=30) as s:
            s.sendall(b"GET /api/chassis HTTP/1.1\r\n")
            answer = b""
            begun = time.monotonic()
            while time.monotonic() - begun < 20:  # a generous bound: the server closes long before
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    break
                s.settimeout(0.05)
                try:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                except socket.timeout:
                    pass
                except ConnectionResetError:
                    break
        assert answer.startswith(b"HTTP/1.1 408") and b"did not arrive in time" in answer, answer
        assert p.ok("GET", "/api/chassis")["cards"]  # the panel goes on
    finally:
        p.stop()


def test_framing_and_media_types_are_judged_strictly(panel):
    panel.ok("POST", card_path(CARD, "bring-up"))
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Token %s\r\nContent-Type: application/json\r\n"
            % (card_path(CARD, "connect"), panel.port, panel.token)).encode()
    body = b'{"a":"r1","b":"c1"}'
    cases = [
        (b"Host: example.com\r\nContent-Length: 19\r\n", b"400", b"more than one Host"),
        (b"Content-Length: 19\r\nContent-Length: 5\r\n", b"400", b"disagree"),
        (b"Content-Length: 19\r\nContent-Length: 19\r\n", b"200", b"connections"),
        (b"Transfer-Encoding: chunked\r\n", b"411", b"Content-Length"),
        (b"Content-Length: -1\r\n", b"400", b"no length"),
    ]
    for extra, status, text in cases:
        answer = raw_exchange(panel, head + extra + b"Connection: close\r\n\r\n" + body)
        assert answer.startswith(b"HTTP/1.1 " + status) and text in answer, (extra, answer[:300])
    connect = card_path(CARD, "connect")
    for column, (content_type, status) in enumerate([("application/jsonx", 415), ("application/json; charset=utf-8", 200),
                                                     ("Application/JSON", 200), ("text/json", 415)]):
        got, answer = panel.post(connect, {"a": "r2", "b": "c%d" % (column + 2)}, content_type=content_type)
        assert got == status, (content_type, answer)
    # Valid JSON with a NUL in a name: refused with the NUL shown, not hidden.
    got, answer = panel.post(connect, '{"a": "r1\\u0000", "b": "c3"}')
    assert got == 400 and "r1\\u0000" in answer["error"] and "control character" in answer["error"], answer
    got, answer = panel.post(connect, '{"a": "r3", "b": "c3", "note": "\\u0000"}')
    assert got == 200, answer


def test_the_system_view_routes_by_endpoint_and_says_what_refused():
    p = start_panel(["--chassis", str(ROOT / "examples" / "chassis" / "wide-matrix.json"),
                     "--system", str(ROOT / "examples" / "systems" / "wide-matrix.yaml")])
    try:
        state = p.ok("GET", "/api/system")
        assert [c["alias"] for c in state["cards"]] == ["matrixA", "matrixB", "pins", "mux"]
        assert {"a": "matrixA/c132", "b": "matrixB/r1"} in state["wires"]
        made = p.ok("POST", "/api/system/connect", {"from": "DMM_HI", "to": "PIN140"})["connected"][0]
        assert made["path"] == "matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8"
        status, refused = p.post("/api/system/connect", {"from": "SOURCE_HI", "to": "PIN140"})
        assert status == 409
        assert (refused["capability"], refused["exclusion"], refused["route"]) == (
            "source_conflict", "source_off_the_dmm", "DMM_HI->PIN140")
        assert p.ok("GET", "/api/system")["nets"][0]["endpoints"] == ["DMM_HI", "PIN140"]
        p.ok("POST", "/api/system/disconnect", {"all": True})
        assert p.ok("GET", "/api/system")["routes"] == []
    finally:
        p.stop()


def test_without_a_system_the_view_is_absent(panel):
    status, answer = panel.get("/api/system")
    assert status == 404 and "--system" in answer["error"]
