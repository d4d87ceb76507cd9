#!/usr/bin/env python3
"""The device library's network client against servers that misbehave, and what z8055-sim
says of the server Z8055_BOARD names.

A fake server here (threads, every wait bounded) answers the first request of its first
connection badly in one way per case: nothing, two lines, a second line sent after the
answer, half a line and then the end, the end at once, a line over the 64 bytes an answer may
hold, something that is not a number, or slowly. Each case runs the real z8055 and then the
device library in a Python process of its own, and checks the result line, that a later call
is never given what the server sent too much, and the words of the trace.

A name whose resolver does not answer, and one it does not know, are resolved in a mount
namespace (unshare) where /etc/resolv.conf names a fake name server on a loopback address;
where that cannot be made, those cases are skipped with the reason. z8055-sim show (text and
--json), watch and the panel are run with each kind of bad Z8055_BOARD."""

import argparse
import http.client
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

OPTIONS = None
# Ends a step list: the server closes the connection.
CLOSE = "close"
# A fake server's longest wait, and what a run of a program may take before it is a failure.
SERVE_BOUND = 20
RUN_BOUND = 30
# What the fake board answers, once its first request has had the case's answer.
ANALOG = b"12"
IDENTITY = "Davoveve,Z8055,0,9.9.9"


def good_answer(request):
    answers = [("DEV:OPEN?", b"0\n"), ("ANAL:INP?", ANALOG + b"\n"),
               ("*IDN?", IDENTITY.encode() + b"\n")]
    for start, answer in answers:
        if request.startswith(start):
            return [answer]
    return [b"1\n"] if request.endswith("*OPC?") else []


class FakeServer:
    """A server on a free port of the loopback address. `first` is the list of steps that
    answers the first request of the first connection (bytes to send, seconds to wait, CLOSE);
    every other request has the good board's answer, or `others`' when given."""

    def __init__(self, first, others=None):
        self.first = first
        self.others = others or good_answer
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.requests = []
        self.threads = [threading.Thread(target=self.serve, daemon=True)]
        self.threads[0].start()

    def address(self, options=""):
        return f"tcp://127.0.0.1:{self.port}{options}"

    def serve(self):
        connections = 0
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self.talk, args=(connection, connections), daemon=True)
            self.threads.append(thread)
            thread.start()
            connections += 1

    def talk(self, connection, number):
        connection.settimeout(0.1)
        deadline = time.monotonic() + SERVE_BOUND
        pending = b""
        with connection:
            while not self.stopping.is_set() and time.monotonic() < deadline:
                try:
                    data = connection.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    request = line.decode("latin-1").strip()
                    first = not self.requests
                    self.requests.append((number, request))
                    for step in self.first if first else self.others(request):
                        if step == CLOSE:
                            return
                        if isinstance(step, float):
                            time.sleep(step)
                        else:
                            connection.sendall(step)

    def close(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(SERVE_BOUND)


def environment(folder, address):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("Z8055", "LD_LIBRARY_PATH"))}
    env.update({"Z8055_BOARD": address, "Z8055D_TRACE": os.path.join(folder, "trace"),
                "Z8055_SIM_STATE": os.path.join(folder, "board")})
    return env


def trace(folder):
    path = os.path.join(folder, "trace")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as file:
        text = file.read()
    os.remove(path)
    return text


def run(command, env, prefix=()):
    started = time.monotonic()
    done = subprocess.run([*prefix, *command], env=env, capture_output=True, timeout=RUN_BOUND)
    return done, time.monotonic() - started


def program(name):
    return os.path.join(OPTIONS.bin_dir, name)


def in_process_skipped():
    """A sanitizer's build of the library cannot be loaded into a Python that its run-time does
    not start: its calls in process are left to the native build, and said so."""
    if OPTIONS.sanitized:
        print("    skip: the library's calls in process are checked by the native build")
    return OPTIONS.sanitized


# The device library in a process of its own: a sequence that fails, then one that opens again.
# A pause between the calls, as a host that reads once in a while makes.
LIBRARY_SCRIPT = """
import ctypes, sys, time
board = ctypes.CDLL(sys.argv[1])
answers = []
for _ in range(2):
    answers.append(board.OpenDevice(0))
    time.sleep(float(sys.argv[2]))
    answers.append(board.ReadAnalogChannel(1))
    board.CloseDevice()
print(*answers)
"""

# (what the first answer is, its steps, the reply bound in ms, z8055's line or None where
# z8055 is not run, words of the trace or None when the call succeeds). The second sequence
# in process always reads 12.
CASES = [
    # The line ends with the bound: no half line is reported where none came.
    ("nothing", [], 1000, b"-1\r\n",
     "timed out reading the answer to DEV:OPEN? 0 after 1000 ms\n"),
    ("half a line, then nothing", [b"12"], 1000, b"-1\r\n",
     "timed out reading the answer to DEV:OPEN? 0 after 1000 ms (half a line: '12')\n"),
    ("two lines at once", [b"0\n77\n"], 5000, b"-1\r\n",
     "extra data after the answer to DEV:OPEN? 0: '77?'"),
    # A line that comes after the next request has gone out cannot be told from that request's
    # answer: z8055, whose calls follow each other at once, may take it; a host that pauses
    # between its calls is given -1, never the stale line.
    ("a second line after the answer", [b"0\n", b"77\n"], 5000, None,
     "extra data"),
    ("half a line, then the end", [b"0", CLOSE], 5000, b"-1\r\n",
     "the server closed the connection within the answer to DEV:OPEN? 0: '0'"),
    ("the end at once", [CLOSE], 5000, b"-1\r\n",
     "the server closed the connection before answering DEV:OPEN? 0"),
    ("a line over the limit", [b"0" * 65 + b"\n"], 5000, b"-1\r\n",
     "answer too long to DEV:OPEN? 0 (over 64 bytes)"),
    # The longest answer there may be, with a carriage return before its line end.
    ("a line at the limit", [b"0" * 64 + b"\r\n"], 5000, ANALOG + b"\r\n", None),
    ("not a number", [b"hello\n"], 5000, b"-1\r\n",
     "not a z8055 server: it answered 'hello' to DEV:OPEN? 0"),
    ("slowly, byte by byte", [b"0", 0.2, b"\r", 0.2, b"\n"], 5000, ANALOG + b"\r\n", None),
    ("slower than the bound", [1.5, b"0\n"], 1000, b"-1\r\n",
     "timed out reading the answer to DEV:OPEN? 0 after 1000 ms"),
]


def test_answers_from_a_misbehaving_server(folder):
    in_process = not in_process_skipped()
    for name, steps, reply, line, words in CASES:
        server = FakeServer(steps)
        try:
            env = environment(folder, server.address(f"?reply={reply}"))
            done, took = run([program("z8055"), "ea", "0"], env) if line else (None, 0)
        finally:
            server.close()
        said = trace(folder)
        if line:
            assert (done.stdout, done.returncode, done.stderr) == (line, 0, b""), (name, done)
            assert took < reply / 1000 + 3, (name, took)
            assert words is None or words in said, (name, words, said)
            assert words is not None or "#" not in said, (name, said)

        if not in_process:
            continue
        server = FakeServer(steps)
        pause = "0" if line else "0.5"
        try:
            env = environment(folder, server.address(f"?reply={reply}"))
            done, _ = run([sys.executable, "-c", LIBRARY_SCRIPT, OPTIONS.device_library, pause],
                          env)
        finally:
            server.close()
        said = trace(folder)
        answers = done.stdout.decode().split()
        # The first sequence fails at its opening, or at its reading when the extra line came
        # after the opening's answer; the second connects again and reads the board.
        assert answers[1:] == ["-1" if words else "12", "0", "12"], (name, done)
        assert answers[0] in (["-1", "0"] if words else ["0"]), (name, done)
        assert words is None or words in said, (name, words, said)


def test_a_server_that_is_down(folder):
    """No one listens: -1 at once, nothing more on z8055's output, the reason in the trace."""
    server = FakeServer([])
    server.close()
    done, _ = run([program("z8055"), "ea", "0"], environment(folder, server.address()))
    assert (done.stdout, done.returncode, done.stderr) == (b"-1\r\n", 0, b""), done
    said = trace(folder)
    assert f"z8055 server {server.address()}: connection refused by 127.0.0.1:{server.port}" \
        in said, said


class FakeNameServer:
    """A name server on a loopback address that never answers, or answers that no name
    exists."""

    ADDRESS = "127.0.0.77"

    def __init__(self, answers):
        self.answers = answers
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((self.ADDRESS, 53))
        self.socket.settimeout(0.1)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                query, sender = self.socket.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            if not self.answers or len(query) < 12:
                continue
            # The question as asked: its name's labels up to the empty one, type and class.
            end = 12
            while end < len(query) and query[end] != 0:
                end += query[end] + 1
            question = query[12:end + 5]
            # The same identifier, a response with recursion, NXDOMAIN; one question, no records.
            self.socket.sendto(query[:2] + b"\x81\x83\x00\x01" + b"\x00" * 6 + question, sender)

    def close(self):
        self.stopping.set()
        self.thread.join(SERVE_BOUND)
        self.socket.close()


def namespace_prefix(folder):
    """The command that runs a program with /etc/resolv.conf naming the fake name server, or
    None after saying loudly why it cannot be made here."""
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as file:
        file.write(f"nameserver {FakeNameServer.ADDRESS}\noptions timeout:30 attempts:1\n")
    prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c",
              'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv]
    try:
        done = subprocess.run([*prefix, "cat", "/etc/resolv.conf"], capture_output=True,
                              text=True, timeout=RUN_BOUND)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind((FakeNameServer.ADDRESS, 53))
        probe.close()
    except OSError as error:
        done = subprocess.CompletedProcess([], 1, "", str(error))
    if done.returncode != 0 or FakeNameServer.ADDRESS not in done.stdout:
        print(f"SKIP the name resolution cases: no mount namespace with a resolv.conf of our own "
              f"and a name server on {FakeNameServer.ADDRESS}:53 here ({done.stderr.strip()})")
        return None
    return prefix


# (whether the name server answers, the trace's words, show's verdict)
NAME_CASES = [
    (False, "timed out resolving z8055-test-board.example after 3000 ms", "no answer"),
    (True, "no such host z8055-test-board.example", "no such host"),
]


def test_names_that_do_not_resolve(folder):
    """z8055 ends within the connect bound (3 s) and a little, whatever the resolver does."""
    prefix = namespace_prefix(folder)
    if prefix is None:
        return
    address = "tcp://z8055-test-board.example:5025"
    env = environment(folder, address)
    for answers, words, verdict in NAME_CASES:
        name_server = FakeNameServer(answers)
        try:
            done, took = run([program("z8055"), "ea", "0"], env, prefix)
            shown, _ = run([program("z8055-sim"), "show", "--json"], env, prefix)
        finally:
            name_server.close()
        said = trace(folder)
        assert (done.stdout, done.returncode, done.stderr) == (b"-1\r\n", 0, b""), (words, done)
        assert took < 4.5, (words, took)
        assert words in said, (words, said)
        document = json.loads(shown.stdout)["network_board"]
        assert shown.returncode == 1 and document["verdict"] == verdict and \
            words in document["text"], (words, shown)


# A host that opens again and again while the resolver does not answer.
RETRY_SCRIPT = """
import ctypes, os, sys
board = ctypes.CDLL(sys.argv[1])
answers = {board.OpenDevice(0) for _ in range(5)}
print(*answers, len(os.listdir("/proc/self/task")))
"""


def test_attempts_share_a_resolution_under_way(folder):
    """Each opening gives up within its bound, but a resolver that does not answer holds its
    thread for its own timeout (30 s here): the host's threads do not grow with its attempts."""
    if in_process_skipped():
        return
    prefix = namespace_prefix(folder)
    if prefix is None:
        return
    env = environment(folder, "tcp://z8055-test-board.example:5025?connect=200")
    name_server = FakeNameServer(False)
    try:
        done, _ = run([sys.executable, "-c", RETRY_SCRIPT, OPTIONS.device_library], env, prefix)
    finally:
        name_server.close()
    # -1 each time; the host's own thread and the one resolution's.
    assert done.stdout.decode().split() == ["-1", "2"], done


def show_cases():
    """(Z8055_BOARD, the fake server behind it or None, exit status, verdict, words)."""
    down = FakeServer([])
    down.close()
    hello = FakeServer([b"hello\n"], lambda request: [b"hello\n"])
    silent = FakeServer([], lambda request: [])
    good = FakeServer([IDENTITY.encode() + b"\n"])
    # An identity shown as it came would drive the terminal that shows it.
    escaping = IDENTITY.encode() + b"\x1b[2J\x00\n"
    escapes = FakeServer([escaping], lambda request: [escaping])
    return [
        (down.address(), None, 1, "refused", f"connection refused by 127.0.0.1:{down.port}"),
        ("127.0.0.1:47055", None, 1, "malformed address",
         "Z8055_BOARD='127.0.0.1:47055' is not tcp://HOST:PORT"),
        ("127.0.0.1:47055", None, 1, "malformed address", "write tcp://127.0.0.1:47055"),
        ("TCPIP0::127.0.0.1::5025::SOCKET", None, 1, "malformed address",
         "write tcp://127.0.0.1:5025"),
        ("tcp://127.0.0.1:0", None, 1, "malformed address", "is not tcp://HOST:PORT"),
        (hello.address(), hello, 1, "not a z8055 server", "*IDN? answered 'hello'"),
        (silent.address("?connect=1000"), silent, 1, "not a z8055 server",
         "timed out reading the answer to *IDN? after 1000 ms"),
        (good.address(), good, 0, "answers", IDENTITY),
        (escapes.address(), escapes, 1, "not a z8055 server",
         f"*IDN? answered '{IDENTITY}?[2J?'"),
    ]


def test_show_tells_of_the_server(folder):
    """z8055-sim show, as text and as JSON, says which server and whether it answers, and not
    the simulated board here."""
    for address, server, status, verdict, words in show_cases():
        env = environment(folder, address)
        try:
            text, _ = run([program("z8055-sim"), "show"], env)
            document, _ = run([program("z8055-sim"), "show", "--json"], env)
        finally:
            if server:
                server.close()
        out = text.stdout.decode()
        assert text.returncode == status and f"Z8055_BOARD={address}" in out and words in out, \
            (address, text)
        assert "plugged in" not in out and "Simulated" not in out, (address, out)
        assert status == 0 or words in text.stderr.decode(), (address, text.stderr)
        said = json.loads(document.stdout)["network_board"]
        assert document.returncode == status and said["address"] == address and \
            said["verdict"] == verdict and said["answers"] == (status == 0) and \
            words in said["text"], (address, document)


def test_watch_tells_of_the_server(folder):
    """z8055-sim watch, not on a terminal, writes a line for the server's state."""
    server = FakeServer([])
    server.close()
    watch = subprocess.Popen([program("z8055-sim"), "watch"],
                             env=environment(folder, server.address()), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        timer = threading.Timer(RUN_BOUND, watch.kill)
        timer.start()
        line = watch.stdout.readline().decode()
        timer.cancel()
    finally:
        watch.terminate()
        watch.communicate(timeout=RUN_BOUND)
    assert line == f"server refused {server.address()}: connection refused by " \
                   f"127.0.0.1:{server.port}\n", line


def test_a_request_to_stop_ends_a_probe_under_way(folder):
    """watch and serve, asked to end while a server that never answers is probed with an hour's
    bound, end long before it, and watch shows nothing of the probe it gave up."""
    # Far below the bound, far above what ending takes.
    ending_bound = 10
    for command in (["watch"], ["serve", "--port", "0"]):
        server = FakeServer([], lambda request: [])
        process = subprocess.Popen([program("z8055-sim"), *command],
                                   env=environment(folder, server.address("?connect=3600000")),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + RUN_BOUND
            while not server.requests and time.monotonic() < deadline:
                time.sleep(0.05)
            assert server.requests == [(0, "*IDN?")], (command, server.requests)
            process.terminate()
            out, err = process.communicate(timeout=ending_bound)
        finally:
            process.kill()
            process.communicate()
            server.close()
        assert b"timed out" not in out + err, (command, out, err)


def test_the_panel_tells_of_the_server(folder):
    """z8055-sim serve: /api/network and the event stream's "network" event say which server
    and that it refuses; the page has the place that shows it."""
    server = FakeServer([])
    server.close()
    serve = subprocess.Popen([program("z8055-sim"), "serve", "--port", "0"],
                             env=environment(folder, server.address()), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        ready, _, _ = select.select([serve.stdout], [], [], RUN_BOUND)
        assert ready, "serve printed no address"
        address = urllib.parse.urlsplit(serve.stdout.readline().decode().strip())
        key = urllib.parse.parse_qs(address.query)["token"][0]
        headers = {"Authorization": "Bearer " + key}
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
        connection.request("GET", "/api/network", headers=headers)
        said = json.loads(connection.getresponse().read())["network_board"]
        assert said["address"] == server.address() and said["verdict"] == "refused" and \
            not said["answers"], said
        connection.request("GET", "/", headers=headers)
        assert b'id="network"' in connection.getresponse().read()
        connection.request("GET", "/api/events", headers=headers)
        stream = connection.getresponse()
        lines = [stream.readline().decode() for _ in range(4)]
        connection.close()
    finally:
        serve.terminate()
        serve.communicate(timeout=RUN_BOUND)
    assert lines[2] == "event: network\n" and lines[3].startswith("data: ") and \
        json.loads(lines[3][6:])["network_board"]["verdict"] == "refused", lines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="z8055 and z8055-sim")
    parser.add_argument("--device-library", required=True, help="libz8055d.so")
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer's build: the library is not loaded into Python")
    global OPTIONS
    OPTIONS = parser.parse_args()
    passed = failed = 0
    for name, test in [(name, test) for name, test in globals().items()
                       if name.startswith("test_")]:
        folder = tempfile.mkdtemp(prefix="z8055-netboard-")
        try:
            test(folder)
            passed += 1
        except (AssertionError, OSError, subprocess.TimeoutExpired, ValueError) as error:
            failed += 1
            print(f"FAIL {name}: {error!r}")
        finally:
            subprocess.run(["rm", "-rf", folder], check=False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
