#!/usr/bin/env python3
"""Runs z8055-sim serve on a free port and talks HTTP to it: every route, the refusals (400,
403, 413, 415) with nothing changed, Host and Origin checks, malformed requests, events that
follow z8055 runs, concurrent changes that lose nothing, and a clean stop."""

import argparse
import concurrent.futures
import http.client
import json
import os
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))
import run as sim  # noqa: E402  the simulated board in a folder of its own

OPTIONS = None


class Server:
    """z8055-sim serve on a free port of the loopback address, or as `arguments` say."""

    def __init__(self, board, *arguments, env=None):
        program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + \
            [program, "serve", "--port", "0", *arguments]
        self.process = subprocess.Popen(command, env=env or board.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        assert ready, "serve printed no URL within 60 s"
        self.url = self.process.stdout.readline().decode().strip()
        assert self.url.startswith("http://") and self.url.endswith("/"), self.url
        self.authority = self.url[len("http://"):-1]
        self.host, _, port = self.authority.rpartition(":")
        self.port = int(port)

    def request(self, method, path, body=None, headers=None, timeout=10):
        connection = http.client.HTTPConnection(self.host.strip("[]"), self.port, timeout=timeout)
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            headers = {"Content-Type": "application/json", **(headers or {})}
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, response, data

    def json(self, method, path, body=None, headers=None):
        status, response, data = self.request(method, path, body, headers)
        assert response.getheader("Content-Type") == "application/json", (path, response.headers)
        return status, json.loads(data)

    def events(self):
        """The event stream, as an iterator of (event name, data), and its connection."""
        connection = http.client.HTTPConnection(self.host.strip("[]"), self.port, timeout=5)
        connection.request("GET", "/api/events")
        response = connection.getresponse()
        assert response.status == 200, response.status
        assert response.getheader("Content-Type") == "text/event-stream"

        def read():
            name, data = "message", []
            while True:
                line = response.readline().decode()
                if line in ("\n", ""):
                    if data:
                        yield name, "\n".join(data)
                    if line == "":
                        return
                    name, data = "message", []
                elif line.startswith("event: "):
                    name = line[7:].strip()
                elif line.startswith("data: "):
                    data.append(line[6:].rstrip("\n"))
        return read(), connection

    def stop(self, how=signal.SIGINT):
        if OPTIONS.emulator:
            how = signal.SIGKILL  # the Windows process goes with its Wine process
        self.process.send_signal(how)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("serve did not stop within 10 s")
        self.stderr = self.process.stderr.read()
        self.rest = self.process.stdout.read()  # what it printed after the URL
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


def serving(test):
    """Runs a test against a fresh server, stopped afterwards whatever happens."""
    def run(board):
        server = Server(board)
        try:
            test(board, server)
        finally:
            if server.process.poll() is None:
                server.stop()
    run.__name__ = test.__name__
    return run


@serving
def test_pages_and_their_headers(board, server):
    assert server.host == "127.0.0.1" and server.port > 0
    for path, kind in (("/", "text/html; charset=utf-8"),
                       ("/panel.js", "text/javascript; charset=utf-8"),
                       ("/panel.css", "text/css; charset=utf-8"),
                       ("/favicon.svg", "image/svg+xml")):
        status, response, data = server.request("GET", path)
        assert status == 200 and response.getheader("Content-Type") == kind, (path, status)
        policy = response.getheader("Content-Security-Policy")
        assert "default-src 'none'" in policy and "connect-src 'self'" in policy, policy
        assert response.getheader("X-Content-Type-Options") == "nosniff"
        assert data
    _, _, page = server.request("GET", "/")
    assert b"http" not in page.replace(b"http-equiv", b""), "the page names another host"
    status, answer = server.json("GET", "/nothing-here")
    assert status == 404 and answer["error"], answer


@serving
def test_state_routes(board, server):
    status, document = server.json("GET", "/api/state")
    assert status == 200 and document == board.show(), document
    status, document = server.json("POST", "/api/state", {
        "plugged": True, "analog_inputs": [200, None], "digital_inputs": [None, True, None, None, True],
        "counters": [None, 7], "pulses": [3, 1]})
    assert status == 200, document
    assert document == board.show()
    assert document["analog_inputs"] == [200, 64]
    assert document["digital_inputs"] == [False, True, False, False, True]
    assert document["counters"] == [3, 8]
    assert board.z8055("ea", 0) == b"200\r\n" and board.z8055("ea", 3) == b"8\r\n"
    status, document = server.json("POST", "/api/state", {"plugged": False})
    assert status == 200 and board.z8055("ea", 0) == b"-1\r\n"


@serving
def test_log_route(board, server):
    board.z8055("sb", 2, 1)
    board.z8055("ea", 1)
    status, calls = server.json("GET", "/api/log?n=3")
    assert status == 200 and len(calls) == 3, calls
    assert [call["function"] for call in calls] == ["OpenDevice", "ReadAnalogChannel", "CloseDevice"]
    assert calls[1]["arguments"] == [2] and calls[1]["answer"] == 64
    assert set(calls[0]) == {"time_us", "pid", "function", "arguments", "answer"}
    status, calls = server.json("GET", "/api/log")
    assert status == 200 and len(calls) == 6, calls
    for query in ("n=-1", "n=x", "n=10001", "n="):
        status, answer = server.json("GET", "/api/log?" + query)
        assert status == 400 and "n is" in answer["error"], (query, answer)


# Bodies that change nothing: each answers 400 with a JSON error that says why.
BAD_BODIES = [
    ("not JSON", "{plugged: true}", "not JSON"),
    ("not an object", [1, 2], "not a JSON object"),
    ("an output", {"analog_outputs": [1, 2]}, "not an input"),
    ("an unknown member", {"analog_inputs": [1, 2], "speed": 3}, "not an input"),
    ("a value over 255", {"analog_inputs": [256, None]}, "0 to 255"),
    ("a negative value", {"analog_inputs": [-1, None]}, "0 to 255"),
    ("a fraction", {"analog_inputs": [1.5, None]}, "0 to 255"),
    ("a short list", {"analog_inputs": [1]}, "2 entries"),
    ("a long list", {"digital_inputs": [True] * 6}, "5 entries"),
    ("a number for a switch", {"digital_inputs": [1, None, None, None, None]}, "true or false"),
    ("a text for the plug", {"plugged": "yes"}, "true or false"),
    ("a counter past 2^31 - 1", {"counters": [2147483648, None]}, "2147483647"),
    ("a good member with a bad one", {"analog_inputs": [9, 9], "digital_inputs": [2] * 5}, "true or false"),
    ("a pulse past 2^31 - 1", {"counters": [2147483647, None], "pulses": [1, 0]}, "would pass"),
]


@serving
def test_bad_bodies_change_nothing(board, server):
    board.show()
    before = board.state_bytes()
    for name, body, words in BAD_BODIES:
        data = body if isinstance(body, str) else json.dumps(body)
        status, answer = server.json("POST", "/api/state", data,
                                     {"Content-Type": "application/json"})
        assert status == 400 and words in answer["error"], (name, status, answer)
        assert board.state_bytes() == before, name


@serving
def test_refusals_change_nothing(board, server):
    board.show()
    before = board.state_bytes()
    change = json.dumps({"analog_inputs": [1, 1]})
    port = str(server.port)
    for name, headers, expected in (
            ("a name pointed here", {"Host": "attacker.example:" + port}, 403),
            ("another port", {"Host": "127.0.0.1:1"}, 403),
            ("no port", {"Host": "127.0.0.1"}, 403),
            ("another site's page", {"Origin": "http://attacker.example"}, 403),
            ("another port's page", {"Origin": "http://127.0.0.1:1"}, 403),
            ("a sandboxed page", {"Origin": "null"}, 403),
            ("a cross-site request without origin", {"Sec-Fetch-Site": "cross-site"}, 403),
            ("a form's body", {"Content-Type": "text/plain"}, 415)):
        headers = {"Content-Type": "application/json", **headers}
        status, answer = server.json("POST", "/api/state", change, headers)
        assert status == expected and answer["error"], (name, status, answer)
        assert board.state_bytes() == before, name
    status, _ = server.json("GET", "/api/state", headers={"Host": "attacker.example:" + port})
    assert status == 403
    status, _ = server.json("POST", "/api/state", "{" + " " * 5000 + "}",
                            {"Content-Type": "application/json"})
    assert status == 413
    status, _, _ = server.request("GET", "/api/state?plugged=false")
    assert status == 200
    assert board.state_bytes() == before
    # The page's own origin, under each name of the loopback address, is taken.
    for host in ("127.0.0.1", "localhost"):
        authority = f"{host}:{port}"
        status, answer = server.json("POST", "/api/state", change,
                                     {"Host": authority, "Origin": "http://" + authority,
                                      "Content-Type": "application/json"})
        assert status == 200, (host, answer)


@serving
def test_malformed_requests_leave_it_running(board, server):
    for raw in (b"GARBAGE\r\n\r\n", b"GET /api/state HTTP/1.1\r\nHost: x\r\nBad header\r\n\r\n",
                b"POST /api/state HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
                b"\x00\xff" * 100, b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n"):
        with socket.create_connection((server.host, server.port), timeout=10) as connection:
            connection.sendall(raw)
            connection.shutdown(socket.SHUT_WR)
            while connection.recv(4096):
                pass
    status, document = server.json("GET", "/api/state")
    assert status == 200 and document["format"] == 1


@serving
def test_events_follow_every_change(board, server):
    events, connection = server.events()
    name, data = next(events)
    assert name == "message" and json.loads(data) == board.show()
    started = time.monotonic()
    board.z8055("sb", 3, 1)
    state = calls = None
    while state is None or calls is None:
        name, data = next(events)
        if name == "message":
            state = json.loads(data)
        elif name == "calls":
            calls = json.loads(data)
    assert time.monotonic() - started < 1 + (5 if OPTIONS.emulator else 0), "no event within 1 s"
    assert state["digital_outputs"][3] is True, state
    assert [call["function"] for call in calls][:2] == ["OpenDevice", "SetDigitalChannel"], calls
    board.sim("set", "ain", 2, 9)
    name, data = next(events)
    assert name == "message" and json.loads(data)["analog_inputs"] == [128, 9]
    connection.close()


@serving
def test_concurrent_changes_lose_nothing(board, server):
    pulses = 40 if not OPTIONS.emulator else 10

    def pulse(_):
        status, answer = server.json("POST", "/api/state", {"pulses": [1, 0]})
        assert status == 200, answer

    def switch(number):
        entries = [None] * 5
        entries[number] = True
        assert server.json("POST", "/api/state", {"digital_inputs": entries})[0] == 200

    def output(number):
        board.z8055("sb", number, 1)

    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        jobs = [pool.submit(pulse, n) for n in range(pulses)]
        jobs += [pool.submit(switch, n) for n in range(5)]
        jobs += [pool.submit(output, n) for n in range(8)]
        for job in jobs:
            job.result()
    state = board.show()
    assert state["counters"][0] == pulses, state
    assert state["digital_inputs"] == [True] * 5 and state["digital_outputs"] == [True] * 8, state


def test_state_that_cannot_be_used(board):
    os.makedirs(board.state)  # a directory where the state belongs
    server = Server(board)
    try:
        for method, body in (("GET", None), ("POST", {"plugged": True})):
            status, answer = server.json(method, "/api/state", body)
            assert status == 503 and "it is a directory" in answer["error"], answer
        events, connection = server.events()
        name, data = next(events)
        assert name == "problem" and "it is a directory" in json.loads(data)["error"], (name, data)
        connection.close()
    finally:
        server.stop()


def test_the_port_is_its_own(board):
    first = Server(board)
    try:
        program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + \
            [program, "serve", "--port", str(first.port)]
        done = subprocess.run(command, env=board.env, capture_output=True, timeout=60)
        assert done.returncode == 1 and b"cannot listen on 127.0.0.1:" in done.stderr, done
        assert done.stdout == b""
    finally:
        first.stop()


def test_options(board):
    program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
    for arguments in (["--port", "65536"], ["--port", "-1"], ["--port"], ["--listen", "example.com"],
                      ["--listen", "localhost"], ["--listen", "1.2.3"], ["--open", "now"]):
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [program, "serve", *arguments]
        done = subprocess.run(command, env=board.env, capture_output=True, timeout=60)
        assert done.returncode == 2 and done.stdout == b"", (arguments, done)


def test_listening_on_every_address_warns(board):
    server = Server(board, "--listen", "0.0.0.0")
    try:
        assert server.host == "127.0.0.1", server.url
        port = str(server.port)
        for host, expected in (("192.0.2.7:" + port, 200), ("[::1]:" + port, 200),
                               ("attacker.example:" + port, 403), ("192.0.2.7:1", 403)):
            status, _ = server.json("GET", "/api/state", headers={"Host": host})
            assert status == expected, (host, status)
    finally:
        server.stop()
    assert b"anyone who can reach that address can see and drive the board" in server.stderr


def test_stop_on_interrupt_with_a_page_open(board):
    if OPTIONS.emulator:
        print("    skip: Ctrl-C is sent on POSIX only")
        return
    for how in (signal.SIGINT, signal.SIGTERM):
        server = Server(board)
        events, connection = server.events()
        next(events)
        started = time.monotonic()
        assert server.stop(how) == 0, server.stderr
        assert time.monotonic() - started < 5, "the stop waited for the open page"
        connection.close()


def test_open_starts_the_browser(board):
    if OPTIONS.emulator:
        print("    skip: the browser is started through xdg-open on POSIX only")
        return
    folder = os.path.dirname(os.path.dirname(board.state))
    record = os.path.join(folder, "opened")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as file:
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}'\necho noise\n")
    os.chmod(opener, 0o755)
    env = dict(board.env, PATH=folder + os.pathsep + os.environ["PATH"])
    server = Server(board, "--open", env=env)
    try:
        for _ in range(100):
            if os.path.exists(record) and os.path.getsize(record):
                break
            time.sleep(0.05)
        with open(record) as file:
            assert file.read() == server.url + "\n"
    finally:
        server.stop()
    assert server.rest == b"", "the browser's output reached standard output"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    sim.OPTIONS = OPTIONS
    return sim.run_tests(globals(), "z8055-serve-", (AssertionError, OSError, StopIteration))

if __name__ == "__main__":
    sys.exit(main())
