#!/usr/bin/env python3
"""Runs z8055-server on a free port against a recording device library and talks SCPI to it:
a table of exchanges with the exact calls that reached the library, clients that no one here
wrote (PyVISA, lxi), z8055 through the server, clients sharing the board, a stalled and a
vanished client, a server that is killed or never answers, bad input with the server's memory
measured, the limit of clients, another user of the machine, and a stop at any moment.

With --windows-bin the Windows server and z8055.exe (under Wine) are paired with the Linux
programs instead: each side reaches the other."""

import argparse
import concurrent.futures
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

OPTIONS = None
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
VERSION = None


def bound(seconds):
    """A socket's wait in seconds; a sanitizer's build under load answers several times slower,
    and a wait only bounds a server that never answers."""
    return seconds * (4 if OPTIONS.sanitized else 1)


def program(name):
    return os.path.join(OPTIONS.bin_dir, name)


class Server:
    """z8055-server on a free port of the loopback address, recording the library's calls."""

    def __init__(self, folder, *arguments, library=None, env=None, command=None):
        self.trace = os.path.join(folder, "server-trace")
        environment = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
        environment["Z8055D_TRACE"] = self.trace
        environment["Z8055_SIM_STATE"] = os.path.join(folder, "board")
        environment.update(env or {})
        library = library or os.path.join(OPTIONS.fake_library_dir, "libz8055d.so")
        self.process = subprocess.Popen(
            command or [program("z8055-server"), "--port", "0", "--library", library, *arguments],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.address = self.process.stdout.readline().decode().strip()
        assert self.address.startswith(("tcp://127.0.0.1:", "tcp://[::1]:")), self.address
        self.port = int(self.address.rsplit(":", 1)[1])
        self.seen = 0

    def calls(self):
        """The calls the library recorded since the last look."""
        if not os.path.exists(self.trace):
            return []
        with open(self.trace, "rb") as file:
            file.seek(self.seen)
            text = file.read()
        self.seen += len(text)
        return text.decode("latin-1").splitlines()

    def connect(self, timeout=10):
        return Client(self.port, timeout)

    def memory(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

    def stop(self, how=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(how)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the server did not stop within 10 s")
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class Client:
    def __init__(self, port, timeout=10):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=bound(timeout))
        self.pending = b""

    def send(self, line):
        self.socket.sendall((line if isinstance(line, bytes) else line.encode()) + b"\n")

    def answer(self):
        while b"\n" not in self.pending:
            chunk = self.socket.recv(4096)
            if not chunk:
                raise AssertionError(f"the server closed the connection: {self.pending!r}")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def ask(self, line):
        self.send(line)
        return self.answer()

    def closed(self, within=5):
        """Whether the server closes the connection within the time."""
        self.socket.settimeout(bound(within))
        try:
            while self.socket.recv(4096):
                pass
            return True
        except (socket.timeout, ConnectionResetError):
            return False

    def close(self):
        self.socket.close()


def serving(*arguments, **named):
    """Runs a test against a fresh server, stopped afterwards."""
    def wrap(test):
        def run(folder):
            server = Server(folder, *arguments, **named)
            try:
                test(folder, server)
            finally:
                server.stop()
        run.__name__ = test.__name__
        return run
    return wrap


OPEN = "OpenDevice(0) = 0"
CLOSE = "CloseDevice()"
RESET_CALLS = [OPEN] + [f"ClearDigitalChannel({n})" for n in range(1, 9)] + \
    ["OutputAnalogChannel(1, 0)", "OutputAnalogChannel(2, 0)", "ResetCounter(1)",
     "ResetCounter(2)", CLOSE]

# Lines sent on one connection, the lines answered, and the calls that reached the library.
# The recording library answers OpenDevice 0, ReadAnalogChannel(c) 100 + c, ReadCounter(c)
# 1000 + c and ReadDigitalChannel(c) c % 2.
EXCHANGES = [
    ("identity", ["*IDN?"], ["Davoveve,Z8055,0,{version}"], []),
    ("any case", ["*idn?", "dev:open? 0", "dev:clos;*opc?"], ["Davoveve,Z8055,0,{version}", "0",
                                                            "1"], [OPEN, CLOSE]),
    ("long forms", ["DEVICE:OPEN? 7", "ANALOG:INPUT? 2", "DIGITAL:INPUT? 3", "COUNTER? 2",
                    "DEVICE:CLOSE;*OPC?"],
     ["0", "102", "1", "1002", "1"],
     ["OpenDevice(7) = 0", "ReadAnalogChannel(2) = 102", "ReadDigitalChannel(3) = 1",
      "ReadCounter(2) = 1002", CLOSE]),
    ("short forms", ["DEV:OPEN? 0", "ANAL:INP? 1", "DIG:INP? 4", "COUN? 1", "DEV:CLOS", "*OPC?"],
     ["0", "101", "0", "1001", "1"],
     [OPEN, "ReadAnalogChannel(1) = 101", "ReadDigitalChannel(4) = 0", "ReadCounter(1) = 1001",
      CLOSE]),
    ("outputs", ["ANAL:OUTP 1,-300;ANALOG:OUTPUT 2,2147483647;:DIG:OUTP 8,1;OUTP 8,0;*OPC?"],
     ["1"], ["OutputAnalogChannel(1, -300)", "OutputAnalogChannel(2, 2147483647)",
             "SetDigitalChannel(8)", "ClearDigitalChannel(8)"]),
    ("values as given", ["ANAL:OUTP 2, -2147483648 ;*OPC?", "ANAL:OUTP 1,+5;*OPC?"], ["1", "1"],
     ["OutputAnalogChannel(2, -2147483648)", "OutputAnalogChannel(1, 5)"]),
    ("counter reset", ["COUN:RES 2;COUNTER:RESET 1;*OPC?"], ["1"], ["ResetCounter(2)",
                                                                   "ResetCounter(1)"]),
    ("one line, several answers", ["DEV:OPEN? 0;:ANAL:INP? 1;OUTP 2,5;:DEV:CLOS;*OPC?"],
     ["0;101;1"], [OPEN, "ReadAnalogChannel(1) = 101", "OutputAnalogChannel(2, 5)", CLOSE]),
    ("from the top when not below", ["ANAL:INP? 1;DIG:INP? 1"], ["101;1"],
     ["ReadAnalogChannel(1) = 101", "ReadDigitalChannel(1) = 1"]),
    ("reset", ["*RST;*OPC?"], ["1"], RESET_CALLS),
    ("reset inside a sequence", ["DEV:OPEN? 0", "*RST;:DEV:CLOS;*OPC?"], ["0", "1"],
     RESET_CALLS),
    ("no error", ["SYST:ERR?", "SYSTEM:ERROR:NEXT?"], ['0,"No error"', '0,"No error"'], []),
    ("a channel the board lacks", ["ANAL:INP? 3", "DIG:OUTP 9,1", "COUN:RES 0", "ANAL:OUTP 3,1",
                                   "SYST:ERR?", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?"],
     ['-222,"Data out of range"'] * 4 + ['0,"No error"'], []),
    ("a switch not 0 or 1", ["DIG:OUTP 1,2", "SYST:ERR?"], ['-222,"Data out of range"'], []),
    ("missing parameters", ["ANAL:INP?", "ANAL:OUTP 1", "DIG:OUTP 1,", "SYST:ERR?", "SYST:ERR?",
                            "SYST:ERR?"], ['-109,"Missing parameter"'] * 3, []),
    ("a parameter too many", ["ANAL:INP? 1,2", "*IDN? 1", "SYST:ERR?", "SYST:ERR?"],
     ['-108,"Parameter not allowed"'] * 2, []),
    ("not 32-bit integers", ["ANAL:INP? x", "ANAL:OUTP 1,1.5", "ANAL:OUTP 1,2147483648",
                             "DEV:OPEN? 0x1", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?"],
     ['-104,"Data type error"'] * 4, []),
    ("no such command", ["FOO:BAR?", "ANAL:INP 1", "DEV:CLOS?", "*XYZ", "SYST:ERR?", "SYST:ERR?",
                         "SYST:ERR?", "SYST:ERR?"], ['-113,"Undefined header"'] * 4, []),
    ("not a command", ["\x01\x02garbage", "*IDN!!", "ANAL::INP? 1", "SYST:ERR?", "SYST:ERR?",
                       "SYST:ERR?"], ['-100,"Command error"'] * 3, []),
    ("errors and answers on one line", ["ANAL:INP? 9;ANAL:INP? 2;SYST:ERR?"],
     ['102;-222,"Data out of range"'], ["ReadAnalogChannel(2) = 102"]),
    ("a full error queue", ["FOO"] * 20 + ["SYST:ERR?"] * 17,
     ['-113,"Undefined header"'] * 15 + ['-350,"Queue overflow"', '0,"No error"'], []),
    ("errors cleared", ["FOO", "*CLS", "SYST:ERR?"], ['0,"No error"'], []),
    ("blank commands", [";;", "  *OPC?  ;", ""], ["1"], []),
]


def test_exchanges(folder):
    server = Server(folder)
    failures = []
    try:
        for name, lines, answers, calls in EXCHANGES:
            client = server.connect()
            expected = [answer.format(version=VERSION) for answer in answers]
            try:
                for line in lines:
                    client.send(line)
                got = [client.answer() for _ in expected]
                client.send("*OPC?")  # everything before it is done
                assert client.answer() == "1"
            finally:
                client.close()
            recorded = server.calls()
            if got != expected or recorded != calls:
                failures.append(f"{name}: answered {got}, expected {expected}; "
                                f"calls {recorded}, expected {calls}")
    finally:
        server.stop()
    assert not failures, "\n    ".join(failures)


@serving()
def test_real_clients(folder, server):
    """PyVISA (pure-Python backend) and lxi, as a lab's tools speak SCPI."""
    script = ("import sys, pyvisa\n"
              "manager = pyvisa.ResourceManager('@py')\n"
              "board = manager.open_resource(f'TCPIP::127.0.0.1::{sys.argv[1]}::SOCKET',\n"
              "                              read_termination='\\n', write_termination='\\n')\n"
              "print(board.query('*IDN?'))\n"
              "board.write('DIG:OUTP 3,1')\n"
              "print(board.query('ANAL:INP? 1'))\n"
              "board.close()\n")
    done = subprocess.run(["/usr/bin/python3", "-c", script, str(server.port)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"Davoveve,Z8055,0,{VERSION}", "101"], done.stdout
    assert server.calls() == ["SetDigitalChannel(3)", "ReadAnalogChannel(1) = 101"]
    done = subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "--port", str(server.port),
                           "--raw", "*IDN?"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and f"Davoveve,Z8055,0,{VERSION}" in done.stdout, done


def z8055(folder, address, *arguments, extra=None):
    """A run of z8055 on the board of the server at `address`."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("Z8055", "LD_LIBRARY_PATH"))}
    env.update({"Z8055_BOARD": address, "Z8055D_TRACE": os.path.join(folder, "client-trace"),
                "Z8055_SIM_STATE": os.path.join(folder, "client-board")}, **(extra or {}))
    started = time.monotonic()
    done = subprocess.run([program("z8055"), *map(str, arguments)], env=env, capture_output=True,
                          timeout=60)
    return done.stdout, time.monotonic() - started


def test_z8055_through_the_server(folder):
    """An unmodified z8055 drives the simulated board of the server's machine. The server's own
    Z8055_BOARD, which names a server no one runs, is not followed: it serves its board."""
    library = os.path.join(OPTIONS.device_library_dir, "libz8055d.so")
    server = Server(folder, library=library, env={"Z8055_BOARD": "tcp://127.0.0.1:1"})
    try:
        assert z8055(folder, server.address, "sb", 3, 1)[0] == b"1\r\n"
        assert z8055(folder, server.address, "ea", 0)[0] == b"128\r\n"
        env = dict(os.environ, Z8055_SIM_STATE=os.path.join(folder, "board"))
        shown = subprocess.run([program("z8055-sim"), "show", "--json"], env=env,
                               capture_output=True, timeout=60).stdout
        assert b'"digital_outputs":[false,false,false,true' in shown, shown
        with open(os.path.join(folder, "client-trace")) as trace:
            assert trace.read().splitlines()[-3:] == [OPEN, "ReadAnalogChannel(1) = 128", CLOSE]
        assert not os.path.exists(os.path.join(folder, "client-board")), \
            "the client's own simulated board was used"
    finally:
        server.stop()


def test_a_server_that_is_gone_or_silent_answers_unplugged(folder):
    """A killed server, a port where no one listens and a server that never answers: z8055
    prints -1 within the bound, and the trace says why."""
    server = Server(folder)
    server.process.kill()
    server.stop()
    out, took = z8055(folder, server.address, "ea", 0)
    assert out == b"-1\r\n" and took < 5, (out, took)
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    address = f"tcp://127.0.0.1:{silent.getsockname()[1]}?reply=1000"
    try:
        out, took = z8055(folder, address, "ea", 0)
    finally:
        silent.close()
    assert out == b"-1\r\n" and 1 <= took < 4, (out, took)
    with open(os.path.join(folder, "client-trace")) as trace:
        text = trace.read()
    assert "connection refused by 127.0.0.1:" in text, text
    assert "timed out reading the answer to DEV:OPEN? 0 after 1000 ms" in text, text
    # The call after a failure of the sequence answers at once: one timeout per run.
    assert text.count("timed out reading") == 1, text


SEQUENCES = 15
CLIENTS = 6


def run_sequences(port, number):
    client = Client(port, timeout=30)
    try:
        for _ in range(SEQUENCES):
            assert client.ask("DEV:OPEN? 0") == "0"
            assert client.ask(f"ANAL:OUTP 1,{number};*OPC?") == "1"
            assert client.ask(f"ANAL:OUTP 2,{number};*OPC?") == "1"
            assert client.ask("DEV:CLOS;*OPC?") == "1"
    finally:
        client.close()


@serving()
def test_sequences_are_never_interleaved(folder, server):
    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        for job in [pool.submit(run_sequences, server.port, n) for n in range(CLIENTS)]:
            job.result()
    calls = server.calls()
    assert len(calls) == 4 * SEQUENCES * CLIENTS, len(calls)
    counts = {}
    for start in range(0, len(calls), 4):
        group = calls[start:start + 4]
        number = group[1].split(", ")[1].rstrip(")")
        assert group == [OPEN, f"OutputAnalogChannel(1, {number})",
                         f"OutputAnalogChannel(2, {number})", CLOSE], group
        counts[number] = counts.get(number, 0) + 1
    assert counts == {str(n): SEQUENCES for n in range(CLIENTS)}, counts


@serving("--hold", "0.5")
def test_a_stalled_client_is_cut_off(folder, server):
    stalled = server.connect()
    assert stalled.ask("DEV:OPEN? 0") == "0"
    other = server.connect()
    started = time.monotonic()
    assert other.ask("ANAL:INP? 1") == "101"
    waited = time.monotonic() - started
    assert 0.3 < waited < 3, waited
    assert server.calls() == [OPEN, CLOSE, "ReadAnalogChannel(1) = 101"]
    assert stalled.closed(), "the stalled client was not dropped"


@serving()
def test_a_vanished_client_has_its_device_closed(folder, server):
    vanishing = server.connect()
    assert vanishing.ask("DEV:OPEN? 0;ANAL:OUTP 1,9;*OPC?") == "0;1"
    other = server.connect()
    other.send("DEV:OPEN? 0")
    time.sleep(0.2)
    vanishing.close()
    assert other.answer() == "0"
    assert other.ask("DEV:CLOS;*OPC?") == "1"
    assert server.calls() == [OPEN, "OutputAnalogChannel(1, 9)", CLOSE, OPEN, CLOSE]


@serving()
def test_bad_input_gets_an_answer_and_nothing_else(folder, server):
    """Garbage, an over-long line, a line without end, a half-open socket, connections over the
    limit and thousands opened and dropped: each gets an error or a closed connection, the
    others are served, and the server's memory stays flat."""
    well = server.connect()
    assert well.ask("*OPC?") == "1"
    before = server.memory()
    rng = random.Random(8055)
    garbage = server.connect()
    for _ in range(50):
        garbage.send(bytes(rng.randrange(256) for _ in range(200)).replace(b"\n", b" "))
    assert garbage.ask("*OPC?") == "1"
    assert garbage.ask("SYST:ERR?").startswith(("-100", "-113", "-104", "-108", "-109", "-222",
                                                "-350")), "no error for the garbage"
    long_line = server.connect()
    long_line.socket.sendall(b"*IDN?" + b" " * 5000 + b"\n")
    assert long_line.closed(), "an over-long line was not refused"
    endless = server.connect()
    try:
        endless.socket.sendall(b"A" * (1 << 20))
    except OSError:
        pass  # closed while it sent: good
    assert endless.closed(), "a line without end was read on"
    half = server.connect()
    half.socket.sendall(b"ANAL:INP? 1")  # no end, and no more
    extra = [server.connect(timeout=5) for _ in range(100)]
    answers = [client.ask("*OPC?") for client in extra]
    served = answers.count("1")
    told = [answer for answer in answers if answer.startswith("-300,")]
    assert served == 64 - 3 and len(told) == 100 - served, (served, told[:2])
    for client in extra:
        client.close()
    for _ in range(20):  # thousands of connections, opened and dropped
        for client in [server.connect(timeout=5) for _ in range(50)]:
            client.close()
    fresh = server.connect()
    assert fresh.ask("ANAL:INP? 2") == "102"
    after = server.memory()
    print(f"    memory: {before} KiB before, {after} KiB after ({after - before:+d} KiB)")
    if not OPTIONS.sanitized:  # AddressSanitizer keeps freed memory aside
        assert after - before < 4096, (before, after)


@serving("--idle", "1")
def test_a_silent_client_is_dropped(folder, server):
    half = server.connect()
    half.socket.sendall(b"ANAL:INP? 1")  # no end, and no more: dropped once idle
    started = time.monotonic()
    assert half.closed(within=5), "an idle client was kept"
    assert 0.5 < time.monotonic() - started < 3
    assert server.connect().ask("*OPC?") == "1"


@serving("--idle", "60")
def test_the_limit_of_clients(folder, server):
    clients = [server.connect() for _ in range(64)]
    assert all(client.ask("*OPC?") == "1" for client in clients)
    refused = server.connect()
    assert refused.answer().startswith("-300,") and refused.closed()
    clients.pop().close()
    time.sleep(0.2)
    assert server.connect().ask("*OPC?") == "1"


def test_another_user_is_refused(folder):
    if os.geteuid() != 0:
        print("    skip: needs root to connect as another user")
        return
    script = ("import socket, sys\n"
              "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
              "s.sendall(b'*IDN?\\n')\n"
              "try:\n  print(s.recv(100))\nexcept OSError as e:\n  print('closed')\n")
    for arguments, served in (((), False), (("--any-user",), True)):
        server = Server(folder, *arguments)
        try:
            done = subprocess.run(UNPRIVILEGED + ["/usr/bin/python3", "-c", script,
                                                  str(server.port)],
                                  capture_output=True, text=True, timeout=30, cwd="/")
            assert ("Davoveve" in done.stdout) == served, (arguments, done)
        finally:
            server.stop()


# Run as another user: connects and closes a thousand times a second from several threads for
# the given seconds, after opening and keeping a few thousand connections of its own (the socket
# table another user can grow), and prints how many it made.
HAMMER = """
import socket, sys, threading, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
own = socket.create_server(('127.0.0.1', 0), backlog=4096)
kept = [socket.create_connection(own.getsockname()) for _ in range(2000)]
accepted = [own.accept()[0] for _ in kept]
made = [0] * 8
def hammer(number):
    next_one = time.monotonic()
    end = next_one + seconds
    while next_one < end:
        next_one += len(made) / 1000
        time.sleep(max(0, next_one - time.monotonic()))
        try:
            socket.create_connection(('127.0.0.1', port), timeout=5).close()
            made[number] += 1
        except OSError:
            pass
threads = [threading.Thread(target=hammer, args=(n,)) for n in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(sum(made))
"""


def test_another_user_cannot_starve_the_owner(folder):
    """Another user's connections, a thousand opened and closed a second from eight threads
    with thousands more sockets of theirs on the machine, cost the server the same each: the
    owner's *IDN?, on its connection and on a new one as z8055 makes, is answered all along."""
    if os.geteuid() != 0:
        print("    skip: needs root to connect as another user")
        return
    server = Server(folder)
    try:
        hammering = subprocess.Popen(
            UNPRIVILEGED + ["/usr/bin/python3", "-c", HAMMER, str(server.port), "5"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")
        time.sleep(1.5)  # its thousands of connections opened, its threads at work
        client = server.connect()
        kept, fresh = [], []
        while hammering.poll() is None:
            started = time.monotonic()
            assert client.ask("*IDN?").startswith("Davoveve,"), "no identity"
            kept.append(time.monotonic() - started)
            started = time.monotonic()
            other = server.connect()
            try:
                assert other.ask("*IDN?").startswith("Davoveve,"), "no identity"
            finally:
                other.close()
            fresh.append(time.monotonic() - started)
            time.sleep(0.01)
        out, err = hammering.communicate(timeout=30)
        assert hammering.returncode == 0 and int(out) > 100, (out, err)
        for name, times in (("on its connection", kept), ("on a new one", fresh)):
            times.sort()
            print(f"    *IDN? {name}: median {times[len(times) // 2] * 1000:.1f} ms, "
                  f"longest {times[-1] * 1000:.1f} ms, {len(times)} asked; "
                  f"the other user made {int(out)} connections")
            assert times[-1] < bound(1), (name, times[-5:])
    finally:
        server.stop()


def own_addresses():
    """This machine's addresses other than loopback and link-local ones, one per family."""
    shown = subprocess.run(["ip", "-o", "addr", "show", "scope", "global"], capture_output=True,
                           text=True, check=False).stdout.split()
    found = {}
    for word, address in zip(shown, shown[1:]):
        if word in ("inet", "inet6"):
            found.setdefault(word, address.split("/")[0])
    return found


# Run as another user: connects to the address (from `source` when given, one of this
# machine's too), sends *IDN? and prints what came back.
KNOCK = """
import socket, sys
address, port, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
family = socket.AF_INET6 if ':' in address else socket.AF_INET
s = socket.socket(family)
s.settimeout(10)
if source:
    s.bind((source, 0))
s.connect((address, port))
try:
    s.sendall(b'*IDN?\\n')
    print(s.recv(100))
except OSError:
    print('closed')
"""


def test_another_user_on_an_address_of_this_machine_is_refused(folder):
    """With --listen and an --allow range that holds an address of this machine, another user
    of the machine connecting to that address, or from it, is still this machine's user, and
    refused; the server's own user is served."""
    if os.geteuid() != 0:
        print("    skip: needs root to connect as another user")
        return
    addresses = own_addresses()
    if not addresses:
        print("    SKIP: this machine has no address but loopback: the case cannot be made")
        return
    failures = []
    for family, address in sorted(addresses.items()):
        everywhere = "::" if family == "inet6" else "0.0.0.0"
        loopback = "::1" if family == "inet6" else "127.0.0.1"
        server = Server(folder, "--listen", everywhere, "--allow", address)
        try:
            for target, source in ((address, ""), (loopback, address)):
                for user, prefix in (("another user", UNPRIVILEGED), ("the owner", [])):
                    done = subprocess.run(prefix + ["/usr/bin/python3", "-c", KNOCK, target,
                                                    str(server.port), source],
                                          capture_output=True, text=True, timeout=30, cwd="/")
                    served = "Davoveve" in done.stdout
                    if served != (user == "the owner"):
                        failures.append(f"{user} to {target} from {source or 'any'}: "
                                        f"{done.stdout.strip()} {done.stderr.strip()}")
        finally:
            server.stop()
        if b"other users' are refused" not in server.stderr:
            failures.append(f"the warning: {server.stderr!r}")
    assert not failures, "\n    ".join(failures)


# Run as another user: opens connections one by one, each asked *OPC?, all kept, and prints
# for each whether it was served; then closes one and tries once more.
CROWD = """
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
def attempt(kept):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    try:
        s.sendall(b'*OPC?\\n')
        served = s.recv(100) == b'1\\n'
    except OSError:
        served = False
    kept.append(s)
    return 'served' if served else 'closed'
kept = []
print(' '.join(attempt(kept) for _ in range(count)))
kept.pop(0).close()
time.sleep(0.2)  # the server sees it gone
print(attempt(kept))
"""


def test_clients_per_user(folder):
    """With --any-user, another user holds 8 clients at most and its next is closed at once;
    once one of its clients leaves, one more is served. The server's own user is held by the
    limit of clients only."""
    if os.geteuid() != 0:
        print("    skip: needs root to connect as another user")
        return
    server = Server(folder, "--any-user")
    try:
        own = [server.connect() for _ in range(20)]
        assert all(client.ask("*OPC?") == "1" for client in own)
        done = subprocess.run(UNPRIVILEGED + ["/usr/bin/python3", "-c", CROWD, str(server.port),
                                              "10"],
                              capture_output=True, text=True, timeout=60, cwd="/")
        assert done.stdout.splitlines() == [" ".join(["served"] * 8 + ["closed"] * 2),
                                            "served"], done
        assert server.connect().ask("*OPC?") == "1"
    finally:
        server.stop()


# Run as another user: opens connections, each asked *OPC?, prints for each whether it was
# served, and keeps them open until its standard input closes.
HOLD = """
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
def attempt():
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    try:
        s.sendall(b'*OPC?\\n')
        return s, s.recv(100) == b'1\\n'
    except OSError:
        return s, False
kept = [attempt() for _ in range(count)]
print(sum(served for _, served in kept), flush=True)
sys.stdin.read()
"""


def test_other_users_together_leave_the_owner_room(folder):
    """With --any-user, eight other users of 8 clients each could hold all 64: together they
    hold half the limit, their next connections closed at once, and the server's own user
    still has the other half."""
    if os.geteuid() != 0:
        print("    skip: needs root to connect as other users")
        return
    server = Server(folder, "--any-user", "--idle", "60")
    crowds = []
    try:
        for user in range(65526, 65534):
            crowds.append(subprocess.Popen(
                ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--",
                 "/usr/bin/python3", "-c", HOLD, str(server.port), "8"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/"))
        served = [int(crowd.stdout.readline() or -1) for crowd in crowds]
        assert sum(served) == 32, served
        own = [server.connect() for _ in range(32)]
        assert [client.ask("*OPC?") for client in own] == ["1"] * 32
    finally:
        for crowd in crowds:
            crowd.communicate(timeout=30)
        server.stop()


def test_options(folder):
    library = os.path.join(OPTIONS.fake_library_dir, "libz8055d.so")
    for arguments, status, words in (
            (["--port", "65536"], 2, b""), (["--listen", "example.com"], 2, b"IP address"),
            (["--allow", "10.0.0.0/8"], 2, b"--allow needs --listen"),
            (["--listen", "127.0.0.1", "--allow", "10.0.0.0/33"], 2, b"--allow takes"),
            (["--hold", "0"], 2, b""), (["--frobnicate"], 2, b""),
            (["--library", os.path.join(folder, "none.so")], 1, b"cannot load the device library"),
            (["--library", os.path.join(OPTIONS.bin_dir, "..", "lib")], 1, b"cannot load"),
            (["--library", "libz8055-none.so"], 1, b"looked for in LD_LIBRARY_PATH")):
        chosen = [] if "--library" in arguments else ["--library", library]
        done = subprocess.run([program("z8055-server"), "--port", "0", *chosen, *arguments],
                              capture_output=True, timeout=30)
        assert done.returncode == status and words in done.stderr and done.stdout == b"", \
            (arguments, done)
    taken = Server(folder)
    try:
        done = subprocess.run([program("z8055-server"), "--port", str(taken.port), "--library",
                               library], capture_output=True, timeout=30)
        assert done.returncode == 1 and b"cannot listen" in done.stderr, done
    finally:
        taken.stop()
    done = subprocess.run([program("z8055-server"), "--version"], capture_output=True, timeout=30)
    assert done.stdout == f"z8055-server {VERSION}\n".encode(), done


def test_listening_elsewhere_warns_and_serves_loopback(folder):
    server = Server(folder, "--listen", "0.0.0.0", "--allow", "192.0.2.0/24")
    try:
        assert server.connect().ask("*OPC?") == "1"
    finally:
        server.stop()
    assert b"SCPI has no passwords" in server.stderr, server.stderr


def test_localhost_is_the_loopback_address(folder):
    server = Server(folder, "--listen", "localhost")
    try:
        assert server.connect().ask("*OPC?") == "1"
    finally:
        server.stop()
    assert b"listening on 127.0.0.1;" in server.stderr, server.stderr


def test_a_stop_at_any_moment(folder):
    """SIGTERM or SIGINT at random moments of the first milliseconds, as the address is printed,
    and with a client inside its sequence (whose device is then closed)."""
    rng = random.Random(5025)
    library = os.path.join(OPTIONS.fake_library_dir, "libz8055d.so")
    slow = []
    for attempt in range(60):
        process = subprocess.Popen([program("z8055-server"), "--port", "0", "--library", library],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if attempt % 2:
            process.stdout.read(6)
        else:
            time.sleep(rng.uniform(0, 0.006))
        process.send_signal(rng.choice([signal.SIGTERM, signal.SIGINT]))
        try:
            process.wait(timeout=1 + OPTIONS.slack)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            slow.append(attempt)
        process.stdout.close()
    assert not slow, f"still running a second after the stop request: attempts {slow}"
    server = Server(folder)
    holder = server.connect()
    assert holder.ask("DEV:OPEN? 0") == "0"
    assert server.stop() == 0
    assert server.calls() == [OPEN, CLOSE]


# --- Windows and Linux, each reaching the other -----------------------------------------------

def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def test_windows_server_serves_linux_z8055(folder):
    """The Windows server under Wine, on our simulated board's DLL, driven by the Linux z8055.
    A Linux process is not one Windows knows, so the Windows server cannot tell its user:
    --any-user."""
    if not OPTIONS.windows_bin:
        print("    skip: no Windows build given (--windows-bin)")
        return
    command = [OPTIONS.emulator, os.path.join(OPTIONS.windows_bin, "z8055-server.exe"),
               "--port", "0", "--any-user"]
    server = Server(folder, command=command, env={"Z8055_SIM_STATE": windows_path(
        os.path.join(folder, "board"))})
    try:
        assert z8055(folder, server.address, "sb", 5, 1)[0] == b"1\r\n"
        assert z8055(folder, server.address, "ea", 1)[0] == b"64\r\n"
    finally:
        server.process.kill()
        server.stop()


def test_windows_z8055_reaches_a_linux_server(folder):
    if not OPTIONS.windows_bin:
        print("    skip: no Windows build given (--windows-bin)")
        return
    library = os.path.join(OPTIONS.device_library_dir, "libz8055d.so")
    server = Server(folder, "--any-user", library=library)
    try:
        env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
        env["Z8055_BOARD"] = server.address
        done = subprocess.run([OPTIONS.emulator, os.path.join(OPTIONS.windows_bin, "z8055.exe"),
                               "ea", "0"], env=env, capture_output=True, timeout=120)
        assert done.stdout == b"128\r\n", done
    finally:
        server.stop()


def run_tests(namespace, only=None):
    passed = failed = 0
    for name, test in [(name, test) for name, test in namespace.items() if name.startswith("test_")]:
        if only is not None and name not in only:
            continue
        folder = tempfile.mkdtemp(prefix="z8055-server-")
        try:
            test(folder)
            passed += 1
        except (AssertionError, OSError, subprocess.TimeoutExpired) as error:
            failed += 1
            print(f"FAIL {name}: {error!r}")
        finally:
            subprocess.run(["rm", "-rf", folder], check=False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="the Linux programs")
    parser.add_argument("--fake-library-dir", required=True, help="the recording device library")
    parser.add_argument("--device-library-dir", required=True, help="the simulated board's")
    parser.add_argument("--windows-bin", default=None, help="the Windows programs, run under Wine")
    parser.add_argument("--emulator", default="wine")
    parser.add_argument("--slack", type=float, default=0,
                        help="seconds added to the stop bound (slower builds: sanitizers)")
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer's build, whose memory says nothing of the server's")
    global OPTIONS, VERSION
    OPTIONS = parser.parse_args()
    VERSION = subprocess.run([program("z8055-server"), "--version"], capture_output=True,
                             text=True, check=True).stdout.split()[1]
    only = None
    if OPTIONS.windows_bin:
        only = {"test_windows_server_serves_linux_z8055", "test_windows_z8055_reaches_a_linux_server"}
    return run_tests(globals(), only)


if __name__ == "__main__":
    sys.exit(main())
