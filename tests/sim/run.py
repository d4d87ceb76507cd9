#!/usr/bin/env python3
"""Runs z8055 and z8055-sim against the simulated board: state that lasts between runs,
the companion command's input checks, damaged state files, and concurrent runs."""

import argparse
import concurrent.futures
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

FRESH_STATE = (b"z8055-sim-state 1\nplugged 1\nanalog-inputs 128 64\ndigital-inputs 0 0 0 0 0\n"
               b"counters 0 0\nanalog-outputs 0 0\ndigital-outputs 0 0 0 0 0 0 0 0\n")


OPTIONS = None


class Board:
    """A simulated board in a folder of its own."""

    def __init__(self, bin_dir, folder):
        self.bin_dir = bin_dir
        self.state = os.path.join(folder, "state", "board")
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("Z8055", "LD_LIBRARY_PATH"))}
        self.env["Z8055_SIM_STATE"] = self.state
        if OPTIONS.emulator:
            # Under Wine, drive Z: is the Unix root.
            self.env["Z8055_SIM_STATE"] = "Z:" + self.state.replace("/", "\\")

    def run(self, program, *args):
        command = [os.path.join(self.bin_dir, program + OPTIONS.suffix)] + [str(a) for a in args]
        if OPTIONS.emulator:
            command.insert(0, OPTIONS.emulator)
        done = subprocess.run(command, env=self.env, capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def z8055(self, *args):
        status, out, _ = self.run("z8055", *args)
        assert status == 0, f"z8055 {args} ended with {status}"
        return out

    def sim(self, *args):
        status, out, err = self.run("z8055-sim", *args)
        assert status == 0, f"z8055-sim {args} ended with {status}: {err!r}"
        return out

    def show(self):
        return json.loads(self.sim("show", "--json"))

    def state_bytes(self):
        with open(self.state, "rb") as file:
            return file.read()

    def write_state(self, content):
        os.makedirs(os.path.dirname(self.state), exist_ok=True)
        with open(self.state, "wb") as file:
            file.write(content)


def test_outputs_last_between_runs(board):
    assert board.z8055("sb", 2, 1) == b"1\r\n"
    assert board.show()["digital_outputs"] == [False, False, True] + [False] * 5
    board.z8055("sb", 2, 0)
    assert board.show()["digital_outputs"] == [False] * 8
    board.z8055("sa", 0, 300)
    board.z8055("sad", 1, 2.5)
    assert board.show()["analog_outputs"] == [300, 128]


def test_inputs_set_from_outside(board):
    assert board.z8055("ea", 0) == b"128\r\n"
    board.sim("set", "ain", 2, 77)
    assert board.z8055("ea", 1) == b"77\r\n"
    board.sim("set", "din", 3, "on")
    assert board.z8055("eb", 2) == b"1\r\n"
    board.sim("set", "din", 3, "off")
    assert board.z8055("eb", 2) == b"0\r\n"


def test_counters(board):
    board.sim("pulse", 1, 5)
    board.sim("pulse", 1)
    assert board.z8055("ea", 2) == b"6\r\n"
    board.z8055("sb", 8, 1)
    assert board.z8055("ea", 2) == b"0\r\n"
    board.sim("pulse", 2, 2147483647)
    status, _, err = board.run("z8055-sim", "pulse", 2)
    assert status != 0 and b"nothing changed" in err
    assert board.show()["counters"] == [0, 2147483647]


def test_plug(board):
    board.sim("unplug")
    assert board.z8055("ea", 0) == b"-1\r\n"
    assert board.z8055("init") == b"-1\r\n"
    board.z8055("sb", 0, 1)
    assert board.show()["digital_outputs"][0] is False
    board.sim("plug")
    assert board.z8055("ea", 0) == b"128\r\n"


def test_reset_and_permissions(board):
    board.sim("set", "ain", 1, 3)
    board.sim("reset")
    assert board.state_bytes() == FRESH_STATE
    if not OPTIONS.emulator:  # Windows files take the private permissions of their folder
        assert stat.S_IMODE(os.stat(board.state).st_mode) == 0o600
        assert stat.S_IMODE(os.stat(os.path.dirname(board.state)).st_mode) == 0o700


def test_help_and_version(board):
    assert board.sim("--help").startswith(b"Usage: z8055-sim")
    assert board.sim("--version").startswith(b"z8055-sim ")


def test_bad_input_changes_nothing(board):
    board.sim("show")
    before = board.state_bytes()
    for args in (["set", "ain", 3, 5], ["set", "ain", 0, 5], ["set", "ain", 1, 256],
                 ["set", "ain", 1, -1], ["set", "ain", 1, "12x"], ["set", "din", 6, "on"],
                 ["set", "din", 1, "yes"], ["set", "dout", 1, "on"], ["set", "ain", 1],
                 ["pulse", 3], ["pulse", 1, 0], ["pulse", 1, -4], ["pulse", 1, "1e3"],
                 ["pulse"], ["plug", "now"], ["show", "--xml"], ["frobnicate"], []):
        status, out, err = board.run("z8055-sim", *args)
        assert status == 2, f"{args}: status {status}"
        assert out == b"" and err.startswith(b"z8055-sim: "), f"{args}: {out!r} {err!r}"
        assert board.state_bytes() == before, args


def test_damaged_state_is_never_overwritten(board):
    for content, words in ((FRESH_STATE[:70], b"truncated"), (b"hello\n", b"not a board state"),
                           (FRESH_STATE.replace(b"state 1", b"state 2"), b"another version"),
                           (FRESH_STATE + b"x" * 1000, b"truncated or damaged"),
                           (FRESH_STATE.replace(b"128", b"999"), b"damaged")):
        board.write_state(content)
        assert board.z8055("ea", 0) == b"-1\r\n"
        board.z8055("sb", 1, 1)
        board.z8055("sa", 0, 5)
        for args in (["show"], ["pulse", 1], ["set", "din", 1, "on"], ["plug"]):
            status, out, err = board.run("z8055-sim", *args)
            assert status == 1 and words in err and b"z8055-sim reset" in err, (args, err)
        assert board.state_bytes() == content
    board.sim("reset")
    assert board.z8055("ea", 0) == b"128\r\n"


WORKERS = 8


def worker(board, number):
    for run in range(OPTIONS.runs):
        step = run % 4
        if step == 0:
            board.sim("pulse", 1)
        elif step == 1:
            board.sim("pulse", 2, number + 1)
        elif step == 2:
            board.z8055("sb", number, (run // 4) % 2)
        elif number < 2:
            board.z8055("sa", number, run)
        else:
            board.z8055("ea", 2)


def test_concurrent_runs_lose_nothing(board):
    board.sim("reset")
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for done in [pool.submit(worker, board, n) for n in range(WORKERS)]:
            done.result()
    shown = board.show()
    runs = OPTIONS.runs
    expected_counters = [WORKERS * runs // 4, runs // 4 * sum(range(1, WORKERS + 1))]
    assert shown["counters"] == expected_counters, shown
    assert shown["digital_outputs"] == [True] * 8, shown
    assert shown["analog_outputs"] == [runs - 1, runs - 1], shown
    assert sorted(os.listdir(os.path.dirname(board.state))) == ["board", "board.lock"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    parser.add_argument("--runs", type=int, default=200,
                        help="runs per worker in the concurrency test, a multiple of 8")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    options = OPTIONS
    tests = [(name, test) for name, test in globals().items() if name.startswith("test_")]
    passed = failed = 0
    for name, test in tests:
        folder = tempfile.mkdtemp(prefix="z8055-sim-")
        try:
            test(Board(options.bin_dir, folder))
            passed += 1
        except AssertionError as error:
            failed += 1
            print(f"FAIL {name}: {error}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
