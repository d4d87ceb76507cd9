#!/usr/bin/env python3
"""Runs z8055-sim serve on a free port and talks HTTP to it: every route, the key that makes
the panel its user's alone, the refusals (400, 401, 403, 411, 413, 415) with nothing changed,
Host and Origin checks, malformed and endless requests with the server's memory measured,
events that follow z8055 runs and a closed page that frees its stream, damaged log lines,
concurrent changes that lose nothing, a stop at any moment of the server's life; the URL's
file and the README's example, with the key on no command line; slow clients, the head's
deadline and each peer's share of connections, against another user of the machine."""

import argparse
import concurrent.futures
import errno
import http.client
import json
import os
import random
import re
import select
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))
import run as sim  # noqa: E402  the simulated board in a folder of its own

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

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
        address = urllib.parse.urlsplit(self.url)
        assert address.scheme == "http" and address.path == "/", self.url
        self.key = urllib.parse.parse_qs(address.query)["token"][0]
        assert len(self.key) == 64 and int(self.key, 16) >= 0, self.url
        self.authority = address.netloc
        self.host, _, port = self.authority.rpartition(":")
        self.port = int(port)

    def request(self, method, path, body=None, headers=None, timeout=10, key=True):
        """One request, with the key as a bearer token unless `key` is false or the headers
        carry credentials of their own."""
        connection = http.client.HTTPConnection(self.host.strip("[]"), self.port, timeout=timeout)
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            headers = {"Content-Type": "application/json", **(headers or {})}
        headers = dict(headers or {})
        if key and "Authorization" not in headers and "Cookie" not in headers:
            headers["Authorization"] = "Bearer " + self.key
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, response, data

    def json(self, method, path, body=None, headers=None, key=True):
        status, response, data = self.request(method, path, body, headers, key=key)
        assert response.getheader("Content-Type") == "application/json", (path, response.headers)
        return status, json.loads(data)

    def events(self):
        """The event stream, as an iterator of (event name, data), and what holds its
        connection open until closed: the response, since the server closes each connection
        after one request, which leaves the socket to the response."""
        connection = http.client.HTTPConnection(self.host.strip("[]"), self.port, timeout=5)
        connection.request("GET", "/api/events", headers={"Authorization": "Bearer " + self.key})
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
        return read(), response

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
    # Switching digital input 2 on is a pulse that counter 2 counts, besides the one asked for.
    assert document["counters"] == [3, 9]
    assert board.z8055("ea", 0) == b"200\r\n" and board.z8055("ea", 3) == b"9\r\n"
    status, document = server.json("POST", "/api/state", {"plugged": False})
    assert status == 200 and board.z8055("ea", 0) == b"-1\r\n"


@serving
def test_signal_route(board, server):
    """POST /api/signal takes the words of z8055-sim signal, and refuses what it refuses; a
    page never names a file to read. The change is a person's, in the log."""
    status, document = server.json("POST", "/api/signal",
                                   {"words": ["ain", "1", "square", "--period", "2s"]})
    assert status == 200 and document["sources"]["analog_inputs"] == ["square", "person"], document
    assert document == board.show()
    status, calls = server.json("GET", "/api/log?n=1")
    assert calls[0]["change"] == "signal ain 1 square --period 2s", calls
    before = board.state_bytes()
    for body, said in (({"words": ["ain", "1", "sine", "--period", "2 s"]}, "a duration"),
                       ({"words": ["din", "1", "noise"]}, "noise is for analog inputs"),
                       ({"words": ["ain", "1", "file", "/etc/passwd"]}, "z8055-sim signal"),
                       ({"words": "ain 1 sine"}, "the words of"),
                       ({"words": ["ain", 1, "sine"]}, "the words of"),
                       ({"words": ["ain"] * 17}, "the words of"),
                       ({"words": ["ain", "1", "x" * 65]}, "the words of"),
                       ({"words": [], "more": 1}, "the words of")):
        status, answer = server.json("POST", "/api/signal", body)
        assert status == 400 and said in answer["error"], (body, answer)
    assert board.state_bytes() == before
    status, document = server.json("POST", "/api/signal", {"words": ["ain", "1", "off"]})
    assert status == 200 and document["sources"]["analog_inputs"] == ["person", "person"]


@serving
def test_log_route(board, server):
    board.z8055("sb", 2, 1)
    board.z8055("ea", 1)
    status, calls = server.json("GET", "/api/log?n=3")
    assert status == 200 and len(calls) == 3, calls
    assert [call["function"] for call in calls] == ["OpenDevice", "ReadAnalogChannel", "CloseDevice"]
    assert calls[1]["arguments"] == [2] and calls[1]["answer"] == 64
    assert set(calls[0]) == {"time_us", "pid", "function", "arguments", "answer", "applied"}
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
            try:
                connection.sendall(raw)
                connection.shutdown(socket.SHUT_WR)
                while connection.recv(4096):
                    pass
            except (ConnectionResetError, BrokenPipeError):
                pass  # refused at once, as an over-long head is, before all of it was read
            except OSError as error:
                if error.errno != errno.ENOTCONN:
                    raise
    status, document = server.json("GET", "/api/state")
    assert status == 200 and document["format"] == 2


@serving
def test_events_follow_every_change(board, server):
    events, connection = server.events()
    name, data = next(events)
    assert name == "message" and json.loads(data) == board.show(), (name, data)
    started = time.monotonic()
    board.z8055("sb", 3, 1)
    # The run's calls may come in more than one event: the server looks at the log while the
    # run goes on.
    state, calls = None, []
    while state is None or len(calls) < 2:
        name, data = next(events)
        if name == "message":
            state = json.loads(data)
        elif name == "calls":
            calls += json.loads(data)
    assert time.monotonic() - started < 1 + (5 if OPTIONS.emulator else 0), "no event within 1 s"
    assert state["digital_outputs"][3] is True, state
    assert [call.get("function") for call in calls][:2] == ["OpenDevice", "SetDigitalChannel"], calls
    board.sim("set", "ain", 2, 9)
    # The end of the run (its CloseDevice) may still come as calls of its own, before or after.
    name, data = next(events)
    while name == "calls":
        name, data = next(events)
    assert name == "message" and json.loads(data)["analog_inputs"] == [128, 9], (name, data)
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
    assert state["counters"][0] == pulses + 1, state  # with the edge of digital input 1 going on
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
                      ["--listen", "1.2.3"], ["--open", "now"], ["--url-file"],
                      ["--url-file", ""]):
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [program, "serve", *arguments]
        done = subprocess.run(command, env=board.env, capture_output=True, timeout=60)
        assert done.returncode == 2 and done.stdout == b"", (arguments, done)


def test_localhost_is_the_loopback_address(board):
    server = Server(board, "--listen", "localhost")
    try:
        assert server.host == "127.0.0.1", server.url
        assert server.json("GET", "/api/state")[0] == 200
    finally:
        server.stop()
    assert b"anyone who can reach" not in server.stderr, server.stderr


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
    assert b"anyone who can reach that address and has the key can see and drive the board" \
        in server.stderr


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


def fake_opener(board, status=0):
    """An xdg-open that records its arguments and the file it was handed, says something on
    its own output and ends with `status`; answers the environment that finds it and where it
    records."""
    folder = os.path.dirname(os.path.dirname(board.state))
    record = os.path.join(folder, "opened")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as file:
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}.args'\n"
                   f"cat \"$1\" > '{record}.page'\necho noise\n"
                   f"for n in 1 2 3 4 5 6 7; do echo \"xdg-open: no method $n\" >&2; done\n"
                   f"exit {status}\n")
    os.chmod(opener, 0o755)
    return dict(board.env, PATH=folder + os.pathsep + os.environ["PATH"]), record


def test_open_hands_the_browser_a_file_of_the_users(board):
    """--open never puts the key on a command line: the browser gets a file only the user can
    read, which leads to the URL with the key, and which is gone once the server stops."""
    if OPTIONS.emulator:
        print("    skip: the browser is started through xdg-open on POSIX only")
        return
    env, record = fake_opener(board)
    server = Server(board, "--open", env=env)
    try:
        for _ in range(100):
            if os.path.exists(record + ".page") and os.path.getsize(record + ".page"):
                break
            time.sleep(0.05)
        with open(record + ".args") as file:
            handed = file.read().splitlines()
        assert handed == [f"{board.state}.panel-{server.port}.html"], handed
        assert server.key not in " ".join(handed)
        assert stat.S_IMODE(os.stat(handed[0]).st_mode) == 0o600
        with open(record + ".page") as file:
            page = file.read()
        assert f'content="0;url={server.url}"' in page and 'content="no-referrer"' in page, page
    finally:
        server.stop()
    assert server.rest == b"", "the browser's output reached standard output"
    assert server.stderr == b"", server.stderr
    assert not os.path.exists(handed[0]), "the file was left behind"


def test_no_browser_is_one_line(board):
    if OPTIONS.emulator:
        print("    skip: the browser is started through xdg-open on POSIX only")
        return
    env, _ = fake_opener(board, status=3)
    server = Server(board, "--open", env=env)
    try:
        ready, _, _ = select.select([server.process.stderr], [], [], 10)
        assert ready, "nothing was said of the browser"
        time.sleep(0.2)  # anything more would follow at once
    finally:
        server.stop()
    assert server.rest == b"", server.rest
    assert server.stderr == \
        b"z8055-sim: no browser could be started: open the address above in one\n", server.stderr


EVERY_ROUTE = [("GET", "/"), ("GET", "/panel.js"), ("GET", "/panel.css"), ("GET", "/favicon.svg"),
               ("GET", "/api/state"), ("POST", "/api/state"), ("GET", "/api/events"),
               ("GET", "/api/log"), ("GET", "/api/inputs"), ("GET", "/nothing-here")]


@serving
def test_only_the_key_opens_it(board, server):
    board.show()
    before = board.state_bytes()
    wrong = ("0" if server.key[0] != "0" else "1") + server.key[1:]
    cookie = f"z8055-panel-{server.port}"
    for credentials in ({}, {"Authorization": "Bearer " + wrong},
                        {"Authorization": "Basic " + server.key},
                        {"Authorization": "Bearer " + server.key[:-1]},
                        {"Cookie": f"{cookie}={wrong}"}, {"Cookie": f"z8055-panel-1={server.key}"},
                        {"Cookie": f"{cookie}={server.key}x"}):
        for method, path in EVERY_ROUTE:
            body = {"plugged": False} if method == "POST" else None
            status, response, data = server.request(method, path, body, credentials, key=False)
            assert status == 401, (credentials, path, status)
            assert response.getheader("WWW-Authenticate", "").startswith("Bearer")
            assert server.key.encode() not in data and wrong.encode() not in data, data
    assert board.state_bytes() == before
    # The key in the page's address is traded for a cookie, for the page only.
    status, response, page = server.request("GET", "/?token=" + server.key, key=False)
    assert status == 200 and page.startswith(b"<!DOCTYPE html>"), status
    assert response.getheader("Set-Cookie") == \
        f"{cookie}={server.key}; Path=/; HttpOnly; SameSite=Strict", response.getheader("Set-Cookie")
    assert response.getheader("Referrer-Policy") == "no-referrer"
    for method, path in EVERY_ROUTE[1:-1]:
        body = {"analog_inputs": [7, None]} if method == "POST" else None
        headers = {"Cookie": f"other=1; {cookie}={server.key}"}
        if path == "/api/events":
            continue  # a stream: opened with the key in test_events_follow_every_change
        status, _, _ = server.request(method, path, body, headers, key=False)
        assert status == 200, (path, status)
    status, _, _ = server.request("GET", "/api/state?token=" + server.key, key=False)
    assert status == 401, "the key in an address opens only the page"
    status, _, _ = server.request("GET", "/?token=" + wrong, key=False)
    assert status == 401
    # The key is never written anywhere the board keeps.
    folder = os.path.dirname(board.state)
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            assert server.key.encode() not in file.read(), name


def test_another_user_gets_401(board):
    """A process of another user of the machine reaches the port, but not the board."""
    if OPTIONS.emulator or os.geteuid() != 0:
        print("    skip: needs root on Linux to run a request as another user")
        return
    server = Server(board)
    try:
        script = ("import http.client, sys\n"
                  "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
                  "c.request('POST', '/api/state', body='{\"plugged\": false}', "
                  "headers={'Content-Type': 'application/json'})\n"
                  "print(c.getresponse().status)\n")
        done = subprocess.run(sim.UNPRIVILEGED + ["/usr/bin/python3", "-c", script, str(server.port)],
                              capture_output=True, timeout=30, cwd="/")
        assert done.stdout.strip() == b"401", done
        assert board.show()["plugged"] is True
    finally:
        server.stop()


def server_memory(server):
    """The server's resident memory in KiB (Linux)."""
    with open(f"/proc/{server.process.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def flood(server, head, chunk, megabytes):
    """Sends `head` and then `chunk` over and over, up to `megabytes`, as long as the server
    reads; answers the status line the server sent, if any."""
    with socket.create_connection((server.host.strip("[]"), server.port), timeout=10) as connection:
        connection.sendall(head)
        sent = 0
        try:
            while sent < megabytes << 20:
                connection.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass  # the server closed the connection: it read no more
        try:
            return connection.recv(64).split(b"\r\n")[0]
        except OSError:
            return b""


@serving
def test_requests_are_bounded_whatever_the_framing(board, server):
    """Oversized or endless bodies, header lines and headers: each is refused from its head,
    the server's memory stays flat and the board unchanged."""
    board.show()
    before = board.state_bytes()
    host = f"Host: {server.authority}\r\nAuthorization: Bearer {server.key}\r\n".encode()
    post = b"POST /api/state HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
    megabytes = 100 if not OPTIONS.emulator else 8
    cases = [
        ("a chunked body", post + b"Transfer-Encoding: chunked\r\n\r\n",
         b"10000\r\n" + b"{" * 0x10000 + b"\r\n", b"HTTP/1.1 411 "),
        ("a body longer than its limit", post + b"Content-Length: 104857600\r\n\r\n",
         b"{" * 65536, b"HTTP/1.1 413 "),
        ("a header line without end", b"GET /api/state HTTP/1.1\r\n" + host + b"X-Long: ",
         b"a" * 65536, b"HTTP/1.1 400 "),
        ("headers without end", b"GET /api/state HTTP/1.1\r\n" + host, b"X-A: b\r\n" * 8192,
         b"HTTP/1.1 400 "),
        ("a request line without end", b"GET /", b"a" * 65536, b"HTTP/1.1 414 "),
        ("a length that is no number", post + b"Content-Length: 99999999999999999999\r\n\r\n",
         b"{" * 65536, b"HTTP/1.1 400 "),
    ]
    flood(server, cases[0][1], cases[0][2], 1)  # the first request's own allocations
    if not OPTIONS.emulator:
        start = server_memory(server)
    for name, head, chunk, answer in cases:
        status = flood(server, head, chunk, megabytes)
        assert status.startswith(answer), (name, status)
    if not OPTIONS.emulator:
        grown = server_memory(server) - start
        print(f"    memory: {start} KiB before {len(cases)} requests of up to {megabytes} MiB each, "
              f"{grown:+d} KiB after")
        assert grown < 4096, grown
    assert board.state_bytes() == before
    status, document = server.json("GET", "/api/state")
    assert status == 200 and document["format"] == 2


@serving
def test_long_heads_hold_no_worker(board, server):
    """More clients than the server has workers send a head longer than its limit, in lines
    short enough to be taken one by one, and then a byte now and then: each is refused at once,
    not at the head's deadline, and the user's own request is served beside them."""
    head = (b"GET /api/state HTTP/1.1\r\nHost: " + server.authority.encode() + b"\r\n" +
            (b"X-A: " + b"b" * 6000 + b"\r\n") * 3)
    clients = []
    try:
        for _ in range(30):  # more than the server's workers, fewer than a peer's share
            connection = socket.create_connection((server.host, server.port), timeout=10)
            connection.sendall(head)
            clients.append(connection)
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            request = pool.submit(server.json, "GET", "/api/state")
            while not request.done():
                for connection in clients:
                    try:
                        connection.send(b"b")
                    except OSError:
                        pass  # refused and closed already
                time.sleep(0.5)
            status, _ = request.result()
        served = time.monotonic() - started
        # Wine tells the server slowly whose each connection is, one after the other.
        assert status == 200 and served < 5 + (10 if OPTIONS.emulator else 0), (status, served)
        for connection in clients:
            # At once, not at the head's deadline 10 s after the connection.
            assert select.select([connection], [], [], 2)[0], "a long head was not refused"
            assert connection.recv(64).startswith(b"HTTP/1.1 400 ")
    finally:
        for connection in clients:
            connection.close()


@serving
def test_closed_pages_free_their_streams(board, server):
    """Sixteen pages, as many as the server serves at once, opened and closed: their streams
    are freed within 2 s, so that a new page is served again."""
    connections = []
    for _ in range(16):
        events, connection = server.events()
        next(events)
        connections.append(connection)
    status, _, _ = server.request("GET", "/api/events", timeout=5)
    assert status == 503, "more streams than the server keeps were served"
    closed = time.monotonic()
    for connection in connections:
        connection.close()
    while True:
        connection = http.client.HTTPConnection(server.host.strip("[]"), server.port, timeout=5)
        connection.request("GET", "/api/events", headers={"Authorization": "Bearer " + server.key})
        status = connection.getresponse().status
        connection.close()
        freed = time.monotonic() - closed
        if status == 200:
            break
        assert freed < 2 + (8 if OPTIONS.emulator else 0), f"still {status} after {freed:.1f} s"
        time.sleep(0.05)
    print(f"    sixteen closed pages' streams freed within {freed:.2f} s")


@serving
def test_damaged_log_lines_leave_it_serving(board, server):
    board.z8055("ea", 0)
    events, connection = server.events()
    next(events)
    with open(board.state + ".log", "ab") as log:
        for line in DAMAGED_LOG_LINES:
            log.write(line + b"\n")
    board.z8055("sb", 1, 1)
    calls = []
    deadline = time.monotonic() + 10
    while "SetDigitalChannel" not in [call.get("function") for call in calls]:
        assert time.monotonic() < deadline, calls
        name, data = next(events)
        if name == "calls":
            calls += json.loads(data)
    assert all(set(call) == {"time_us", "pid", "function", "arguments", "answer", "applied"}
               for call in calls if "change" not in call), calls
    connection.close()
    status, logged = server.json("GET", "/api/log?n=100")
    assert status == 200 and "SetDigitalChannel" in [call.get("function") for call in logged]
    assert server.process.poll() is None


# Lines a careless or hostile hand put in the log: none of them is a call.
DAMAGED_LOG_LINES = [b"1 2 \xff()", b"1 2 Read\xffAnalog(1) = 3", b"1 2 A(1) = \xff",
                     b"1 2 ReadCounter(99999999999999999999)", b"x y z", b"1 2 A(1, 2, 3, 4, 5)",
                     b"1 2 A(1", b"-5 2 A()", b"1 2 A() = ", b"1 2 - not recorded since x",
                     b"\x00" * 40, b"1 2 " + b"A" * 500 + b"()"]


def test_a_stop_at_any_moment_ends_it(board):
    """SIGTERM, SIGINT or SIGHUP at random moments of the server's first milliseconds and as it
    prints its URL, with every core kept busy so that the moments between its steps are wide:
    the server ends within a second every time."""
    if OPTIONS.emulator:
        print("    skip: signals are sent on POSIX only")
        return
    program = os.path.join(board.bin_dir, "z8055-sim")
    rng = random.Random(8055)
    # Each loop ends with this test's process too, should a run be stopped before `finally`.
    busy = [subprocess.Popen(["sh", "-c", 'while kill -0 "$PPID" 2>/dev/null; do :; done'])
            for _ in range(os.cpu_count() or 2)]
    slow = []
    try:
        for attempt in range(150):
            process = subprocess.Popen([program, "serve", "--port", "0"], env=board.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if attempt % 3 == 0:
                time.sleep(rng.uniform(0, 0.006))
            else:
                process.stdout.read(7)  # "http://": the URL is being printed
            process.send_signal(rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP]))
            sent = time.monotonic()
            try:
                process.wait(timeout=1 + OPTIONS.slack)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            finally:
                process.stdout.close()
            if time.monotonic() - sent > 1 + OPTIONS.slack:
                slow.append(attempt)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    assert not slow, f"still running a second after the stop request: attempts {slow}"


def url_file_server(board, path, umask=0o022):
    """z8055-sim serve writing its URL to `path`; answers the process once the file is there."""
    program = os.path.join(board.bin_dir, "z8055-sim")
    process = subprocess.Popen([program, "serve", "--port", "0", "--url-file", path], env=board.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, umask=umask)
    deadline = time.monotonic() + 60
    while not os.path.exists(path):
        assert process.poll() is None, process.stderr.read()
        assert time.monotonic() < deadline, "no URL file within 60 s"
        time.sleep(0.02)
    return process


def end(process):
    process.send_signal(signal.SIGINT)
    process.wait(timeout=10)
    out, err = process.stdout.read(), process.stderr.read()
    process.stdout.close()
    process.stderr.close()
    return out, err


def test_url_file_is_the_users_alone(board):
    """The URL goes to the file, never to standard output; the file, even one that was there
    and readable by all, is the user's alone from its first byte, and gone once the server
    stops."""
    if OPTIONS.emulator:
        print("    skip: file modes and other users are checked on POSIX only")
        return
    os.chmod(board.folder, 0o755)  # others may reach the file: only its mode keeps them out
    path = os.path.join(board.folder, "panel-url")
    with open(path, "w") as file:
        file.write("an earlier server's\n")
    os.chmod(path, 0o644)
    seen = []

    def watch():
        while not stop.is_set():
            try:
                seen.append(stat.S_IMODE(os.stat(path).st_mode))
            except FileNotFoundError:
                pass
    stop = threading.Event()
    watcher = threading.Thread(target=watch)
    process = None
    try:
        with open(path) as file:
            old = file.read()
        watcher.start()
        process = url_file_server(board, path)
        deadline = time.monotonic() + 60
        while True:
            with open(path) as file:
                url = file.read()
            if url != old:
                break
            assert time.monotonic() < deadline, "the URL file was not replaced"
            time.sleep(0.02)
        stop.set()
        watcher.join()
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600 and os.stat(path).st_uid == os.geteuid()
        # Whatever the watcher saw after the old file: 0600 only, never the old file's 0644
        # with the new content.
        assert set(seen) <= {0o644, 0o600}, seen
        address = urllib.parse.urlsplit(url.strip())
        key = urllib.parse.parse_qs(address.query)["token"][0]
        assert url == f"http://127.0.0.1:{address.port}/?token={key}\n", url
        connection = http.client.HTTPConnection("127.0.0.1", address.port, timeout=10)
        connection.request("GET", "/api/state", headers={"Authorization": "Bearer " + key})
        assert connection.getresponse().status == 200
        connection.close()
        if os.geteuid() == 0:
            done = subprocess.run(sim.UNPRIVILEGED + ["cat", path], capture_output=True, timeout=30)
            assert done.returncode != 0 and key.encode() not in done.stdout, done
        else:
            print("    skip: reading as another user needs root")
    finally:
        stop.set()
        if watcher.is_alive():
            watcher.join()
        if process is not None:
            out, err = end(process)
    assert out == b"" and err == b"", (out, err)
    assert not os.path.exists(path), "the URL file was left behind"


def plant_link(path):
    target = path + ".target"
    with open(target, "w") as file:
        file.write("mine\n")
    os.symlink(target, path)


def plant_foreign(path):
    with open(path, "w") as file:
        file.write("theirs\n")
    os.chown(path, 65534, 65534)


# What is at the URL file's path, and what the refusal says. Nothing listens, nothing is
# written, standard output stays empty.
URL_FILE_REFUSALS = [
    ("a link", plant_link, "panel-url is a link"),
    ("a folder", os.mkdir, "panel-url is not a regular file"),
    ("a FIFO", os.mkfifo, "panel-url is not a regular file"),
    ("another user's file", plant_foreign, "panel-url belongs to another user"),
    ("a folder that does not exist", lambda path: None, "cannot write "),
]


def test_url_file_refusals(board):
    if OPTIONS.emulator:
        print("    skip: links, FIFOs and owners are checked on POSIX only")
        return
    program = os.path.join(board.bin_dir, "z8055-sim")
    for name, plant, said in URL_FILE_REFUSALS:
        if plant is plant_foreign and os.geteuid() != 0:
            print(f"    skip {name}: needs root to make a file another user's")
            continue
        folder = os.path.join(board.folder, name.replace(" ", "-").replace("'", ""))
        os.mkdir(folder)
        path = os.path.join(folder, "panel-url")
        if name == "a folder that does not exist":
            path = os.path.join(folder, "nowhere", "panel-url")
        plant(path)
        before = sorted(os.listdir(folder))
        done = subprocess.run([program, "serve", "--port", "0", "--url-file", path],
                              env=board.env, capture_output=True, timeout=60)
        assert done.returncode == 1 and done.stdout == b"", (name, done)
        assert said.encode() in done.stderr, (name, done.stderr)
        assert sorted(os.listdir(folder)) == before, (name, os.listdir(folder))
        if plant is plant_link:
            with open(path + ".target") as file:
                assert file.read() == "mine\n", name


def readme_example():
    """The README's example of a script with the key: its commands, and what it prints, each
    line of which may stand for more with '...'."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
        blocks = [block for block in file.read().split("```")[1::2] if "--url-file" in block]
    assert len(blocks) == 1, "the README shows no example of --url-file, or more than one"
    commands, printed = [], []
    continued = False
    for line in blocks[0].strip("\n").splitlines():
        if line.startswith("$ ") or continued:
            command = line[2:] if not continued else line
            if continued:
                commands[-1] += "\n" + command
            else:
                commands.append(command)
            continued = line.endswith("\\")
        else:
            printed.append(line)
    return commands, printed


def test_readme_example_keeps_the_key_off_command_lines(board):
    """The README's script runs as printed, under the usual umask, in a folder every user may
    enter: the files that hold the key are the user's alone, and no process of the run, seen
    both by its exec calls and by /proc/PID/cmdline throughout, has the key in its arguments.
    Neither the README nor the manual shows a command line with the key."""
    if OPTIONS.emulator:
        print("    skip: the README's shell example runs on POSIX only")
        return
    for document in ("README.md", os.path.join("doc", "z8055-sim.1")):
        with open(os.path.join(SOURCE, document), encoding="utf-8") as file:
            for line in file:
                assert not re.search(r"Bearer \\?\$", line), (document, line)
    commands, printed = readme_example()
    os.chmod(board.folder, 0o755)
    work = os.path.join(board.folder, "work")
    os.mkdir(work, 0o755)
    env = dict(board.env, PATH=os.path.abspath(board.bin_dir) + os.pathsep + os.environ["PATH"])
    trace = os.path.join(board.folder, "exec.trace")
    found = {"key": None, "modes": {}, "arguments": set()}
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            for name in ("panel-url", "panel-auth"):
                try:
                    found["modes"].setdefault(name, set()).add(
                        stat.S_IMODE(os.stat(os.path.join(work, name)).st_mode))
                    if name == "panel-url" and found["key"] is None:
                        with open(os.path.join(work, name)) as file:
                            found["key"] = file.read().partition("token=")[2].strip() or None
                except OSError:
                    pass
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as file:
                            found["arguments"].add(file.read())
                    except OSError:
                        pass
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        shell = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=execve", "-s", "4096",
                                  "-o", trace, "sh", "-c", "\n".join(commands)],
                                 env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 umask=0o022, start_new_session=True)
        try:
            out, err = shell.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)
            out, err = shell.communicate()
            raise AssertionError(f"the example did not end within 60 s: {out!r} {err!r}")
        done = subprocess.CompletedProcess(shell.args, shell.returncode, out, err)
        deadline = time.monotonic() + 10
        while os.path.exists(os.path.join(work, "panel-url")):
            assert time.monotonic() < deadline, "the server left its URL file"
            time.sleep(0.05)
    finally:
        stop.set()
        watcher.join()
    assert done.returncode == 0, done
    lines = done.stdout.decode().replace("\r\n", "\n").splitlines()
    assert len(lines) == len(printed), (lines, printed)
    for line, shown in zip(lines, printed):
        pattern = ".*".join(re.escape(part) for part in shown.split("..."))
        assert re.fullmatch(pattern, line), (line, shown)
    key = found["key"]
    assert key and len(key) == 64, found["key"]
    assert found["modes"] == {"panel-url": {0o600}, "panel-auth": {0o600}}, found["modes"]
    with open(trace, "rb") as file:
        executed = file.read()
    assert b"curl" in executed and b"z8055-sim" in executed, executed[:2000]
    assert key.encode() not in executed, "a command had the key among its arguments"
    assert not [arguments for arguments in found["arguments"] if key.encode() in arguments]
    print(f"    {executed.count(b'execve(')} commands and {len(found['arguments'])} command "
          "lines seen, none with the key")


# The other user's script: it opens connections that send a request's head a byte at a time,
# says how many the server closed (as soon as that is the number expected), then sends a byte
# on each every 2 s until its input closes, and says how many the server has closed by then
# and how.
SLOW_CLIENT = r"""
import json, select, socket, sys, time
port, count, expected = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
opened = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
    opened.append([s, time.monotonic(), None, b""])

def closed(entry):
    s = entry[0]
    if entry[2] is None and select.select([s], [], [], 0)[0]:
        try:
            entry[3] = s.recv(64)
            # An answer comes before the end: both say the server is done with it.
            while s.recv(64):
                pass
        except OSError:
            pass
        entry[2] = time.monotonic() - entry[1]
    return entry[2] is not None

# The server decides on each connection as it accepts it, asking the system whose it is: the
# count is taken once it is what the caller expects, or else well before the deadline.
while True:
    time.sleep(0.1)
    dropped = sum(closed(e) for e in opened)
    if dropped == expected or time.monotonic() - opened[0][1] > 8:
        break
print(json.dumps({"dropped": dropped}), flush=True)
while not select.select([sys.stdin], [], [], 2)[0]:
    for entry in opened:
        if not closed(entry):
            try:
                entry[0].sendall(b"X")
            except OSError:
                pass
cut = [e for e in opened if closed(e)]
print(json.dumps({"closed": len(cut), "answers": sorted({e[3].split(b"\r\n")[0].decode()
                                                         for e in cut})}), flush=True)
"""

PER_PEER = 32  # connections one peer has open at once


def open_slow(server, count):
    """`count` connections of this user that send the start of a head and no more."""
    opened = []
    for _ in range(count):
        connection = socket.create_connection((server.host, server.port), timeout=10)
        connection.sendall(b"GET /api/state HTTP/1.1\r\nHost: " + server.authority.encode() +
                           b"\r\n")
        opened.append((connection, time.monotonic()))
    return opened


def is_closed(connection, wait):
    if not select.select([connection], [], [], wait)[0]:
        return False
    try:
        return connection.recv(64) == b""
    except OSError:
        return True


def test_slow_clients_of_another_user(board):
    """Another user opens 200 connections that send their heads a byte every 2 s: past its
    share they are closed at once, the rest hold no worker, and the user's own requests are
    served at once all the same; the user's own share is whole (31 slow connections of its
    own and a request), and past it the user's own connection is closed too. Every slow head
    is answered 408 and closed at the deadline, 10 s after its connection."""
    if OPTIONS.emulator or os.geteuid() != 0:
        print("    skip: needs root on Linux to run clients as another user")
        return
    server = Server(board)
    other = subprocess.Popen(sim.UNPRIVILEGED + ["/usr/bin/python3", "-c", SLOW_CLIENT,
                                                 str(server.port), "200",
                                                 str(200 - PER_PEER)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/")
    own = []
    try:
        ready, _, _ = select.select([other.stdout], [], [], 60)
        assert ready, "the other user's connections were not opened within 60 s"
        report = json.loads(other.stdout.readline())
        assert report == {"dropped": 200 - PER_PEER}, report
        others_opened = time.monotonic()
        slowest = 0
        for _ in range(20):
            started = time.monotonic()
            status, document = server.json("GET", "/api/state")
            slowest = max(slowest, time.monotonic() - started)
            assert status == 200 and document["format"] == 2
        print(f"    the slowest of 20 requests beside {PER_PEER} slow connections of another "
              f"user (and {200 - PER_PEER} refused): {slowest * 1000:.1f} ms")
        assert slowest < 5, slowest
        own = open_slow(server, PER_PEER - 1)
        time.sleep(0.5)  # a connection past the share would be closed by now
        assert not any(is_closed(connection, 0) for connection, _ in own), \
            "another user's connections took the user's share"
        assert server.json("GET", "/api/state")[0] == 200
        extra = open_slow(server, 1 + 1)  # the request's own connection may not be closed yet
        assert any(is_closed(connection, 2) for connection, _ in extra), \
            "the user's connections past the share were kept"
        for connection, _ in extra:
            connection.close()
        # The deadline: every slow head of the user's is answered 408 and closed about 10 s
        # after its connection, while the slow client goes on sending.
        for connection, opened in own:
            answer = b""
            while True:
                assert time.monotonic() - opened < 20, "a slow head was still read after 20 s"
                if select.select([connection], [], [], 1)[0]:
                    answer = connection.recv(64)
                    break
                connection.sendall(b"X")
            waited = time.monotonic() - opened
            assert answer.startswith(b"HTTP/1.1 408 "), answer
            assert 9 < waited < 15, waited
        remaining = 12 - (time.monotonic() - others_opened)
        if remaining > 0:
            time.sleep(remaining)
        other.stdin.close()
        report = json.loads(other.stdout.readline())
        assert report == {"closed": 200, "answers": ["", "HTTP/1.1 408 Request Timeout"]}, report
        assert server.json("GET", "/api/state")[0] == 200
    finally:
        for connection, _ in own:
            connection.close()
        if other.poll() is None:
            other.kill()
        other.wait()
        other.stdout.close()
        server.stop()


def test_port_80(board):
    """Browsers leave :80 out of the Host header: the server on port 80 takes it without."""
    if OPTIONS.emulator or os.geteuid() != 0:
        print("    skip: needs root on Linux to listen on port 80")
        return
    program = os.path.join(board.bin_dir, "z8055-sim")
    process = subprocess.Popen([program, "serve", "--port", "80"], env=board.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        url = process.stdout.readline().decode().strip()
        if not url:
            print(f"    skip: port 80 is taken here: {process.stderr.read()!r}")
            return
        key = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["token"][0]
        for host, expected in (("127.0.0.1", 200), ("127.0.0.1:80", 200), ("localhost", 200),
                               ("127.0.0.1:8080", 403), ("attacker.example", 403)):
            connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
            connection.request("GET", "/?token=" + key, headers={"Host": host})
            status = connection.getresponse().status
            connection.close()
            assert status == expected, (host, status)
    finally:
        process.terminate()
        process.wait(timeout=10)
        process.stdout.close()
        process.stderr.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    parser.add_argument("--slack", type=float, default=0,
                        help="seconds added to the stop bound (slower builds: sanitizers)")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    sim.OPTIONS = OPTIONS
    return sim.run_tests(globals(), "z8055-serve-", (AssertionError, OSError, StopIteration))

if __name__ == "__main__":
    sys.exit(main())
