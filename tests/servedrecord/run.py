#!/usr/bin/env python3
"""z8055-sim record --board: a served board recorded through a real z8055-server in front of a
simulated board with signals on its inputs, and that record replayed into another simulated
board; then fake servers (threads, every wait bounded) that refuse, close, hang, dribble, flood
or answer garbage, each of whose records must end in its time with every line there and whole,
saying what became of each poll; a record stopped by SIGINT or SIGTERM while the server hangs;
and another user of this machine, whom the server does not serve, records no value."""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

OPTIONS = None
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
HEADER = ("t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,"
          "dout1,dout2,dout3,dout4,dout5,dout6,dout7,dout8,poll")
# A fake server's longest wait; what a run of a program may take before it is a failure.
SERVE_BOUND = 20
RUN_BOUND = 30
GOOD = b"0;128;64;0;0;1;0;0;1\n"
GOOD_LINE_VALUES = ["128", "64", "0", "0", "1", "0", "0"] + [""] * 10


def program(name):
    return os.path.join(OPTIONS.bin_dir, name)


def environment(folder, **extra):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("Z8055", "LD_LIBRARY_PATH"))}
    env["Z8055_SIM_STATE"] = os.path.join(folder, "own-board")
    env.update(extra)
    return env


def sim(env, *arguments):
    done = subprocess.run([program("z8055-sim"), *map(str, arguments)], env=env,
                          capture_output=True, timeout=RUN_BOUND)
    assert done.returncode == 0, (arguments, done)
    return done.stdout


def rows(text):
    """The record's lines after the header, split into fields, with checks that hold for
    any record of a served board: the header, whole lines, 19 fields."""
    assert text.endswith("\n"), text[-200:]
    lines = text.splitlines()
    assert lines[0] == HEADER, lines[0]
    fields = [line.split(",") for line in lines[1:]]
    assert all(len(each) == 19 for each in fields), text
    return fields


def times(fields):
    return [each[0] for each in fields]


def due_times(count, every):
    return [f"{k * every:.6f}" for k in range(count)]


class Server:
    """z8055-server on a free port, serving the simulated board of `state`."""

    def __init__(self, folder, state, *arguments):
        env = environment(folder, Z8055_SIM_STATE=state)
        library = os.path.join(OPTIONS.device_library_dir, "libz8055d.so")
        self.process = subprocess.Popen(
            [program("z8055-server"), "--port", "0", "--library", library, *arguments],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.address = self.process.stdout.readline().decode().strip()
        assert self.address.startswith("tcp://127.0.0.1:"), self.address

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()


def sawtooth(t):
    """The served board's ain1: 0 to 255 over each second of its board time."""
    return 255 * (t % 1.0)


def test_a_served_board_recorded_and_replayed(folder):
    """Each line polled holds the inputs as the board had them at the line's time, within a
    period (two on a loaded machine, whose answers come late); the outputs are empty; replayed into another board, the record gives the same values
    at the same times."""
    served = os.path.join(folder, "served-board")
    served_env = environment(folder, Z8055_SIM_STATE=served)
    sim(served_env, "signal", "ain", 1, "sawtooth", "--max", 255, "--period", "1s")
    sim(served_env, "signal", "din", 3, "square", "--period", "500ms")
    server = Server(folder, served)
    every = 0.02
    record = os.path.join(folder, "record.csv")
    try:
        done = subprocess.run([program("z8055-sim"), "record", record, "--board", server.address,
                               "--every", "20ms", "--for", "2s"],
                              env=environment(folder), capture_output=True, timeout=RUN_BOUND)
    finally:
        server.stop()
    assert done.returncode == 0 and done.stdout == b"", done
    with open(record, encoding="ascii") as file:
        fields = rows(file.read())
    assert times(fields) == due_times(101, every), times(fields)
    polled = [each for each in fields if each[18] == "ok"]
    # A loaded machine may leave a few lines late; most are polled.
    assert len(polled) > 50 and all(each[18] in ("ok", "late") for each in fields), fields
    assert all(each[8:18] == [""] * 10 for each in fields), fields
    # The board's time when the record began: the offset, in whole periods of the sawtooth,
    # that fits the lines best; every line then within a period (and a code's rounding).
    phases = sorted((int(each[1]) / 255 - float(each[0])) % 1.0 for each in polled)
    offset = statistics.median(phases)
    for each in polled:
        t = float(each[0])
        gap = min(abs(int(each[1]) - sawtooth(t + offset + d)) for d in (0, every, -every))
        near_wrap = (t + offset) % 1.0 > 1 - 2 * every or (t + offset) % 1.0 < 2 * every
        assert gap <= 255 * every + 1 or near_wrap, (each, offset)
        assert each[2] == "64" and each[3] == each[4] == each[6] == each[7] == "0", each
    # din3, a square of 500 ms begun at its own time: its edges 250 ms apart, each seen within
    # a period or two of its time.
    edges = [float(after[0]) for before, after in zip(polled, polled[1:]) if before[5] != after[5]]
    assert len(edges) >= 6, polled
    assert all(abs(b - a - 0.25) <= 0.1 for a, b in zip(edges, edges[1:])), edges
    # Replayed into another board on a virtual clock: the value at each line's time is the
    # line's, the failed polls passed over.
    other = environment(folder, Z8055_SIM_STATE=os.path.join(folder, "other-board"))
    sim(other, "clock", "virtual")
    sim(other, "signal", "ain", 2, "file", record, "--column", "ain1")
    at = 0.0
    for each in fields[::7]:
        t = float(each[0]) + 0.001
        sim(other, "clock", "advance", f"{t - at:.6f}s")
        at = t
        shown = json.loads(sim(other, "show", "--json"))
        # The first value holds from the start when the first lines have none.
        before = [line for line in polled if float(line[0]) <= t]
        expected = int((before[-1] if before else polled[0])[1])
        assert shown["analog_inputs"][1] == expected, (each, shown)


class FakeServer:
    """A server on a free port of the loopback address. `first` answers the poll of the first
    connection's first request: a list of steps (bytes to send, seconds to wait, None to
    close); every other request is answered `others` (GOOD unless told)."""

    def __init__(self, first, others=(GOOD,)):
        self.first = first
        self.others = others
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.requests = []
        self.connections = 0
        self.threads = [threading.Thread(target=self.serve, daemon=True)]
        self.threads[0].start()

    def address(self, options="?connect=300&reply=300"):
        return f"tcp://127.0.0.1:{self.port}{options}"

    def serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            thread = threading.Thread(target=self.talk, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def talk(self, connection):
        connection.settimeout(0.05)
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
                    first = not self.requests
                    self.requests.append(line.decode("latin-1").strip())
                    for step in self.first if first else self.others:
                        if step is None:
                            return
                        if isinstance(step, float):
                            if self.stopping.wait(step):
                                return
                        else:
                            try:
                                connection.sendall(step)
                            except OSError:
                                return

    def close(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(SERVE_BOUND)


def record(address, *options, env=None, prefix=()):
    started = time.monotonic()
    done = subprocess.run([*prefix, program("z8055-sim"), "record", "-", "--board", address,
                           *options], env=env or environment(tempfile.gettempdir()),
                          capture_output=True, timeout=RUN_BOUND, cwd="/")
    return done, time.monotonic() - started


# A misbehaving first answer, and what the record's polls say: the first line's word, then the
# lines its wait made late. Every 100 ms for 1 s, each step bounded by 300 ms.
FLOOD = [b"7" * 100000, 3.0]
MISBEHAVIOURS = [
    ("garbage", [b"Davoveve,Z8055,0,1.0\n"], ["garbage"]),
    ("a value out of range", [b"0;999;64;0;0;1;0;0;1\n"], ["garbage"]),
    ("too few answers", [b"0;128;64;0;0;1\n"], ["garbage"]),
    ("two lines", [GOOD + GOOD], ["garbage"]),
    ("a flood without a line end", FLOOD, ["garbage"]),
    ("closed at once", [None], ["lost"]),
    ("closed mid-line", [b"0;12", None], ["lost"]),
    ("silent", [5.0], ["timeout", "late", "late"]),
    ("dribbling", [b"0", 0.1, b";", 0.1, b"1", 0.1, b"2", 0.1, b"8", 0.1], ["timeout", "late",
                                                                           "late"]),
    ("unplugged", [b"-1;-1;-1;0;0;0;0;0;1\n"], ["unplugged"]),
]


def test_a_misbehaving_server_is_a_line_and_the_record_goes_on(folder):
    for name, first, words in MISBEHAVIOURS:
        server = FakeServer(first)
        try:
            done, took = record(server.address(), "--every", "100ms", "--for", "1s")
        finally:
            server.close()
        assert done.returncode == 0, (name, done)
        # Ends within a period of its time, whatever the server did (and a start's slack).
        assert took < 2.5 + OPTIONS.slack, (name, took)
        fields = rows(done.stdout.decode("ascii"))
        assert times(fields) == due_times(11, 0.1), (name, fields)
        polls = [each[18] for each in fields]
        # Then polled again; a loaded machine may leave a line late.
        assert polls[:len(words)] == words, (name, polls)
        assert "ok" in polls and set(polls[len(words):]) <= {"ok", "late"}, (name, polls)
        for each in fields:
            assert each[1:18] == (GOOD_LINE_VALUES if each[18] == "ok" else [""] * 17), \
                (name, each)
        # Said once on standard error, and that the board answers again.
        notes = done.stderr.decode().splitlines()
        if words[0] != "unplugged":
            assert len(notes) == 2 and notes[1].endswith("s: the board answers again"), \
                (name, notes)
            # A connection dropped for what it sent is made again.
            assert server.connections == 2, (name, server.connections)
        else:
            assert notes == ["z8055-sim: record at 0.000000 s: the server's board is not there",
                             "z8055-sim: record at 0.100000 s: the board answers again"], notes
            assert server.connections == 1, server.connections
        assert server.requests[0] == ("DEV:OPEN? 0;ANAL:INP? 1;ANAL:INP? 2;DIG:INP? 1;"
                                      "DIG:INP? 2;DIG:INP? 3;DIG:INP? 4;DIG:INP? 5;DEV:CLOS;"
                                      "*OPC?"), (name, server.requests[0])


def test_a_server_that_is_not_there(folder):
    """No one listens: every line says so, standard error once, and the record ends in time."""
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    port = free.getsockname()[1]
    free.close()
    done, took = record(f"tcp://127.0.0.1:{port}", "--every", "50ms", "--for", "500ms")
    assert done.returncode == 0 and took < 2.5 + OPTIONS.slack, (done, took)
    fields = rows(done.stdout.decode("ascii"))
    assert times(fields) == due_times(11, 0.05), fields
    assert {each[18] for each in fields} == {"unreachable"}, fields
    assert done.stderr.decode().splitlines() == [
        f"z8055-sim: record at 0.000000 s: connection refused by 127.0.0.1:{port}"], done.stderr


def test_a_server_dropped_while_the_record_waits_is_reconnected(folder):
    """A server that closes the connection after each answer, as one whose idle time is
    shorter than the period does: every line is still polled."""
    server = FakeServer([GOOD, None], others=(GOOD, None))
    try:
        done, _ = record(server.address(), "--every", "100ms", "--for", "500ms")
    finally:
        server.close()
    fields = rows(done.stdout.decode("ascii"))
    assert {each[18] for each in fields} <= {"ok", "late"} and fields[0][18] == "ok", fields
    assert server.connections == sum(each[18] == "ok" for each in fields), server.connections
    assert done.returncode == 0 and done.stderr == b"", done


def test_a_stop_ends_the_record_with_its_file_whole(folder):
    """SIGINT or SIGTERM while a poll waits on a server that never answers (within its 15 s
    bound), or while the lines flow: the record ends at once, with status 0 and its lines
    whole, every one up to the stop there."""
    for stop in (signal.SIGINT, signal.SIGTERM):
        for answers in ((), (GOOD,)):
            server = FakeServer(list(answers), others=answers)
            path = os.path.join(folder, f"stopped-{stop}-{len(answers)}.csv")
            try:
                recorder = subprocess.Popen([program("z8055-sim"), "record", path, "--board",
                                             server.address(""), "--every", "10ms"],
                                            env=environment(folder), stderr=subprocess.PIPE)
                deadline = time.monotonic() + RUN_BOUND
                while not server.requests and time.monotonic() < deadline:
                    time.sleep(0.01)
                assert server.requests, "the record never polled"
                time.sleep(0.3)
                stopped = time.monotonic()
                recorder.send_signal(stop)
                status = recorder.wait(timeout=RUN_BOUND)
                took = time.monotonic() - stopped
                recorder.stderr.close()
            finally:
                server.close()
            assert status == 0 and took < 2 + OPTIONS.slack, (stop, status, took)
            with open(path, encoding="ascii") as file:
                fields = rows(file.read())
            if not answers:
                assert fields == [], (stop, fields)
            else:
                assert len(fields) > 5 and times(fields) == due_times(len(fields), 0.01), fields
                assert {each[18] for each in fields} <= {"ok", "late"}, fields


def test_another_user_records_no_value(folder):
    """The server serves its own user only: another user's record gets no value of the
    board, and says why on each line; the owner's record gets them."""
    if os.geteuid() != 0:
        print("    skip: needs root to record as another user")
        return
    served = os.path.join(folder, "served-board")
    server = Server(folder, served)
    try:
        other, _ = record(server.address, "--every", "100ms", "--for", "300ms",
                          prefix=UNPRIVILEGED, env=environment("/nonexistent"))
        own, _ = record(server.address, "--every", "100ms", "--for", "300ms")
    finally:
        server.stop()
    assert other.returncode == 0, other
    assert {each[18] for each in rows(other.stdout.decode("ascii"))} <= {"lost", "late"}, other
    assert {each[18] for each in rows(own.stdout.decode("ascii"))} == {"ok"}, own


def test_bad_board_addresses(folder):
    for address, words in (("127.0.0.1:5025", b"--board '127.0.0.1:5025' is not tcp://HOST:PORT"
                            b" (optionally ?connect=MS&reply=MS): write tcp://127.0.0.1:5025"),
                           ("tcp://127.0.0.1:0", b"--board 'tcp://127.0.0.1:0' is not"),
                           ("tcp://127.0.0.1:5025?reply=0", b"is not tcp://HOST:PORT")):
        done = subprocess.run([program("z8055-sim"), "record", "-", "--board", address],
                              env=environment(folder), capture_output=True, timeout=RUN_BOUND)
        assert done.returncode == 2 and done.stdout == b"" and words in done.stderr, done
    done = subprocess.run([program("z8055-sim"), "record", "-", "--board", "tcp://127.0.0.1:1",
                           "--every", "0.5ms"], env=environment(folder), capture_output=True,
                          timeout=RUN_BOUND)
    assert done.returncode == 2 and b"--every takes at least 1 ms with --board" in done.stderr, \
        done
    done = subprocess.run([program("z8055-sim"), "record", "-", "--board"],
                          env=environment(folder), capture_output=True, timeout=RUN_BOUND)
    assert done.returncode == 2 and b"--board tcp://HOST:PORT" in done.stderr, done


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="z8055-sim and z8055-server")
    parser.add_argument("--device-library-dir", required=True, help="the simulated board's")
    parser.add_argument("--slack", type=float, default=0,
                        help="seconds added to a record's bound (slower builds: sanitizers)")
    global OPTIONS
    OPTIONS = parser.parse_args()
    passed = failed = 0
    for name, test in [(name, test) for name, test in globals().items()
                       if name.startswith("test_")]:
        folder = tempfile.mkdtemp(prefix="z8055-served-record-")
        os.chmod(folder, 0o755)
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
