"""Fixtures of the panel's tests: `xelpxi panel` as a process on a free port,
and `xelpxi serve` as another machine for `xelpxi panel --remote`.

The command comes from XELPXI_BIN (ctest and scripts/run-tests.sh set it),
else build/bin/xelpxi of the checkout.
"""
import http.client
import json
import os
import pathlib
import re
import signal
import subprocess
import tempfile
import threading
import urllib.parse

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTS = pathlib.Path(__file__).resolve().parent
XELPXI = os.environ.get("XELPXI_BIN", str(ROOT / "build" / "bin" / "xelpxi"))
DEMO_CHASSIS = TESTS / "demo-chassis.json"


class Panel:
    """A running `xelpxi panel` and a small JSON client for it.

    Each panel has a simulated chassis of its own, shared with the programs
    that run with its `env` (XELSIM_SHARED names a file in a folder of its
    own), so tests running side by side never see each other's cards."""

    def __init__(self, args=(), env=None):
        self.folder = tempfile.TemporaryDirectory(prefix="xelpxi-panel-test-")
        self.env = dict(os.environ if env is None else env)
        self.env["XELSIM_SHARED"] = os.path.join(self.folder.name, "chassis")
        self.env["XELPXI_STATE_DIR"] = os.path.join(self.folder.name, "state")  # the cards' paths
        self.env["XELPXI_DATA_DIR"] = os.path.join(self.folder.name, "data")  # their relay counts
        self.process = subprocess.Popen(
            [XELPXI, "panel", "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        first = self.process.stdout.readline()
        self.lines.append(first)
        self._reader.start()
        prefix = "xelpxi panel: serving "
        if not first.startswith(prefix):
            self.process.kill()
            raise RuntimeError("the panel did not start: " + first + self.process.stderr.read())
        self.url = first[len(prefix):].split()[0]
        parsed = urllib.parse.urlparse(self.url)
        self.host, self.port = parsed.hostname, parsed.port
        self.token = urllib.parse.parse_qs(parsed.query).get("token", [None])[0]

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def request(self, method, path, body=None, content_type="application/json", headers=None):
        """(status, parsed JSON answer) of one request on a new connection,
        with the panel's token unless headers give an Authorization."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        sent = dict(headers or {})
        if self.token and "Authorization" not in sent:
            sent["Authorization"] = "Token " + self.token
        if body is not None:
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
            sent.setdefault("Content-Type", content_type)
        elif method == "POST":
            body = ""
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        answer = json.loads(data) if response.getheader("Content-Type", "").startswith("application/json") else data
        return response.status, answer

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body, **kw)

    def ok(self, method, path, body=None):
        status, answer = self.request(method, path, body)
        assert status < 300, (path, status, answer)
        return answer

    def stop(self):
        """Ctrl-C; the exit status and the rest of standard output."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=5)
        err = self.process.stderr.read()
        self.folder.cleanup()
        return self.process.returncode, "".join(self.lines), err


class Machine:
    """`xelpxi serve` on a loopback port, and the environment of the
    programs of its machine (its chassis, its cards' state).  chassis: a
    chassis file to rack first (None: the default cards); env: more of the
    machine's environment."""

    def __init__(self, *options, chassis=DEMO_CHASSIS, env=None):
        self.folder = tempfile.TemporaryDirectory(prefix="xelpxi-remote-panel-test-")
        self.env = dict(os.environ, XELSIM_SHARED=os.path.join(self.folder.name, "chassis"),
                        XELPXI_STATE_DIR=os.path.join(self.folder.name, "state"),
                        XELPXI_DATA_DIR=os.path.join(self.folder.name, "data"))
        self.env.pop("XELSIM_CHASSIS", None)
        self.env.pop("XELPXI_TOKEN", None)
        self.env.update(env or {})
        rack = ["--chassis", str(chassis)] if chassis else []
        self.process = subprocess.Popen(
            [XELPXI, *rack, "serve", "--listen", "127.0.0.1:0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        # Its banner ends with the address; a server that fails ends its output.
        said = (re.search(r"listening on (\S+)", line) for line in self.process.stdout)
        found = next((f for f in said if f), None)
        self.address = found.group(1) if found else None
        if self.address is None:
            self.process.kill()
            raise RuntimeError("xelpxi serve did not start: " + self.process.stderr.read())

    def run(self, *words):
        """A program of the server's machine: its output."""
        done = subprocess.run([XELPXI, *words], env=self.env, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, (words, done.stdout, done.stderr)
        return done.stdout

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()


def panel_env():
    """The panel's environment, without a token of the caller's for --remote."""
    env = dict(os.environ)
    env.pop("XELPXI_TOKEN", None)
    return env


def card_path(resource, tail=""):
    return "/api/cards/" + urllib.parse.quote(resource, safe="") + ("/" + tail if tail else "")


def start_panel(args=(), env=None):
    return Panel(args, env)


@pytest.fixture
def panel():
    p = Panel()
    yield p
    status, out, err = p.stop()
    assert status == 0, (out, err)
    assert "xelpxi panel: stopped" in out


@pytest.fixture
def demo_panel():
    p = Panel(["--chassis", str(DEMO_CHASSIS)])
    yield p
    p.stop()


@pytest.fixture
def machine():
    """Another machine: `xelpxi serve` on the demo chassis of its own."""
    m = Machine()
    yield m
    m.stop()


@pytest.fixture
def remote_panel(machine):
    """`xelpxi panel --remote` on machine's cards."""
    p = Panel(["--remote", machine.address], env=panel_env())
    yield p
    status, out, err = p.stop()
    assert status == 0, (out, err)
