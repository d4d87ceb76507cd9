#!/usr/bin/env python3
"""Runs z8055 and z8055-sim against the simulated board: state that lasts between runs,
the companion command's input checks, damaged state files, concurrent runs, writers killed
mid-write, a table of attacks on the board's files (links, devices, FIFOs, folders,
read-only places, a full file system, a lock that stays taken), and the log of calls."""

import argparse
import concurrent.futures
import fcntl
import json
import math
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import xml.dom.minidom
import xml.etree.ElementTree
import xml.parsers.expat

FRESH_STATE = (b"z8055-sim-state 2\nplugged 1\nanalog-inputs 128 64\ndigital-inputs 0 0 0 0 0\n"
               b"counters 0 0\nanalog-outputs 0 0\ndigital-outputs 0 0 0 0 0 0 0 0\n"
               b"clock 0 0 0 0\ncounted-at 0 0\n")
# The first format: the same lines up to digital-outputs, read as a board with no signal.
FIRST_FORMAT_STATE = FRESH_STATE.replace(b"state 2", b"state 1").split(b"clock")[0]


OPTIONS = None


class Board:
    """A simulated board in a folder of its own."""

    def __init__(self, bin_dir, folder):
        self.bin_dir = bin_dir
        self.folder = folder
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
    for word, lit in (("1", b"1\r\n"), ("0", b"0\r\n")):  # as z8055 speaks of a switch
        board.sim("set", "din", 5, word)
        assert board.z8055("eb", 4) == lit


def test_a_relative_state_path_means_one_file(board):
    """Z8055_SIM_STATE=board names the file of that name in the working folder, and says so
    whole."""
    if OPTIONS.emulator:
        print("    skip: working folders are checked on Linux")
        return
    folder = os.path.dirname(board.state)
    os.makedirs(folder)
    env = dict(board.env, Z8055_SIM_STATE="board")
    program = os.path.join(board.bin_dir, "z8055-sim")
    done = subprocess.run([program, "show", "--json"], env=env, cwd=folder, capture_output=True,
                          check=True, timeout=60)
    assert json.loads(done.stdout)["state_file"] == board.state, done.stdout
    done = subprocess.run([program, "show"], env=env, cwd=folder, capture_output=True,
                          check=True, timeout=60)
    assert f"(state in {board.state})".encode() in done.stdout, done.stdout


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
                 ["set", "din", 1, "yes"], ["set", "din", 1, "2"],
                 ["set", "dout", 1, "on"], ["set", "ain", 1],
                 ["pulse", 3], ["pulse", 1, 0], ["pulse", 1, -4], ["pulse", 1, "1e3"],
                 ["pulse"], ["plug", "now"], ["show", "--xml"], ["frobnicate"], []):
        status, out, err = board.run("z8055-sim", *args)
        assert status == 2, f"{args}: status {status}"
        assert out == b"" and err.startswith(b"z8055-sim: "), f"{args}: {out!r} {err!r}"
        assert board.state_bytes() == before, args


def test_damaged_state_is_never_overwritten(board):
    reset = b"Run 'z8055-sim reset' to replace it"
    for content, words, hint in sampled((
            (FRESH_STATE[:70], b"truncated", reset),
            (b"hello\n", b"does not begin like a board state",
             b"Point Z8055_SIM_STATE at the board's state"),
            (FRESH_STATE.replace(b"state 2", b"state 3"), b"another version", reset),
            (FIRST_FORMAT_STATE + b"clock 0 0 0 0\n", b"truncated or damaged", reset),
            (FRESH_STATE.split(b"clock")[0], b"truncated or damaged", reset),
            (FRESH_STATE + b"signal ain 1 sine 0 0 255000 0 0 500000 1\n", b"damaged", reset),
            (FRESH_STATE + b"signal ain 3 sine 0 0 255000 1 0 500000 1\n", b"damaged", reset),
            (FRESH_STATE + b"signal din 1 hum 0 0 1000 1 0 500000 1\n", b"damaged", reset),
            # A line that begins like a signal and goes on like a wire is neither.
            (FRESH_STATE + b"signal ain 1 filewire din 1 dout 1 0 0 0 0 0 0 0 0\n", b"damaged",
             reset),
            (FRESH_STATE + b"signal ain 1 sinewire din 1 dout 1 0 0 0 0 0 0 0 0\n", b"damaged",
             reset),
            (FRESH_STATE + b"signalwire din 1 dout 1 0 0 0 0 0 0 0 0\n", b"damaged", reset),
            (FRESH_STATE + b"x" * 1000, b"truncated or damaged", reset),
            (FRESH_STATE.replace(b"128", b"999"), b"damaged", reset),
            # A series line that holds its points, as earlier versions wrote it.
            (FRESH_STATE + b"signal ain 1 file 0 0 2 0 1000 500000 2000\n", b"another version",
             reset),
            (FRESH_STATE + b"signal ain 1 file 0 0 2 00000000000000ab\n",
             b".series-*.bin) is missing", reset))):
        board.write_state(content)
        assert board.z8055("ea", 0) == b"-1\r\n"
        board.z8055("sb", 1, 1)
        board.z8055("sa", 0, 5)
        for args in (["show"], ["pulse", 1], ["set", "din", 1, "on"], ["plug"]):
            status, out, err = board.run("z8055-sim", *args)
            assert status == 1 and words in err and hint in err, (args, err)
            assert b"--force" not in err, err
        assert board.state_bytes() == content
    board.sim("reset")
    assert board.z8055("ea", 0) == b"128\r\n"


def test_a_state_path_at_the_log_is_refused_without_a_hint_to_replace_it(board):
    board.z8055("sb", 0, 1)
    log = board.state + ".log"
    with open(log, "rb") as file:
        content = file.read()
    board.env["Z8055_SIM_STATE"] = log
    for args in (["show"], ["reset"], ["plug"]):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 1 and b"does not begin like a board state" in err, (args, err)
        assert b"--force" not in err, (args, err)
    with open(log, "rb") as file:
        assert file.read() == content


def test_reset_replaces_only_a_board_state(board):
    for content in (FRESH_STATE[:70], FRESH_STATE.replace(b"state 2", b"state 7")):
        board.write_state(content)
        board.sim("reset")
        assert board.state_bytes() == FRESH_STATE
    board.write_state(b"my notes\n")
    status, _, err = board.run("z8055-sim", "reset")
    assert status == 1 and b"does not begin like a board state" in err, err
    assert board.state_bytes() == b"my notes\n"
    board.sim("reset", "--force")
    assert board.state_bytes() == FRESH_STATE
    status, _, err = board.run("z8055-sim", "reset", "--now")
    assert status == 2, err


def test_set_counter(board):
    board.sim("set", "counter", 2, 2147483647)
    board.sim("set", "counter", 1, 41)
    assert board.z8055("ea", 2) == b"41\r\n"
    assert board.z8055("ea", 3) == b"2147483647\r\n"
    for value in (-1, 2147483648, "x"):
        status, _, err = board.run("z8055-sim", "set", "counter", 1, value)
        assert status == 2 and b"0 to 2147483647" in err, err
    status, _, _ = board.run("z8055-sim", "set", "counter", 3, 1)
    assert status == 2
    assert board.show()["counters"] == [41, 2147483647]


def test_show_json_document(board):
    shown = board.show()
    assert list(shown) == ["format", "state_file", "plugged", "analog_inputs", "digital_inputs",
                           "counters", "analog_outputs", "digital_outputs", "clock", "sources",
                           "wires", "faults", "call_log"], shown
    assert shown["faults"] == []
    assert shown["format"] == 2 and shown["call_log"] == {"recording": True}
    assert shown["clock"] == {"virtual": False}
    assert shown["sources"] == {"analog_inputs": ["person"] * 2, "digital_inputs": ["person"] * 5}
    assert shown["wires"] == {"analog_inputs": [None] * 2, "digital_inputs": [None] * 5}


def test_a_state_of_the_first_format_is_read_as_before(board):
    board.write_state(FIRST_FORMAT_STATE.replace(b"128 64", b"17 64"))
    assert board.z8055("ea", 0) == b"17\r\n"
    assert board.state_bytes().startswith(b"z8055-sim-state 1\n"), "a read rewrote it"
    board.z8055("sb", 0, 1)
    assert board.state_bytes() == FRESH_STATE.replace(b"128 64", b"17 64").replace(
        b"digital-outputs 0", b"digital-outputs 1")
    # A clock line without the hold, as the first builds of this format wrote it, holds none.
    board.write_state(FRESH_STATE.replace(b"clock 0 0 0 0", b"clock 1 2500000 10000"))
    assert board.z8055("ea", 0) == b"128\r\n"
    assert board.show()["clock"] == {"virtual": True, "time_s": 2.52, "step_s": 0.01}
    for clock in (b"clock 1 2500000", b"clock 1 2500000 10000 0 0", b"clock 1 2500000 10000 "):
        board.write_state(FRESH_STATE.replace(b"clock 0 0 0 0", clock))
        status, _, err = board.run("z8055-sim", "show")
        assert status == 1 and b"damaged" in err, (clock, err)


# --- The bench: board time and signals --------------------------------------------------------

def expected_code(value, highest):
    """The documented rounding: to the nearest code, halves up, within 0..highest."""
    assert abs(value - math.floor(value) - 0.5) > 1e-6, f"{value} is too near a tie"
    return min(max(math.floor(value + 0.5), 0), highest)


def shape_value(shape, t, low, high, period, phase=0.0, duty=0.5):
    """Each shape's formula as the manual gives it."""
    x = t / period + phase
    u = x - math.floor(x)
    middle, half = (low + high) / 2, (high - low) / 2
    if shape == "sine":
        return middle + half * math.sin(2 * math.pi * x)
    if shape == "square":
        return high if u < duty else low
    if shape == "triangle":
        return middle + half * (4 * u if u < 0.25 else 2 - 4 * u if u < 0.75 else 4 * u - 4)
    return low + (high - low) * u  # sawtooth


def test_durations(board):
    """Durations as people write them; anything else is exit 2 with the state untouched."""
    board.sim("clock", "virtual")
    at = 0
    for text, microseconds in (("250ms", 250000), ("2s", 2000000), ("1.5s", 1500000),
                               ("3min", 180000000), ("2h", 7200000000), ("0.001ms", 1),
                               ("0.5min", 30000000)):
        board.sim("clock", "advance", text)
        at += microseconds
        assert board.show()["clock"]["time_s"] == at / 1e6, text
    before = board.state_bytes()
    for text in sampled(("", "5", "2 s", "1.5", "-1s", "0s", "0ms", "1e3s", "2.min", ".5s", "1.s",
                         "1.0000001s", "3min5s", "s", "100001h", "99999999999999h") +
                        (() if OPTIONS.emulator else ("２s",))):  # Windows makes a digit of it
        status, out, err = board.run("z8055-sim", "clock", "advance", text)
        assert status == 2 and out == b"" and b"nothing changed" in err, (text, err)
    for words in (["virtual", "--step", "x"], ["virtual", "--step"], ["fast"], ["real", "now"]):
        status, _, _ = board.run("z8055-sim", "clock", *words)
        assert status == 2, words
    assert board.state_bytes() == before
    board.sim("clock", "real")
    status, _, err = board.run("z8055-sim", "clock", "advance", "1s")
    assert status == 2 and b"wall clock" in err, err


def test_a_virtual_clock_stops_at_a_million_hours(board):
    """Neither clock advance nor the device library's steps take board time past 1000000h, and
    a step never writes a time that the board cannot read back."""
    board.sim("clock", "virtual")
    for duration in ["100000h"] * 9 + ["99999h"]:
        board.sim("clock", "advance", duration)
    status, _, err = board.run("z8055-sim", "clock", "advance", "2h")
    assert status == 2 and b"board time would pass 1000000 h" in err, err
    board.sim("clock", "virtual", "--step", "100000h")
    for _ in range(3):
        assert board.z8055("ea", 0) == b"128\r\n"
    assert board.show()["clock"]["time_s"] == 3600000000
    # A time past the last one, as a hand may write it, stays where it is.
    board.write_state(FRESH_STATE.replace(b"clock 0 0 0 0",
                                          b"clock 1 999999999999999000 360000000000000 0"))
    for _ in range(2):
        assert board.z8055("ea", 0) == b"128\r\n"
    assert b"clock 1 999999999999999000 " in board.state_bytes()


def test_signals_follow_their_formulas(board):
    """Every periodic shape at chosen board times of a virtual clock: exact codes, whatever the
    machine; z8055-sim's own reads never move the clock."""
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "sine", "--period", "1s")
    board.sim("signal", "ain", 2, "triangle", "--min", 10, "--max", 110, "--period", "400ms",
              "--phase", 0.125)
    board.sim("signal", "din", 3, "square", "--period", "200ms", "--duty", 0.25)
    board.sim("signal", "din", 4, "sawtooth", "--period", "1s")
    board.sim("signal", "din", 5, "sine", "--period", "300ms", "--phase", 0.5)
    at = 0
    for t in (0.01, 0.03, 0.07, 0.11, 0.3337, 0.61, 0.87, 1.49, 3.7777):
        step = round(t * 1e6) - round(at * 1e6)
        board.sim("clock", "advance", f"{step // 1000}.{step % 1000:03d}ms")
        at = t
        shown = board.show()
        assert shown["clock"]["time_s"] == round(t, 6), shown["clock"]
        assert shown["analog_inputs"] == [
            expected_code(shape_value("sine", t, 0, 255, 1), 255),
            expected_code(shape_value("triangle", t, 10, 110, 0.4, 0.125), 255)], (t, shown)
        assert shown["digital_inputs"][2:] == [
            expected_code(shape_value("square", t, 0, 1, 0.2, 0, 0.25), 1) == 1,
            expected_code(shape_value("sawtooth", t, 0, 1, 1), 1) == 1,
            expected_code(shape_value("sine", t, 0, 1, 0.3, 0.5), 1) == 1], (t, shown)
        assert board.show()["clock"]["time_s"] == round(t, 6), "a read moved the clock"
    assert shown["sources"] == {"analog_inputs": ["sine", "triangle"],
                                "digital_inputs": ["person", "person", "square", "sawtooth", "sine"]}
    # z8055 reads the same value, and so does a second process at the same board time.
    code = shown["analog_inputs"][0]
    assert board.z8055("ea", 0) == board.z8055("ea", 0) == f"{code}\r\n".encode()
    # Off, an input keeps the value the signal had, and is the person's again.
    board.sim("signal", "ain", 1, "off")
    board.sim("clock", "advance", "100ms")
    assert board.show()["analog_inputs"][0] == code
    board.sim("set", "ain", 1, 3)
    assert board.z8055("ea", 0) == b"3\r\n"


def test_noise_is_the_same_for_the_same_seed(board):
    def series(seed):
        board.sim("reset")
        board.sim("clock", "virtual")
        board.sim("signal", "ain", 2, "noise", "--mean", 100, "--spread", 20, "--seed", seed,
                  "--every", "10ms")
        values = []
        for _ in range(6):
            board.sim("clock", "advance", "15ms")
            values.append(board.show()["analog_inputs"][1])
        return values

    first = series(7)
    assert first == series(7), first
    assert all(80 <= value <= 120 for value in first), first
    assert series(8) != first
    assert len(set(first)) > 1, first


def test_counters_count_rising_edges(board):
    """Counter N counts the rising edges of digital input N, however it moves, exactly and in
    constant time: a day of a 1 kHz square costs what a second does."""
    board.sim("clock", "virtual")
    board.sim("set", "din", 1, "on")  # a person's edge
    board.sim("set", "din", 1, "off")
    board.sim("set", "din", 2, "on")
    assert board.show()["counters"] == [1, 1]
    # Digital input 2 is on: a square that starts high makes no edge when it is put on.
    board.sim("signal", "din", 1, "square", "--period", "1ms", "--duty", 0.3)
    board.sim("signal", "din", 2, "sine", "--period", "40ms", "--phase", 0.6)
    assert board.show()["counters"] == [2, 1]
    for step, count in (("0.5ms", 1), ("1s", 2000), ("24h", 86400000 * 2)):
        board.sim("clock", "advance", step)
    shown = board.show()
    seconds = 0.0005 + 1 + 86400
    # Square: an edge at every whole period after its start; sine with phase 0.6: the input
    # goes on where sin(2 pi x) crosses 0, at x = 1, 2, ... from x = 0.6.
    assert shown["counters"][0] == 2 + math.floor(seconds / 0.001), shown
    assert shown["counters"][1] == 1 + math.floor(seconds / 0.04 + 0.6), shown
    # Read through the device library, in steps: the same edges, none twice.
    board.sim("clock", "advance", "2.2ms")
    assert board.z8055("ea", 2) == f"{shown['counters'][0] + 2}\r\n".encode()
    board.sim("clock", "advance", "1ms")
    assert board.z8055("ea", 2) == f"{shown['counters'][0] + 3}\r\n".encode()
    # ResetCounter and set counter keep working; the count goes on from there.
    board.z8055("sb", 8, 1)
    board.sim("clock", "advance", "10ms")
    assert board.show()["counters"][0] == 10
    board.sim("set", "counter", 1, 2147483647)
    board.sim("clock", "advance", "3ms")
    assert board.show()["counters"][0] == 2, "a counter driven by a signal wraps to 0"


def test_a_driven_input_is_not_a_persons(board):
    board.sim("signal", "ain", 1, "sine")
    board.sim("signal", "din", 1, "square")
    before = board.state_bytes()
    for args, source in ((["set", "ain", 1, 5], b"analog input 1 follows a sine signal"),
                         (["set", "din", 1, "on"], b"digital input 1 follows a square signal"),
                         (["pulse", 1], b"digital input 1 follows a square signal")):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 2 and source in err and b"signal" in err, (args, err)
    for args in (["signal", "din", 1, "noise"], ["signal", "ain", 3, "sine"],
                 ["signal", "aout", 1, "sine"], ["signal", "ain", 1, "hum"],
                 ["signal", "ain", 1, "sine", "--duty", 0.5], ["signal", "ain", 1, "sine", "--max"],
                 ["signal", "ain", 1, "sine", "--max", 256], ["signal", "ain", 1, "sine",
                                                              "--min", 200, "--max", 100],
                 ["signal", "ain", 1, "sine", "--period", "0s"],
                 ["signal", "ain", 1, "sine", "--phase", 1],
                 ["signal", "din", 1, "square", "--max", 2],
                 ["signal", "ain", 2, "noise", "--mean", 250, "--spread", 10],
                 ["signal", "ain", 2, "noise", "--seed", 1.5], ["signal", "ain", 1, "off", "x"]):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 2 and b"nothing changed" in err, (args, err)
    assert board.state_bytes() == before
    board.sim("reset")
    shown = board.show()
    assert shown["clock"] == {"virtual": False} and set(shown["sources"]["analog_inputs"]) == \
        {"person"}, shown


def test_a_step_at_every_call(board):
    """A virtual clock with a step moves at each call of the device library that reads or
    changes the board, so that a host program's run gives the same values every time."""
    board.sim("clock", "virtual", "--step", "10ms")
    board.sim("signal", "ain", 1, "sawtooth", "--period", "1s")
    readings = [board.z8055("ea", 0) for _ in range(3)]
    # OpenDevice and ReadAnalogChannel each take a step: the reads are at 20, 40 and 60 ms.
    assert readings == [f"{expected_code(255 * t, 255)}\r\n".encode() for t in (0.02, 0.04, 0.06)]
    assert board.show()["clock"] == {"virtual": True, "time_s": 0.06, "step_s": 0.01}
    assert b"clock            virtual, at 0.060000 s, step 10 ms" in board.sim("show")


def advance_to(board, at, t):
    """Moves a virtual clock from board time `at` to `t` (seconds); answers `t`."""
    step = round(t * 1e6) - round(at * 1e6)
    board.sim("clock", "advance", f"{step // 1000}.{step % 1000:03d}ms")
    return t


def test_a_wire_follows_its_output(board):
    """An input follows offset + gain * its output, after the delay, as a first-order system
    with the lag as time constant: exact codes at chosen board times."""
    board.sim("clock", "virtual")
    board.sim("set", "ain", 1, 40)
    board.sim("wire", "dout", 1, "ain", 1, "--gain", 100, "--offset", 20, "--lag", "30s")
    board.sim("wire", "aout", 2, "ain", 2)                        # a loop-back cable
    board.sim("wire", "dout", 2, "din", 1, "--delay", "1s")
    board.sim("wire", "dout", 3, "din", 2, "--lag", "1s")
    # With a lag, an input sets off from the value it had; without one, it is the target.
    assert board.show()["analog_inputs"] == [40, 0]
    board.z8055("sb", 0, 1)
    board.z8055("sb", 1, 1)
    board.z8055("sb", 2, 1)
    assert board.z8055("sa", 1, 77) and board.z8055("ea", 1) == b"77\r\n"

    def heater(t):
        return 120 + (40 - 120) * math.exp(-t / 30)

    at = 0
    for t in (0.01, 0.6931, 0.6932, 0.9999, 1.0, 29.3, 61.7, 300.0):
        at = advance_to(board, at, t)
        shown = board.show()
        assert shown["analog_inputs"] == [expected_code(heater(t), 255), 77], (t, shown)
        assert shown["digital_inputs"][:2] == [t >= 1.0, 1 - math.exp(-t) >= 0.5], (t, shown)
    assert shown["counters"] == [1, 1], shown
    # Off again: from where it was, towards the offset.
    board.z8055("sb", 0, 0)
    at = advance_to(board, at, 330.0)
    assert board.show()["analog_inputs"][0] == expected_code(
        20 + (heater(300) - 20) * math.exp(-1), 255)
    # Pulses shorter than the delay reach the input later, each one an edge of its counter.
    for _ in range(3):
        board.z8055("sb", 1, 0)
        board.z8055("sb", 1, 1)
    assert board.show()["counters"][0] == 1
    at = advance_to(board, at, 331.5)
    assert board.show()["counters"][0] == 4
    # A change of the clock leaves the input where it is; unwired, it keeps its value.
    before = board.show()["analog_inputs"]
    board.sim("clock", "real")
    board.sim("clock", "virtual")
    assert board.show()["analog_inputs"] == before
    board.sim("unwire", "ain", 1)
    board.sim("clock", "advance", "10min")
    assert board.show()["analog_inputs"][0] == before[0]
    assert board.show()["sources"]["analog_inputs"] == ["person", "wire"]


def test_a_wire_holds_a_bounded_number_of_changes(board):
    """Changes on their way through a delayed wire are bounded: the board refuses the output
    change that would make one more, and says so in the log."""
    board.sim("clock", "virtual")
    board.sim("wire", "dout", 1, "din", 3, "--delay", "1h")
    for i in range(16):
        board.z8055("sb", 0, (i + 1) % 2)
    assert board.show()["wires"]["digital_inputs"][2]["pending"] == 16
    assert board.show()["digital_outputs"][0] is False
    board.z8055("sb", 0, 1)
    assert board.show()["digital_outputs"][0] is False, "the 17th change was taken"
    assert "SetDigitalChannel(1) not applied" in "\n".join(log_lines(board, "-n", "3"))
    board.sim("clock", "advance", "1h")
    assert board.show()["wires"]["digital_inputs"][2]["pending"] == 0
    board.z8055("sb", 0, 1)
    assert board.show()["digital_outputs"][0] is True


def test_an_input_has_one_source(board):
    board.sim("wire", "aout", 1, "ain", 1)
    board.sim("wire", "dout", 1, "din", 1)
    before = board.state_bytes()
    for args in (["set", "ain", 1, 5], ["set", "din", 1, "on"], ["pulse", 1]):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 2 and b"follows a wire from" in err and b"unwire" in err, (args, err)
    for args in (["wire", "aout", 3, "ain", 1], ["wire", "din", 1, "ain", 1],
                 ["wire", "aout", 1, "counter", 1], ["wire", "aout", 1, "ain", 3],
                 ["wire", "aout", 1, "ain", 1, "--gain"], ["wire", "aout", 1, "ain", 1,
                                                           "--gain", 1001],
                 ["wire", "aout", 1, "ain", 1, "--lag", "2"], ["wire", "aout", 1, "ain", 1,
                                                               "--delay", "-1s"],
                 ["wire", "aout", 1, "ain", 1, "--duty", 1], ["wire", "aout", 1],
                 ["unwire", "ain"], ["unwire", "aout", 1], ["unwire", "din", 6]):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 2 and b"nothing changed" in err, (args, err)
    assert board.state_bytes() == before
    # A signal takes the input from the wire, and a wire from the signal.
    board.sim("signal", "ain", 1, "square")
    board.sim("wire", "dout", 2, "din", 1)
    assert board.show()["sources"] == {"analog_inputs": ["square", "person"],
                                       "digital_inputs": ["wire"] + ["person"] * 4}
    board.sim("reset")
    assert board.show()["wires"]["digital_inputs"] == [None] * 5


def uniform(seed, index):
    """The draw the board's noises use, from 0 (included) to 1 (excluded), as Signals.h has
    it: a splitmix of the seed and the index."""
    mask = (1 << 64) - 1
    z = (seed * 0x9E3779B97F4A7C15 + index) & mask
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    z ^= z >> 31
    return (z >> 11) * 2.0 ** -53


def noise_code(base, amplitude, seed, t):
    """A noise fault's reading at board time t (seconds): a draw for every 10 ms."""
    draw = uniform(seed, round(t * 1e6) // 10000)
    return expected_code(base + amplitude * (2 * draw - 1), 255)


def floating_code(seed, t):
    return math.floor(uniform(seed, round(t * 1e6) // 10000) * 256)


# Each fault on an analog input, from board time 0 on: the setup, then (board time in s,
# analog input 1 and 2 as read), each computed by hand from Faults.h.
ANALOG_FAULTS = [
    ("drift up and down, rounded halves up, clamped",
     [["set", "ain", 1, 100], ["fault", "drift", "ain", 1, "--per-hour", 36],
      ["fault", "drift", "ain", 2, "--per-hour", -50]],
     [(0, 100, 64), (75, 101, 63), (1800, 118, 39), (3600, 136, 14), (7200, 172, 0)]),
    ("a drift that ends gives the input back",
     [["set", "ain", 1, 100], ["fault", "drift", "ain", 1, "--per-hour", 120, "--for", "30min"]],
     [(900, 130, 64), (1799, 160, 64), (1800, 100, 64)]),
    ("open reads full scale, over a signal too",
     [["signal", "ain", 2, "square", "--min", 10, "--max", 20],
      ["fault", "open", "ain", 1], ["fault", "open", "ain", 2, "--for", "3s"]],
     [(0.25, 255, 255), (3.25, 255, 20), (3.75, 255, 10)]),
    ("noise added to a person's value, a draw every 10 ms",
     [["set", "ain", 1, 100], ["fault", "noise", "ain", 1, "--amplitude", 6, "--seed", 7]],
     [(t, noise_code(100, 6, 7, t), 64) for t in (0.001, 0.013, 0.5, 60.005, 3600)]),
    ("noise near the ends is clamped; a draw of its own for every seed",
     [["set", "ain", 2, 2], ["fault", "noise", "ain", 2, "--amplitude", 30, "--seed", 8]],
     [(t, 128, noise_code(2, 30, 8, t)) for t in (0.001, 0.02, 0.03, 1)]),
    ("floating: any code, the same for the same seed and board time",
     [["fault", "open", "ain", 1, "--floating", "--seed", 3]],
     [(t, floating_code(3, t), 64) for t in (0.001, 0.011, 7.5)]),
    ("open wins over drift and noise",
     [["fault", "drift", "ain", 1, "--per-hour", -100], ["fault", "noise", "ain", 1,
                                                          "--amplitude", 9],
      ["fault", "open", "ain", 1, "--for", "1s"]],
     [(0.5, 255, 64)]),
]


def test_faults_on_analog_inputs_at_chosen_board_times(board):
    """Each fault's reading at chosen board times, through show and the device library."""
    for name, setup, readings in sampled(ANALOG_FAULTS):
        board.sim("reset")
        board.sim("clock", "virtual")
        for command in setup:
            board.sim(*command)
        at = 0
        for t, first, second in readings:
            at = advance_to(board, at, t) if t != at else at
            shown = board.show()["analog_inputs"]
            assert shown == [first, second], (name, t, shown, [first, second])
            assert board.z8055("ea", 0) == f"{first}\r\n".encode(), (name, t)
    # The same seed gives the same values at the same board times, another seed others.
    def noise(seed):
        board.sim("reset")
        board.sim("clock", "virtual")
        board.sim("fault", "noise", "ain", 1, "--amplitude", 20, "--seed", seed)
        values = []
        for _ in range(8):
            board.sim("clock", "advance", "10ms")
            values.append(board.show()["analog_inputs"][0])
        return values
    assert noise(5) == noise(5) != noise(6), noise(5)


def test_stuck_inputs_and_outputs(board):
    """A stuck input reads its level over a wire and a person; its counter sees no edge while
    stuck. A stuck output keeps its level, and the host's write is logged with why not."""
    board.sim("clock", "virtual")
    board.sim("wire", "dout", 1, "din", 1)
    board.sim("fault", "stuck", "din", 1, 0)
    board.sim("fault", "stuck", "din", 3, 1, "--for", "1s")
    board.z8055("sb", 0, 1)
    assert board.show()["digital_outputs"][0] is True
    assert board.z8055("eb", 0) == b"0\r\n", "stuck wins over the wire"
    assert board.z8055("eb", 2) == b"1\r\n"
    board.sim("set", "din", 2, "on")
    board.sim("fault", "stuck", "din", 2, 0)
    board.sim("set", "din", 2, "off")
    board.sim("set", "din", 2, "on")   # an edge the stuck input does not have
    shown = board.show()
    assert shown["digital_inputs"][:3] == [False, False, True], shown
    assert shown["counters"] == [0, 1], shown
    assert shown["sources"]["digital_inputs"][0] == "wire", shown
    board.sim("clock", "advance", "1s")
    assert board.show()["digital_inputs"][2] is False, "the window ended"
    board.sim("fault", "clear", "stuck", "din", 1)
    assert board.z8055("eb", 0) == b"1\r\n", "the wire drives it again"

    board.sim("fault", "stuck", "dout", 1, 0)
    board.sim("fault", "stuck", "dout", 2, 1)
    board.z8055("sb", 0, 1)
    board.z8055("sb", 1, 0)
    board.z8055("sb", 2, 1)
    shown = board.show()
    assert shown["digital_outputs"][:3] == [False, True, True], shown
    text = log_lines(board, "-n", "8")
    assert any(line.endswith("SetDigitalChannel(1) not applied: dout 1 stuck at 0  (board "
                             "1.000000 s)") for line in text), text
    assert any("ClearDigitalChannel(2) not applied: dout 2 stuck at 1" in line
               for line in text), text
    calls = [json.loads(line) for line in log_lines(board, "--json", "-n", "8")]
    refused = [call for call in calls if call.get("applied") is False]
    assert [(call["function"], call["reason"]) for call in refused] == [
        ("SetDigitalChannel", "dout 1 stuck at 0"), ("ClearDigitalChannel", "dout 2 stuck at 1")]
    assert all("reason" not in call for call in calls if call.get("applied")), calls
    # The stuck output's wire carries the stuck level.
    assert board.z8055("eb", 0) == b"0\r\n"
    board.sim("fault", "clear", "stuck")
    shown = board.show()
    assert shown["digital_outputs"][:3] == [True, False, True] and shown["faults"] == [], shown


def test_a_counter_that_misses_edges(board):
    """Every K-th edge from the fault's start is not counted: over a day of a 1 kHz square,
    settled in pieces and read through the device library, in constant time."""
    board.sim("clock", "virtual")
    board.sim("signal", "din", 1, "square", "--period", "1ms", "--duty", 0.3)
    board.sim("fault", "miss", "counter", 1, "--every", 7)
    seconds = 0
    for step, at in (("0.5ms", 0.0005), ("1s", 1.0005), ("24h", 86401.0005)):
        board.sim("clock", "advance", step)
        edges = math.floor(at / 0.001)
        assert board.show()["counters"][0] == 1 + edges - edges // 7, (step, board.show())
        seconds = at
    edges = math.floor(seconds / 0.001)
    board.sim("clock", "advance", "2.2ms")
    assert board.z8055("ea", 2) == f"{1 + edges + 2 - (edges + 2) // 7}\r\n".encode()
    # set counter and ResetCounter set the count; the missing goes on from the edges seen.
    board.sim("set", "counter", 1, 0)
    board.sim("clock", "advance", "10ms")
    seen = edges + 12
    assert board.show()["counters"][0] == 10 - (seen // 7 - (edges + 2) // 7)
    # A window: from 1 s on for 1 s, one edge in 4; pulses are missed alike. The edge at 2 s,
    # the window's end, is not in it: 99 edges are, and 24 of them missed.
    board.sim("reset")
    board.sim("clock", "virtual")
    board.sim("signal", "din", 2, "square", "--period", "10ms")
    board.sim("clock", "advance", "1s")
    board.sim("fault", "miss", "counter", 2, "--every", 4, "--for", "1s")
    board.sim("clock", "advance", "3s")
    assert board.show()["counters"][1] == 1 + 400 - 24, board.show()
    board.sim("signal", "din", 2, "off")
    board.sim("fault", "miss", "counter", 2, "--every", 3)
    board.sim("set", "counter", 2, 0)
    board.sim("pulse", 2, 10)
    assert board.show()["counters"][1] == 7


def test_an_edge_at_a_fault_windows_end_is_after_it(board):
    """A window holds from its start to just before its end: a signal's edge exactly at the
    end of a stuck input's window counts, as one exactly at a miss window's end is not missed
    (test_a_counter_that_misses_edges)."""
    board.sim("clock", "virtual")
    board.sim("signal", "din", 1, "square", "--period", "10ms")
    board.sim("clock", "advance", "1s")
    board.sim("fault", "stuck", "din", 1, 0, "--for", "1s")
    board.sim("clock", "advance", "3s")
    # The edges at 0 s and up to 1 s, none in the window, and those from 2 s on: 2 s included.
    assert board.show()["counters"][0] == 101 + 201, board.show()


def test_a_wires_edge_counts_by_the_faults_when_it_reaches_the_input(board):
    """An edge a wire brings in while a stuck or miss window holds is lost, and one after the
    window counts, however late the board settles."""
    board.sim("clock", "virtual")
    board.sim("wire", "dout", 1, "din", 1, "--delay", "500ms")
    board.sim("fault", "stuck", "din", 1, 0, "--for", "1s")
    board.z8055("sb", 0, 1)      # reaches the input at 0.5 s, in the window
    board.sim("clock", "advance", "2s")
    assert board.show()["counters"][0] == 0, board.show()
    board.z8055("sb", 0, 0)
    board.sim("clock", "advance", "1s")
    board.z8055("sb", 0, 1)      # reaches it at 3.5 s, in a miss window from 3 s
    board.sim("fault", "miss", "counter", 1, "--every", 1, "--for", "1s")
    board.sim("clock", "advance", "2s")
    assert board.show()["counters"][0] == 0, board.show()
    board.z8055("sb", 0, 0)
    board.z8055("sb", 0, 1)      # reaches it at 5.5 s, after a stuck window of 100 ms
    board.sim("fault", "stuck", "din", 1, 0, "--for", "100ms")
    board.sim("clock", "advance", "1s")
    assert board.show()["counters"][0] == 1, board.show()


def test_a_board_whose_faults_are_cleared_writes_its_state_as_before(board):
    """Faults put on and all cleared leave the state file as it was, byte for byte: a board
    without faults writes what it wrote before they existed, and reads alike."""
    board.sim("clock", "virtual")
    board.sim("signal", "din", 1, "square", "--period", "10ms")
    board.sim("wire", "dout", 1, "ain", 1, "--lag", "1s")
    board.sim("set", "ain", 2, 17)
    before = board.state_bytes()
    assert b"fault" not in before, before
    reads = [board.z8055("ea", 0), board.z8055("ea", 1), board.z8055("eb", 0)]
    for fault in (["stuck", "din", 1, 1], ["open", "ain", 2, "--floating"],
                  ["drift", "ain", 1, "--per-hour", 5], ["miss", "counter", 1, "--every", 2],
                  ["slow", "--per-call", "1ms"], ["unplug", "--for", "1h"]):
        board.sim("fault", *fault)
    board.sim("fault", "clear")
    assert board.state_bytes() == before
    assert [board.z8055("ea", 0), board.z8055("ea", 1), board.z8055("eb", 0)] == reads


def test_show_writes_a_faults_amount_in_full(board):
    """Show writes a drift's or a noise's amount as it was given, neither rounded nor in an
    exponent."""
    for option, value, shown in (("--per-hour", "1234.567", b"1234.567 codes an hour"),
                                 ("--per-hour", "-0.000001", b"-0.000001 codes an hour"),
                                 ("--per-hour", "-1000000", b"-1000000 codes an hour"),
                                 ("--per-hour", "0.5", b"0.5 codes an hour"),
                                 ("--amplitude", "254.999", b"amplitude 254.999 (seed 1)"),
                                 ("--amplitude", "0.001", b"amplitude 0.001 (seed 1)")):
        kind = "drift" if option == "--per-hour" else "noise"
        board.sim("fault", kind, "ain", 1, option, value)
        assert f"{kind} ain 1, ".encode() + shown in board.sim("show"), (value, board.sim("show"))


def test_unplug_and_slow_faults(board):
    """An unplugged board comes back by itself; a slow one takes board time at every call."""
    board.sim("clock", "virtual")
    board.sim("fault", "unplug", "--for", "2s")
    assert board.z8055("init") == b"-1\r\n"
    assert board.z8055("ea", 0) == b"-1\r\n"
    board.z8055("sb", 0, 1)
    assert board.show()["plugged"] is False and board.show()["digital_outputs"][0] is False
    board.sim("clock", "advance", "2s")
    assert board.z8055("init") == b"0\r\n" and board.show()["plugged"] is True
    # On a virtual clock with a step of 10 ms, each call takes 90 ms more.
    board.sim("clock", "virtual", "--step", "10ms")
    board.sim("fault", "slow", "--per-call", "90ms", "--for", "1s")
    board.z8055("ea", 0)
    assert board.show()["clock"]["time_s"] == 2.2, board.show()
    board.sim("clock", "advance", "1s")
    board.z8055("ea", 0)
    assert board.show()["clock"]["time_s"] == 3.22, board.show()
    # The wall clock: a call pauses, at most 1 s; more is refused.
    board.sim("clock", "real")
    status, _, err = board.run("z8055-sim", "fault", "slow", "--per-call", "1.5s")
    assert status == 2 and b"at most 1 s" in err and b"nothing changed" in err, err
    board.sim("fault", "slow", "--per-call", "20ms")
    assert board.z8055("ea", 1) == b"64\r\n"


# Commands a board refuses, with a word of what the message says; nothing changes.
REFUSED_FAULTS = [
    (["fault"], b"fault takes a kind"),
    (["fault", "hum"], b"a fault is stuck, open"),
    (["fault", "stuck", "ain", 1, 1], b"on din or dout, not 'ain'"),
    (["fault", "stuck", "din", 6, 1], b"no digital input '6' (1-5)"),
    (["fault", "stuck", "dout", 9, 0], b"no digital output '9' (1-8)"),
    (["fault", "stuck", "din", 1, 2], b"stuck at 0 or 1"),
    (["fault", "open", "din", 1], b"on ain, not 'din'"),
    (["fault", "open", "ain", 3], b"no analog input '3'"),
    (["fault", "open", "ain", 1, "--seed", 3], b"--seed goes with --floating"),
    (["fault", "drift", "ain", 1], b"needs --per-hour"),
    (["fault", "drift", "ain", 1, "--per-hour", "fast"], b"--per-hour takes a number"),
    (["fault", "noise", "ain", 1, "--amplitude", 0], b"--amplitude takes a number"),
    (["fault", "noise", "ain", 1, "--amplitude", 256], b"--amplitude takes a number"),
    (["fault", "noise", "ain", 1, "--amplitude", 2, "--seed", -1], b"--seed takes"),
    # Finer than the board keeps an amount: neither rounded nor made a drift of nothing.
    (["fault", "noise", "ain", 1, "--amplitude", "0.0015"], b"whole thousandths of a code"),
    (["fault", "drift", "ain", 1, "--per-hour", "1e-7"], b"whole millionths of a code"),
    (["fault", "drift", "ain", 1, "--per-hour", "-999999.9999995"], b"whole millionths"),
    (["fault", "miss", "counter", 3, "--every", 2], b"no counter '3'"),
    (["fault", "miss", "counter", 1, "--every", 0], b"--every takes a whole number"),
    (["fault", "miss", "din", 1, "--every", 2], b"on counter, not 'din'"),
    (["fault", "unplug"], b"needs --for"),
    (["fault", "unplug", "din", 1, "--for", "1s"], b"does not take 'din'"),
    (["fault", "slow", "--per-call", "0s"], b"above 0"),
    (["fault", "stuck", "din", 1, 1, "--for", "0s"], b"above 0"),
    (["fault", "stuck", "din", 1, 1, "--for"], b"needs a value"),
    (["fault", "clear", "hum"], b"takes a kind"),
    (["fault", "clear", "stuck", "ain", 1], b"on din or dout"),
    (["fault", "clear", "slow", "din", 1], b"on no channel"),
]


def test_faults_refused_kept_and_cleared(board):
    board.sim("fault", "stuck", "din", 1, 1)
    before = board.state_bytes()
    for args, words in sampled(REFUSED_FAULTS):
        status, _, err = board.run("z8055-sim", *args)
        assert status == 2 and words in err and b"nothing changed" in err, (args, err)
    assert board.state_bytes() == before
    # At most 16 faults, one per kind and channel: a new one replaces the old, and the 17th is
    # refused.
    for number in range(1, 6):
        board.sim("fault", "stuck", "din", number, number % 2)
    for number in range(1, 9):
        board.sim("fault", "stuck", "dout", number, 1)
    for kind, option in (("open", []), ("drift", ["--per-hour", 1]),
                         ("noise", ["--amplitude", 1])):
        board.sim("fault", kind, "ain", 1, *option)
    assert len(board.show()["faults"]) == 16
    status, _, err = board.run("z8055-sim", "fault", "miss", "counter", 1, "--every", 2)
    assert status == 2 and b"at most 16 faults" in err, err
    board.sim("fault", "stuck", "din", 1, 0)  # a replacement takes no room
    shown = board.show()
    assert len(shown["faults"]) == 16 and shown["faults"][0] == {
        "kind": "stuck", "channel": "din 1", "from_s": shown["faults"][0]["from_s"],
        "until_s": None, "holds": True, "level": 0}, shown["faults"][0]
    # Kept in the state file, read again by every process, logged as a person's change.
    assert b"\nfault stuck din 1 " in board.state_bytes()
    assert log_lines(board, "-n", "1")[0].endswith("person: fault stuck din 1 0")
    board.sim("fault", "clear", "stuck", "dout", 2, "dout", 3)
    board.sim("fault", "clear", "open")
    assert [f["kind"] + " " + f["channel"] for f in board.show()["faults"]][-4:] == [
        "stuck dout 7", "stuck dout 8", "drift ain 1", "noise ain 1"]
    assert len(board.show()["faults"]) == 13
    board.sim("fault", "clear")
    assert board.show()["faults"] == [] and b"fault" not in board.state_bytes()
    board.sim("fault", "clear")  # nothing to clear is no error
    board.sim("fault", "unplug", "--for", "1h")
    board.sim("fault", "slow", "--per-call", "10ms")
    board.sim("reset")
    assert board.state_bytes() == FRESH_STATE


FAULTS_SCENARIO = """\
setup:
  - clock virtual
  - set ain 1 100
  - fault stuck din 1 1
  - fault drift ain 1 --per-hour 36 --for 2h
steps:
  - expect: {din1: 1}
  - wait: 1h
  - expect: {ain1: 136}
  - do: fault clear stuck
  - expect: {din1: 0}
  - wait: 1h
  - expect: {ain1: 100}
"""


def test_a_scenario_puts_faults_on_and_expects_what_the_board_reads(board):
    """A scenario's setup and steps take fault commands as the command line does, and its
    expectations see the board as its faults make it."""
    for scenario, expected_status, expected in (
            (FAULTS_SCENARIO, 0, "PASSED: every expectation held (4)"),
            (FAULTS_SCENARIO + "  - do: fault stuck ain 1 1\n", 2,
             "a stuck fault is on din or dout, not 'ain'")):
        status, report, err = run_scenario(board, scenario)
        assert status == expected_status and expected in report + err, (report, err)


def test_watch_prints_the_board_as_its_faults_make_it(board):
    """Out of a terminal, watch prints what the board reads: a fault put on, and one that
    begins as board time moves, are each a change."""
    board.sim("clock", "virtual")
    program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
    command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [program, "watch"]
    watcher = subprocess.Popen(command, env=board.env, stdout=subprocess.PIPE)
    try:
        lines = [watcher.stdout.readline()]
        board.sim("fault", "open", "ain", 2, "--for", "1s")
        lines.append(watcher.stdout.readline())
        board.sim("clock", "advance", "1s")
        lines.append(watcher.stdout.readline())
    finally:
        watcher.kill()
        watcher.wait()
    assert [line.split(b" digital-inputs")[0] for line in lines] == [
        b"plugged 1 analog-inputs 128 64", b"plugged 1 analog-inputs 128 255",
        b"plugged 1 analog-inputs 128 64"], lines


def test_a_damaged_fault_line_leaves_the_state_unusable(board):
    good = FRESH_STATE.replace(b"clock 0 0 0 0", b"clock 1 0 0 0")
    board.write_state(good + b"fault stuck din 1 0 never 1 1 0\nfault unplug 5 9 0 1 0\n"
                      b"fault miss counter 2 -3 never 3 1 2\n")
    shown = board.show()
    assert [(f["kind"], f["channel"], f["from_s"], f["until_s"]) for f in shown["faults"]] == [
        ("stuck", "din 1", 0, None), ("unplug", None, 5e-6, 9e-6),
        ("miss", "counter 2", -3e-6, None)], shown
    assert b"fault            miss counter 2, one edge in 3 missed, from -0.000003 s (holds now)" \
        in board.sim("show")
    for line in (b"fault stuck ain 1 0 never 1 1 0", b"fault stuck din 1 5 3 1 1 0",
                 b"fault stuck din 1 0 never 2 1 0", b"fault miss counter 1 0 never 3 1 3",
                 b"fault unplug din 1 0 never 0 1 0", b"fault hum 0 never 0 1 0",
                 b"fault open ain 1 0 never 0 1 0\nfault open ain 1 0 never 1 1 0",
                 b"fault slow 0 never 0 1 0", b"fault stuck din 1 0 never 1 1"):
        board.write_state(good + line + b"\n")
        status, _, err = board.run("z8055-sim", "show")
        assert status == 1 and b"damaged" in err, (line, err)
        assert board.z8055("init") == b"-1\r\n"


def test_record_writes_the_board_against_board_time(board):
    """A record: the header, a line every --every of board time with the inputs as they were
    then, '.' as decimal mark in any locale; read back as a series, it gives the same values."""
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "sawtooth", "--max", 200, "--period", "1s")
    board.sim("signal", "din", 3, "square", "--period", "500ms")
    board.z8055("sb", 7, 1)
    record = os.path.join(board.folder, "record.csv")
    command = [os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix), "record", record,
               "--every", "125ms", "--for", "1s"]
    if OPTIONS.emulator:
        command.insert(0, OPTIONS.emulator)
    recorder = subprocess.Popen(command, env=dict(board.env, LC_ALL="fr_FR.UTF-8"))
    deadline = time.monotonic() + 30
    while not os.path.exists(record) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.2)
    board.sim("clock", "advance", "3s")  # one jump: every line is still there
    assert recorder.wait(timeout=30) == 0
    with open(record, encoding="ascii") as file:
        lines = file.read().splitlines()
    assert lines[0] == ("t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,"
                        "dout1,dout2,dout3,dout4,dout5,dout6,dout7,dout8"), lines[0]
    assert [line.split(",")[0] for line in lines[1:]] == [
        f"{k * 0.125:.6f}" for k in range(9)], lines
    for line in lines[1:]:
        t = float(line.split(",")[0])
        values = [int(v) for v in line.split(",")[1:]]
        assert values[0] == expected_code(200 * (t % 1), 255), line
        assert values[4] == (1 if t % 0.5 < 0.25 else 0) and values[16] == 1, line
    # Read back, the series gives the record's values at the record's times.
    board.sim("signal", "ain", 2, "file", record, "--column", "ain1")
    at = 0
    for line in lines[1:]:
        t = float(line.split(",")[0])
        at = advance_to(board, at, t + 0.01) if t + 0.01 > at else at
        assert board.show()["analog_inputs"][1] == int(line.split(",")[1]), line
    status, _, err = board.run("z8055-sim", "record", "-", "--every", "0s")
    assert status == 2 and b"above 0" in err, err


def test_a_record_on_a_clock_that_stands_still_says_what_it_waits_for(board):
    """A record on a virtual clock that nothing moves says once, on standard error, that it
    waits for board time; once the clock moves it records as any."""
    board.sim("clock", "virtual")
    command = [os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix), "record", "-",
               "--every", "1s", "--for", "2s"]
    if OPTIONS.emulator:
        command.insert(0, OPTIONS.emulator)
    recorder = subprocess.Popen(command, env=board.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    stop = threading.Timer(60, recorder.kill)  # a record that never says it is stopped here
    stop.start()
    try:
        note = recorder.stderr.readline()
        assert note.rstrip(b"\r\n") == (b"z8055-sim: the board's clock is virtual: the record "
                                         b"waits for board time to move (z8055-sim clock "
                                         b"advance DURATION)"), note
        time.sleep(3)  # longer than the record waits before it says it: it says it once
        board.sim("clock", "advance", "2s")
        out, rest = recorder.communicate(timeout=60)
    finally:
        stop.cancel()
    assert recorder.returncode == 0 and rest == b"", (recorder.returncode, rest)
    assert [line.split(",")[0] for line in out.decode().splitlines()[1:]] == [
        "0.000000", "1.000000", "2.000000"], out


def test_a_series_from_a_file(board):
    """A series holds each value until the next point; --loop starts it again one interval
    after its last point; edges of a digital input are counted in constant time."""
    series = os.path.join(board.folder, "series.csv")
    with open(series, "w", encoding="ascii", newline="\r\n") as file:
        file.write("t_s,temperature,door\n5.0,10,0\n5.5,20.4,1\n6.0,30.6,0\n6.5,40,1\n")
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "file", series, "--loop")
    board.sim("signal", "ain", 2, "file", series)
    board.sim("signal", "din", 1, "file", series, "--column", "door", "--loop")
    assert board.show()["sources"]["analog_inputs"] == ["file", "file"]
    at = 0
    for t, looped, held in ((0.25, 10, 10), (0.5, 20, 20), (0.999, 20, 20), (1.0, 31, 31),
                            (1.75, 40, 40), (2.0, 10, 40), (2.6, 20, 40), (9.9, 40, 40)):
        at = advance_to(board, at, t)
        assert board.show()["analog_inputs"] == [looped, held], t
    # Two rises a loop of 2 s (at 0.5 and 1.5): after a day, as after a second, exactly.
    before = board.show()["counters"][0]
    board.sim("clock", "advance", "24h")
    assert board.show()["counters"][0] == before + 2 * 43200
    board.sim("signal", "ain", 1, "off")
    board.sim("signal", "ain", 1, "file", series)
    board.sim("clock", "advance", "250ms")
    assert board.show()["analog_inputs"] == [10, 40]
    board.sim("clock", "advance", "500ms")
    assert board.show()["analog_inputs"] == [20, 40]
    before = board.state_bytes()
    separated = b"the fields of a series are separated by ',', not by "
    for content, said in (
            (b"", b"a series has a point at least"),
            (b"time,a\n0,1\n", b"line 1: a series begins with a header: t_s and the names of "
                               b"its columns, not 'time,a'"),
            (b"t_s,a\n0,1\n1,2,3\n", b"line 3: 3 columns where the header has 2"),
            (b"t_s,a\n1,1\n1,2\n", b"line 3: the times go up"),
            (b"t_s,a\n0,256\n", b"line 2: a value of analog input is from 0 to 255"),
            (b"t_s,a\n0,1\n0.0000001,2\n", b"line 3: a time is board seconds"),
            (b"t_s,a\n9999999999999,1\n", b"line 2: a time is board seconds"),
            (b"t_s,a\n0,1\n\n1,2\n", b"line 3: a blank line inside a series"),
            (b"t_s,a\n0,nan\n", b"line 2:"),
            (b"t_s,a\n-1,5\n", b"line 2:"),
            # As spreadsheets of other locales save it: the separator is named.
            (b"t_s;a\r\n0;1\r\n", b"line 1: " + separated + b"';'"),
            (b"\xef\xbb\xbft_s;a\r\n0;1,5\r\n", b"line 1: " + separated + b"';', and its "
                                               b"decimal mark is '.'"),
            (b"t_s\ta\n0\t1\n", b"line 1: " + separated + b"tabs"),
            (b"t_s,a\n0,1\n0.5;2\n", b"line 3: 1 columns where the header has 2: " + separated),
            (b"t_s,a\n0,1\n0,5,2\n", b"line 3: 3 columns where the header has 2: a decimal "
                                   b"comma?"),
            (b"\xff\xfet\x00_\x00s\x00,\x00a\x00", b"not UTF-16"),
            # What is quoted of the file is short, on one line, and whole after a NUL.
            (b"t_s,a\n0," + b"9" * 1000000 + b"\n", b"not '" + b"9" * 40 + b"'...; nothing"),
            (b"t_s,a\n0,1\x002\n", b"not '1\\x002'; nothing changed"),
            (b"t_s,a\n0,20\xb0\n", b"not '20\\xB0'"),
            (b"t_s,a\n0\x1b[2J,1\n", b"not '0\\x1B[2J'"),
            (b"t_s,a\n0,1\\\r\r\n", b"not '1\\\\\\x0D'")):
        with open(series, "wb") as file:
            file.write(content)
        status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", series)
        assert status == 2 and said in err and b"nothing changed" in err, (content[:80], err)
        assert len(err.splitlines()[0]) < 250 + len(series), err
    with open(series, "w", encoding="ascii") as file:
        file.write("t_s,a\n" + "".join(f"{i},{i % 2}\n" for i in range(700)))
    status, _, err = board.run("z8055-sim", "signal", "din", 2, "file", series, "--loop")
    assert status == 0, err
    for args in (["--loop", "--loop", "--column"], ["--every", "1s"]):
        status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", series, *args)
        assert status == 2, (args, err)
    # One byte past 512 MiB, of which the file system keeps none.
    before = board.state_bytes()
    with open(series, "wb") as file:
        file.write(b"t_s,a\n0,1\n")
        file.truncate((512 << 20) + 1)
    status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", series)
    assert status == 2 and b"larger than a series can be (536870912 bytes)" in err, err
    assert board.state_bytes() == before


def series_files(board):
    folder = os.path.dirname(board.state)
    return sorted(name for name in os.listdir(folder) if ".series-" in name)


def day_value(i):
    """The value of point i of write_day_series' ain column."""
    return 2 * (i % 100) + i // 100 % 2


def write_day_series(path, count):
    """A series of `count` points 10 ms apart, a multiple of 100: ain's value day_value(i),
    din on for the second half of every second. Written a second at a time, from a template of
    its hundred lines for even seconds and one for odd ones."""
    templates = ["".join(f"{{0}}.{c:02d},{2 * c + odd},{int(c >= 50)}\n" for c in range(100))
                 for odd in (0, 1)]
    with open(path, "w", encoding="ascii") as file:
        file.write("t_s,a,d\n")
        for start in range(0, count // 100, 1000):
            file.write("".join(templates[second % 2].format(second)
                               for second in range(start, min(count // 100, start + 1000))))


def test_a_series_as_long_as_a_day(board):
    """Ten million points (a day at 10 ms), natively; a short one under the sanitizers and
    Wine. They go to a file of the board's, outside the small state, shared by the inputs that
    replay the same column, and removed once no input does. Values at chosen times, looped,
    and a counter over days come from a binary search in the file."""
    count = 1000 if OPTIONS.emulator or OPTIONS.sanitized else 10000000
    series = os.path.join(board.folder, "day.csv")
    board.sim("clock", "virtual")
    board.z8055("ea", 0)  # the board's folder and state
    if count == 10000000:
        write_day_series(series, count + 100)
        before = (board.state_bytes(), series_files(board))
        status, _, err = board.run("z8055-sim", "signal", "ain", 1, "file", series)
        assert status == 2 and b"line 10000002: a series has at most 10000000 points" in err, err
        assert (board.state_bytes(), series_files(board)) == before
    write_day_series(series, count)
    board.sim("signal", "ain", 1, "file", series, "--column", "a")
    board.sim("signal", "ain", 2, "file", series, "--column", "a", "--loop")
    board.sim("signal", "din", 1, "file", series, "--column", "d", "--loop")
    files = series_files(board)
    # ain 1 and ain 2 share a file.
    assert len(files) == 2 and all(re.fullmatch(r"board\.series-[0-9a-f]{16}\.bin", name)
                                   for name in files), files
    for name in files:
        path = os.path.join(os.path.dirname(board.state), name)
        assert os.path.getsize(path) == 32 + 24 * count, name
        if not OPTIONS.emulator:
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, name
    assert len(board.state_bytes()) < 1024, board.state_bytes()
    last = (count - 1) / 100
    period = count / 100  # a loop starts again one interval after its last point
    middle = count // 2 + 45
    at = 0
    for t, held, looped in (
            (0, 0, 0),  # the first point
            (0.005, 0, 0),  # between the first two
            (0.01, 2, 2),
            (middle / 100 + 0.006, day_value(middle), day_value(middle)),
            (last, day_value(count - 1), day_value(count - 1)),  # the last point
            (last + 0.005, day_value(count - 1), day_value(count - 1)),
            (period, day_value(count - 1), 0),  # the second loop begins
            (3 * period + 1.23, day_value(count - 1), day_value(123))):
        at = advance_to(board, at, t) if t != at else at
        assert board.z8055("ea", 0) == f"{held}\r\n".encode(), t
        assert board.z8055("ea", 1) == f"{looped}\r\n".encode(), t
    # A rise at every point i = 50 (mod 100); a loop ends on and begins off: no rise there.
    rises = count // 100
    assert board.show()["counters"][0] == 3 * rises + 1
    board.sim("clock", "advance", f"{int(period * 1000) * 4}ms")
    assert board.show()["counters"][0] == 7 * rises + 1
    # The last input of a file lets it go; reset takes the rest.
    board.sim("signal", "din", 1, "off")
    assert len(series_files(board)) == 1
    board.sim("signal", "ain", 1, "off")
    assert len(series_files(board)) == 1
    board.sim("reset")
    assert series_files(board) == []


def test_a_damaged_series_file_is_reported(board):
    """A series file cut short, with its header changed, or removed, is reported at every call
    as a damaged state is; bytes changed inside are found where a person looks (show), and the
    file is never guessed from nor rewritten in place."""
    series = os.path.join(board.folder, "day.csv")
    write_day_series(series, 1000)
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "file", series, "--column", "a")
    board.sim("clock", "advance", "5s")
    [name] = series_files(board)
    path = os.path.join(os.path.dirname(board.state), name)
    with open(path, "rb") as file:
        good = file.read()
    state = board.state_bytes()
    value = f"{day_value(500)}\r\n".encode()  # the point at 5 s
    flipped = bytearray(good)
    flipped[32 + 24 * 700 + 9] ^= 0x40  # a value far from any search's path
    header = bytearray(good)
    header[0:8] = b"z8055xxx"
    counted = bytearray(good)
    counted[16] ^= 1
    missing = b"a series file it names"
    for content, every_call in ((good[:-1], True), (bytes(header), True), (bytes(counted), True),
                                (bytes(flipped), False), (None, True)):
        os.remove(path)
        if content is not None:
            with open(path, "wb") as file:
                file.write(content)
        said = b"is missing" if content is None else b"is truncated or damaged"
        assert board.z8055("ea", 0) == (NO_BOARD if every_call else value), content
        status, _, err = board.run("z8055-sim", "show")
        assert status == 1 and missing in err and said in err, err
        assert b"Run 'z8055-sim reset'" in err
        assert board.state_bytes() == state
        with open(path, "wb") as file:
            file.write(good)
        assert board.z8055("ea", 0) == value
    # The same series again finds its file damaged, and writes it anew, under the same name.
    with open(path, "wb") as file:
        file.write(bytes(flipped))
    board.sim("signal", "ain", 2, "file", series, "--column", "a")
    with open(path, "rb") as file:
        assert file.read() == good
    assert series_files(board) == [name]


def test_a_state_that_says_other_than_its_series_file_is_refused(board):
    """A state edited by hand whose series line says other than the file it names (a loop
    shorter than the series, another count of points for one of two inputs that share the
    file) is refused at every call, never replayed as no file holds it."""
    series = os.path.join(board.folder, "day.csv")
    write_day_series(series, 1000)
    board.sim("clock", "virtual")
    board.sim("signal", "din", 1, "file", series, "--column", "d", "--loop")
    board.sim("signal", "din", 2, "file", series, "--column", "d")
    good = board.state_bytes()
    lines = good.split(b"\n")
    looped = next(i for i, line in enumerate(lines) if line.startswith(b"signal din 1 file "))
    shared = next(i for i, line in enumerate(lines) if line.startswith(b"signal din 2 file "))

    def edited(index, place, value):
        words = lines[index].split(b" ")
        words[place] = value
        return b"\n".join(lines[:index] + [b" ".join(words)] + lines[index + 1:])

    # signal din N file SINCE PERIOD COUNT CHECKSUM
    for content in (edited(looped, 5, b"1"), edited(looped, 5, b"9990000"),
                    edited(shared, 6, b"2"), edited(looped, 6, b"999")):
        board.write_state(content)
        assert board.z8055("ea", 2) == NO_BOARD, content
        status, _, err = board.run("z8055-sim", "show")
        assert status == 1 and b"is truncated or damaged" in err, (content, err)
        assert board.state_bytes() == content
    board.write_state(good)
    board.sim("clock", "advance", "20s")
    assert board.z8055("ea", 2) != NO_BOARD


def test_another_user_cannot_read_or_replace_a_series(board):
    """The series file is the user's alone, in the board's own folder."""
    if os.geteuid() != 0 or OPTIONS.emulator:
        print("SKIP test_another_user_cannot_read_or_replace_a_series: a second user needs "
              "root and Linux")
        return
    series = os.path.join(board.folder, "day.csv")
    write_day_series(series, 100)
    board.sim("signal", "ain", 1, "file", series, "--column", "a")
    [name] = series_files(board)
    path = os.path.join(os.path.dirname(board.state), name)
    with open(path, "rb") as file:
        good = file.read()
    # Even with the folders on the way open to all, the file itself is not.
    for folder in (board.folder, os.path.dirname(board.state)):
        os.chmod(folder, 0o777)
    for command in (["cat", path], ["sh", "-c", f"echo x > '{path}'"],
                    ["sh", "-c", f"echo x >> '{path}'"]):
        done = subprocess.run(UNPRIVILEGED + command, capture_output=True, timeout=30)
        assert done.returncode != 0 and done.stdout == b"", (command, done)
    # A file put in its place by another user is not the board's: reported, never read.
    os.remove(path)
    with open(path, "wb") as file:
        file.write(good)
    os.chown(path, 65534, 65534)
    assert board.z8055("ea", 0) == NO_BOARD
    status, _, err = board.run("z8055-sim", "show")
    assert status == 1 and b"is truncated or damaged" in err, err


def test_a_series_as_spreadsheets_save_it(board):
    """A byte-order mark, CR LF line ends (CR alone in a file without LF), empty rows at the
    end and Windows-1252 bytes in a column's name are taken: each file gives the same two
    points."""
    series = os.path.join(board.folder, "series.csv")
    board.sim("clock", "virtual")
    for content in (b"\xef\xbb\xbft_s,a\n0,7\n1,9\n",
                    b"t_s,a\r\n0,7\r\n1,9\r\n",
                    b"t_s,a\n0,7\n1,9\n\n\n",
                    b"\xef\xbb\xbft_s,a,b\r\n0,7,1\r\n1,9,2\r\n,,\r\n\r\n",
                    b"t_s,temp\xe9rature\n0,7\n1,9",
                    b"t_s,a,b\r0,7,1\r1,9,2\r,,\r"):
        with open(series, "wb") as file:
            file.write(content)
        status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", series)
        assert status == 0, (content, err)
        held = board.show()["analog_inputs"][1]
        board.sim("clock", "advance", "1s")
        assert (held, board.show()["analog_inputs"][1]) == (7, 9), content


# --- Scenarios ---------------------------------------------------------------------------------

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "thermostat")


def program_path(path):
    """A path as the programs under test name it."""
    return "Z:" + path.replace("/", "\\") if OPTIONS.emulator else path


def limit_memory(limit):
    """For preexec_fn: at most `limit` bytes of address space for the program started."""
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def python_package_env():
    """What a host needs to reach the board through the Python package of this tree: the
    package, and the library of standard entries beside the device library's folder."""
    library = os.path.join(os.path.dirname(os.path.dirname(OPTIONS.device_library)),
                           "libz8055.so.0")
    return {"PYTHONPATH": os.path.join(EXAMPLES, "..", "..", "python"), "Z8055_LIBRARY": library}


def run_scenario(board, scenario, *args, folder=None, preexec_fn=None, timeout=120,
                 extra_env=None):
    """`z8055-sim run` with z8055 on the PATH; answers the status, the report and the error.
    A scenario with a line end is its text (bytes: exactly those), else its file."""
    if isinstance(scenario, bytes) or "\n" in scenario:
        path = os.path.join(board.folder, "scenario.yaml")
        with open(path, "wb") as file:
            file.write(scenario if isinstance(scenario, bytes) else scenario.encode())
        scenario = program_path(path)
    # The run's own board goes in a temporary folder of the test's, to be looked at after.
    temporary = os.path.join(board.folder, "tmp")
    os.makedirs(temporary, exist_ok=True)
    env = dict(board.env, PATH=board.bin_dir + os.pathsep + os.environ["PATH"], TMPDIR=temporary,
               **(extra_env or {}))
    command = [os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix), "run", scenario, *args]
    if OPTIONS.emulator:
        command.insert(0, OPTIONS.emulator)
    done = subprocess.run(command, env=env, capture_output=True, timeout=timeout,
                          cwd=folder or board.folder, preexec_fn=preexec_fn)
    return (done.returncode, done.stdout.decode(errors="replace"),
            done.stderr.decode(errors="replace"))


def test_the_thermostat_passes_and_its_broken_variant_fails(board):
    """The example's scenario passes for the thermostat and fails for the broken one, with a
    report and a JUnit file saying why; the user's own board is never touched."""
    if OPTIONS.emulator or OPTIONS.sanitized:
        print("    skip: the native build runs the Python thermostat")  # Wine: no Linux Python
        return
    board.sim("set", "ain", 1, 7)
    before = board.state_bytes()
    scenario = os.path.join(EXAMPLES, "thermostat.yaml")
    junit = os.path.join(board.folder, "thermostat.xml")
    # A bound for slow builds (the sanitizers, Wine): a run that hangs still ends.
    slow = ("--timeout", "150s")
    status, report, err = run_scenario(board, scenario, "--junit", junit, *slow, folder=EXAMPLES)
    assert status == 0, (report, err)
    assert "PASSED: every expectation held (4)" in report, report
    assert "ain1 from 90 to 110 for 10 min: held until" in report, report
    suite = xml.etree.ElementTree.parse(junit).getroot().find("testsuite")
    assert (suite.get("tests"), suite.get("failures")) == ("4", "0"), suite.attrib
    status, report, err = run_scenario(board, scenario, "--junit", junit, *slow, "--", "python3",
                                       "thermostat_broken.py", folder=EXAMPLES)
    assert status == 1, (report, err)
    assert re.search(r"FAIL +37.650 s  line 17 +ain1 from 90 to 110 for 10 min: seen ain1 = 111 "
                     r"at 37.650 s", report), report
    assert "a call ClearDigitalChannel(1): no such call" in report, report
    assert "ReadAnalogChannel(1) = 11" in report.split("last calls:")[1], report
    suite = xml.etree.ElementTree.parse(junit).getroot().find("testsuite")
    assert (suite.get("tests"), suite.get("failures")) == ("4", "2"), suite.attrib
    failure = suite.find("testcase[@name='line 17: ain1 from 90 to 110 for 10 min']/failure")
    assert "seen ain1 = 111" in failure.get("message"), failure.attrib
    assert board.state_bytes() == before, "a run touched the user's board"
    assert os.listdir(os.path.join(board.folder, "tmp")) == [], "a run left its board behind"


def test_the_console_thermostat_under_the_same_scenario(board):
    """The thermostat's logic as a console program (the one the Windows build runs under
    Wine) passes the scenario, and fails it with the broken threshold. Its calls go in
    process, far faster than board time moves for the run to look: the run holds the clock
    at each look, so every host sees the same board at the same board times."""
    with open(os.path.join(EXAMPLES, "thermostat.yaml"), encoding="utf-8") as file:
        scenario = file.read()
    reports = {}
    for host, wanted in ((["z8055-thermostat"], 0),
                         (["z8055-thermostat", "--off-above", "150"], 1)):
        status, report, err = run_scenario(board, scenario, "--timeout", "150s", "--", *host)
        assert status == wanted, (host, report, err)
        reports[" ".join(host)] = [line for line in report.splitlines()
                                   if line.startswith(("  ok", "  FAIL"))]
    assert "ain1 from 90 to 110 for 10 min: seen ain1 = 111 at 37.650 s" in \
        reports["z8055-thermostat --off-above 150"][2], reports
    if not OPTIONS.emulator and not OPTIONS.sanitized:
        # The Python host program, through z8055 runs or through the Python package in process,
        # sees the very same board: the same calls at the same board times.
        package = python_package_env()
        for options in ([], ["--package"]):
            status, report, _ = run_scenario(board, scenario, "--timeout", "150s", "--",
                                             "python3", "thermostat.py", *options,
                                             folder=EXAMPLES, extra_env=package)
            assert [line for line in report.splitlines()
                    if line.startswith(("  ok", "  FAIL"))] == reports["z8055-thermostat"], \
                (options, report)

def test_a_scenario_without_a_host_program(board):
    """With no host program, the run moves the virtual clock itself: exact values at the board
    times of the steps, and the calls no one made."""
    status, report, err = run_scenario(board, """\
setup:
  - clock virtual
  - signal ain 1 square --min 10 --max 200 --period 1s --duty 0.25
  - signal din 1 square --period 100ms
steps:
  - expect: {ain1: 200, counter1: 1}
  - wait: 300ms
  - expect: {ain1: 10, counter1: 4}
  - expect: {ain1: 200, within: 2s}
  - expect: {ain1: {min: 200, max: 255}, for: 240ms}
  - expect: {ain1: 200, for: 260ms}
  - set: ain 2 99
  - expect: {ain2: 99, din2: false}
  - do: signal ain 1 off
  - expect: {call: OpenDevice(0), made: false}
  - expect: {call: OpenDevice(0)}
""")
    assert status == 1, (report, err)
    lines = [line for line in report.splitlines() if line.startswith(("  ok", "  FAIL"))]
    assert [line.split()[0] for line in lines] == ["ok", "ok", "ok", "ok", "ok", "FAIL", "ok",
                                                   "ok", "ok", "ok", "FAIL"], report
    assert "ain1 = 200 for 260 ms: seen ain1 = 10 at 1.250 s" in lines[5], lines[5]
    assert "FAILED: 2 of 8 failed" in report, report


def test_a_host_that_hangs_or_dies(board):
    """A host program that makes no more calls, dies, or cannot start is reported as such."""
    if OPTIONS.emulator:
        return
    scenario = """\
setup: [clock virtual --step 10ms]
steps:
  - wait: 10s
"""
    for host, status_wanted, said in (
            (["sleep", "30"], 1, "the run passed its timeout at board time 0.000 s: the host "
                                 "program made no call on the run's board"),
            (["sh", "-c", "z8055 ea 0; kill -9 $$"], 1, "host program died of signal 9"),
            (["sh", "-c", "exit 3"], 1, "host program exited with status 3"),
            (["no-such-program-z8055"], 1, "could not start")):
        started = time.monotonic()
        status, report, err = run_scenario(board, scenario, "--timeout", "1s", "--", *host)
        assert status == status_wanted and said in report, (host, report, err)
        assert time.monotonic() - started < 30, host
    # A host that is done early leaves the board to the run, which moves time itself.
    status, report, err = run_scenario(board, scenario + "  - expect: {dout1: 1}\n", "--",
                                       "z8055", "sb", "0", "1")
    assert status == 0 and "host program exited with status 0" in report, (report, err)


def test_a_bad_scenario_is_refused_where_it_is_wrong(board):
    """A bad scenario is exit 2 with its line and column, before any board is made."""
    board.sim("set", "ain", 2, 5)
    before = board.state_bytes()
    for text, place, said in (
            ("steps: [wait: 1s]\nhosts: [x]\n", "line 2, column 1", "unknown key 'hosts'"),
            ("steps:\n  - wait: 2 s\n", "line 2, column 11", "a duration is written"),
            ("steps:\n  - wait: 0s\n", "line 2, column 11", "above 0"),
            ("steps:\n  - sleep: 1s\n", "line 2, column 5", "not 'sleep'"),
            ("steps:\n  - expect: {ain3: 1}\n", "line 2, column 14", "not 'ain3'"),
            ("steps:\n  - expect: {ain1: 256}\n", "line 2, column 20", "from 0 to 255"),
            ("steps:\n  - expect: {din1: 2}\n", "line 2, column 20",
             "(or on, off, true or false), not '2'"),
            ("steps:\n  - expect: {dout1: yes}\n", "line 2, column 21", "not 'yes'"),
            ("steps:\n  - expect: {ain1: on}\n", "line 2, column 20", "from 0 to 255, not 'on'"),
            ("steps:\n  - expect: {ain1: +5}\n", "line 2, column 20", "not '+5'"),
            ("steps:\n  - expect: {ain1: {min: 9, max: 3}}\n", "line 2, column 20", "min is above"),
            ("steps:\n  - expect: {ain1: {}}\n", "line 2, column 20", "takes min, max or both"),
            ("steps:\n  - expect: {ain1: {min: 256}}\n", "line 2, column 26", "from 0 to 255"),
            ("steps:\n  - expect: {din1: {max: 2}}\n", "line 2, column 26", "not '2'"),
            ("steps:\n  - expect: {ain1: {least: 5}}\n", "line 2, column 21",
             "unknown key 'least' (a range takes min, max)"),
            ("steps: &s [*s]\n", "line 1, column 12", "an alias inside the node it names"),
            ("steps:\n  - &e {expect: [*e]}\n", "line 2, column 18",
             "an alias inside the node it names"),
            ("steps:\n  - expect: {ain1: 1, within: 1s, for: 2s}\n", "line 2, column 35",
             "one of within and for"),
            ("steps:\n  - expect: {call: OpenDevice}\n", "line 2, column 20", "as the log writes"),
            ("steps:\n  - expect: {}\n", "line 2, column 13", "either channels or a call"),
            ("steps:\n  - do: rm -rf /\n", "line 2, column 9", "a command here is"),
            ("steps: {wait: 1s}\n", "line 1, column 8", "steps is a list"),
            ("name: x\n", "line 1, column 1", "a scenario has steps"),
            ("steps: [wait: 1s\n", "line 2, column 1", ""),
            ("setup: [set ain 1 300]\nsteps: []\n", "line 1, column 9", "takes 0 to 255"),
            ("setup: [signal ain 1 hum]\nsteps: []\n", "line 1, column 9", "a shape is"),
            ("setup: [clock virtual]\nhost: [x]\nsteps: [wait: 1s]\n", "line 3, column 9",
             "board time cannot move")):
        status, report, err = run_scenario(board, text)
        assert status == 2 and report == "" and f"{place}: " in err and said in err, \
            (text, err)
    assert board.state_bytes() == before


def billion_laughs(levels):
    """YAML of nested aliases, each list repeating the one before ten times, under `name`."""
    lines = ["name:", '  a0: &a0 ["lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", '
             '"lol"]']
    for level in range(1, levels):
        lines.append(f"  a{level}: &a{level} [" + ", ".join([f"*a{level - 1}"] * 10) + "]")
    return "\n".join(lines) + "\nsteps: []\n"


def test_a_scenario_file_is_read_within_bounds(board):
    """A scenario's file is a regular file of at most 1 MiB, read without waiting; its tree,
    aliases expanded, holds at most 100000 nodes and 4 MiB of text. What passes a bound is
    refused with exit 2, where it passes, within 64 MiB of address space: nothing grows with
    what the aliases would expand to, nothing waits for a writer."""
    native = not OPTIONS.emulator
    # The sanitizers' run-time reserves far more address space than any limit here.
    limit = limit_memory(64 << 20) if native and not OPTIONS.sanitized else None
    one_mib = 1 << 20
    valid = b"steps:\n  - expect: {ain1: 128}\n"
    files = os.path.join(board.folder, "files")
    os.mkdir(files)

    def write(name, content):
        path = os.path.join(files, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def fifo(name):
        path = os.path.join(files, name)
        os.mkfifo(path)
        return path

    def link(name):
        os.symlink(write(name + ".target", valid), os.path.join(files, name))
        return os.path.join(files, name)

    laughs = billion_laughs(10).encode()
    big = "x" * 1000000
    cases = [
        # (the file, exit status, a place or None, the words of the refusal)
        (write("full.yaml", valid + b"#" * (one_mib - len(valid) - 1) + b"\n"), 0, None, ""),
        (write("over.yaml", valid + b"#" * (one_mib - len(valid)) + b"\n"), 2, None,
         "over.yaml is larger than a scenario can be (1 MiB)"),
        (os.path.join(files, "none.yaml"), 2, None, "cannot read"),
        (write("laughs.yaml", laughs), 2, "line 6, column 47",
         "the scenario, its aliases expanded, passes 100000 nodes here"),
        (write("aliases.yaml", f"name: &n {big}\nhost: [{', '.join(['*n'] * 100)}]\n"
                               "steps: []\n".encode()), 2, "line 2, column 20",
         "the scenario, its aliases expanded, passes 4 MiB of text here"),
        (write("list.yaml", b"steps: [" + b"1, " * 100000 + b"]\n"), 2, "line 1, column 300000",
         "the scenario, its aliases expanded, passes 100000 nodes here"),
    ]
    if native:
        # Devices, FIFOs and links are Linux's; Windows opens no folder as a file at all.
        cases += [
            (files, 2, None, "files is not a regular file"),
            ("/dev/zero", 2, None, "/dev/zero is not a regular file"),
            (fifo("fifo.yaml"), 2, None, "fifo.yaml is not a regular file"),
            (link("link.yaml"), 0, None, ""),
        ]
    for path, wanted, place, said in cases:
        try:
            status, report, err = run_scenario(board, program_path(path), preexec_fn=limit,
                                               timeout=60)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{path}: the run waited") from None
        where = f"{place}: " if place else ""
        assert status == wanted and f"{where}{said}" in err, (path, status, err[:300])
        assert (report == "") == (wanted == 2), (path, report)
    # Four levels stay within the bounds: the scenario is read on, and refused for what it says.
    status, _, err = run_scenario(board, billion_laughs(4).replace("name:", "pace:"),
                                  preexec_fn=limit)
    assert status == 2 and "line 2, column 3: unknown key 'a0'" in err, err


def test_expectations_as_users_write_them(board):
    """A digital channel takes on and off as the command line does, besides true, false, 1
    and 0; a range with one bound has the channel's own for the other."""
    lines = [  # (an expectation, ok or FAIL, the report's words)
        ("{din2: on, din1: off}", "ok", "din2 = 1, din1 = 0: seen"),
        ("{din2: true, din1: false}", "ok", "din2 = 1, din1 = 0: seen"),
        ("{din2: 1, din1: 0}", "ok", "din2 = 1, din1 = 0: seen"),
        ("{din2: off}", "FAIL", "din2 = 0: seen din2 = 1"),
        ("{dout8: off, dout1: {min: off}}", "ok", "dout8 = 0, dout1 from 0 to 1: seen"),
        ("{ain1: {min: 180}}", "ok", "ain1 at least 180: seen"),
        ("{ain1: {max: 220}}", "ok", "ain1 at most 220: seen"),
        ("{ain1: {min: 200}}", "ok", "ain1 at least 200: seen"),
        ("{ain1: {min: 201}}", "FAIL", "ain1 at least 201: seen ain1 = 200"),
        ("{ain1: {max: 199}}", "FAIL", "ain1 at most 199: seen ain1 = 200"),
        ("{ain1: {min: 180, max: 220}}", "ok", "ain1 from 180 to 220: seen"),
        ("{ain1: {min: 0}}", "ok", "ain1 from 0 to 255: seen"),
        ("{counter1: {max: 3}, din1: {max: on}}", "ok",
         "counter1 at most 3, din1 from 0 to 1: seen"),
    ]
    scenario = "setup:\n  - set ain 1 200\n  - set din 2 on\nsteps:\n" + "".join(
        f"  - expect: {expectation}\n" for expectation, _, _ in lines)
    status, report, err = run_scenario(board, scenario)
    assert status == 1, (report, err)
    report = report.replace("\r\n", "\n")  # as Windows ends its lines
    seen = re.findall(r"^  (ok|FAIL) +\S+ s  line (\d+) +(.*)$", report, re.MULTILINE)
    assert [(verdict, said) for verdict, _, said in seen] == \
        [(verdict, said) for _, verdict, said in lines], report
    assert [int(line) for _, line, _ in seen] == list(range(5, 5 + len(lines))), report


def test_the_junit_file_is_well_formed_whatever_the_names_hold(board):
    """Names and messages with what XML 1.0 cannot hold (control characters, U+FFFE, U+FFFF,
    a surrogate's encoding, bytes that are not UTF-8) get U+FFFD in their place, as Python
    decodes with errors="replace"; the rest, markup, quotes and line ends included, survives."""
    odd = (b"\x01 \x7f \xc2\x85 \xef\xbf\xbe \xef\xbf\xbf \xed\xa0\x80 \xff \xe2\x82 \xc0\xaf "
           b"\xf4\x90\x80\x80 \xf0\x9f\x98\x80 ]]> <a href=\\\"x\\\"> &amp; 'q' \\t")

    def expected(raw):
        text = raw.decode("utf-8", errors="replace")
        return "".join(c if c in "\t\n\r" or "\x20" <= c <= "\ud7ff"
                       or "\ue000" <= c <= "\ufffd" or c >= "\U00010000" else "\ufffd"
                       for c in text)

    scenario = (b'name: "suite ' + odd + b'"\nsetup: [clock virtual]\nsteps:\n'
                b'  - expect: {call: "A(' + odd +
                b'\\r\\n)"}\n  - expect: {call: "B(\\x00)", made: false}\n')
    junit = os.path.join(board.folder, "odd.xml")
    status, report, err = run_scenario(board, scenario, "--junit", program_path(junit))
    assert status == 1, (report, err)
    with open(junit, "rb") as file:
        document = file.read()
    try:
        document.decode("utf-8")  # strictly
        xml.dom.minidom.parseString(document)
        suite = xml.etree.ElementTree.fromstring(document).find("testsuite")
    except (UnicodeDecodeError, xml.parsers.expat.ExpatError,
            xml.etree.ElementTree.ParseError) as error:
        raise AssertionError(f"not well-formed XML: {error}: {document!r}") from error
    # The YAML escapes read: a double-quoted \" is ", \\t a tab, \\r\\n a line end.
    name = odd.replace(b'\\"', b'"').replace(b"\\t", b"\t")
    assert suite.get("name") == expected(b"suite " + name), suite.get("name")
    cases = suite.findall("testcase")
    assert [c.get("classname") for c in cases] == [suite.get("name")] * 2, cases
    call = expected(b"A(" + name + b"\r\n)")
    assert cases[0].get("name") == f"line 4: a call {call}", cases[0].get("name")
    failure = cases[0].find("failure")
    assert failure.get("message") == failure.text == \
        f"expected a call {call} at 0.000 s; no such call", failure.attrib
    assert cases[1].get("name") == "line 5: no call B(\ufffd)", cases[1].get("name")


def test_a_command_is_checked_alike_on_the_command_line_and_in_a_scenario(board):
    """A bad board command gets the same words from z8055-sim and from a scenario, in its setup
    or in its steps; a scenario's steps are refused before any board is made, as its setup."""
    board.sim("set", "ain", 2, 5)
    before = board.state_bytes()
    for command, said in (
            ("set ain 1 300", "an analog input takes 0 to 255, not '300'"),
            ("set din 6 on", "there is no digital input '6' (1-5)"),
            ("pulse 1 0", "a count is a whole number from 1"),
            ("unplug now", "unplug takes no argument"),
            ("clock advance 0s", "clock advance takes a duration above 0"),
            ("signal ain 1 hum", "a shape is sine, square"),
            ("signal din 1 noise", "noise is for analog inputs"),
            ("wire dout 9 ain 1", "there is no dout '9' (1-8)"),
            ("wire aout 1 ain 1 --gain 2000", "--gain takes a number from -1000 to 1000"),
            ("unwire counter 1", "an input here is ain or din, not 'counter'")):
        status, out, err = board.run("z8055-sim", *command.split())
        assert status == 2 and out == b"" and said.encode() in err, (command, err)
        assert b"nothing changed" in err, (command, err)
        for text, place in ((f"setup: [{command}]\nsteps: []\n", "line 1, column 9"),
                            (f"steps:\n  - do: {command}\n", "line 2, column 9"),
                            (f"steps:\n  - wait: 1s\n  - do: {command}\n", "line 3, column 9")):
            status, report, err = run_scenario(board, text)
            assert status == 2 and report == "" and f"{place}: {said}" in err, (text, err)
    status, report, err = run_scenario(board, "steps:\n  - set: ain 1 256\n")
    assert status == 2 and "line 2, column 10: an analog input takes 0 to 255" in err, err
    assert board.state_bytes() == before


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
    assert sorted(os.listdir(os.path.dirname(board.state))) == ["board", "board.lock", "board.log"]


# --- The log of calls ---------------------------------------------------------------------------

def log_lines(board, *args):
    return board.sim("log", *args).decode().splitlines()


def test_log_of_calls(board):
    board.sim("reset")
    board.z8055("ea", 0)
    board.z8055("sb", 3, 1)
    text = log_lines(board, "-n", "4")
    assert [line.split("  ")[-1] for line in text] == [
        "CloseDevice()", "OpenDevice(0) = 0", "SetDigitalChannel(4)", "CloseDevice()"], text
    calls = [json.loads(line) for line in log_lines(board, "--json")]
    assert [call["function"] for call in calls] == [
        "OpenDevice", "ReadAnalogChannel", "CloseDevice", "OpenDevice", "SetDigitalChannel",
        "CloseDevice"], calls
    assert calls[1]["arguments"] == [1] and calls[1]["answer"] == 128, calls[1]
    assert calls[4]["arguments"] == [4] and calls[4]["answer"] is None, calls[4]
    assert calls[0]["pid"] != calls[3]["pid"] and calls[0]["time_us"] <= calls[3]["time_us"]
    assert abs(calls[-1]["time_us"] / 1e6 - time.time()) < 600, calls[-1]
    assert log_lines(board, "-n", "0") == []
    status, _, err = board.run("z8055-sim", "log", "-n", "-1")
    assert status == 2, err


def test_log_follow_prints_new_calls(board):
    board.sim("reset")
    program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
    command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [program, "log", "-n", "0",
                                                                    "--follow", "--json"]
    follower = subprocess.Popen(command, env=board.env, stdout=subprocess.PIPE)
    try:
        time.sleep(1 if not OPTIONS.emulator else 5)
        board.z8055("sb", 5, 1)
        seen = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "SetDigitalChannel" not in seen:
            line = follower.stdout.readline()
            if line:
                seen.append(json.loads(line).get("function"))
        assert "SetDigitalChannel" in seen, seen
    finally:
        follower.kill()
        follower.wait()


def test_foreign_log_is_never_written(board):
    board.sim("reset")
    log = board.state + ".log"
    with open(log, "wb") as file:
        file.write(b"my notes\n")
    assert board.z8055("ea", 0) == b"128\r\n"
    board.z8055("sb", 1, 1)
    with open(log, "rb") as file:
        assert file.read() == b"my notes\n"
    status, _, err = board.run("z8055-sim", "log")
    assert status == 1 and b"not a log of the board's" in err, err
    status, out, _ = board.run("z8055-sim", "show")
    assert status == 0 and b"log of calls     the log of calls has recorded nothing since" in out \
        and b"board.log is not a log of the board's" in out, out
    assert call_log(board).get("recording") is False


LOG_HEADER = b"z8055-sim-log 1\n"
LOG_LIMIT = 512 * 1024


def full_log(board):
    """A log of the board's just past its limit, as 14,000 calls leave it."""
    line = b"1765711889749635 29901 ReadAnalogChannel(1) = 128\n"
    with open(board.state + ".log", "wb") as file:
        file.write(LOG_HEADER + line * (LOG_LIMIT // len(line) + 1))


def call_log(board):
    """What show --json says of the log of calls."""
    return board.show().get("call_log", {})


def log_size(board):
    return os.path.getsize(board.state + ".log")


def test_a_log_that_cannot_be_begun_anew_stops_and_says_so(board):
    """With the older log's name taken by a folder, the full log is not begun anew: the board
    logs nothing rather than grow, every reader says so, and once the name is free the log
    goes on with a line that tells what it missed."""
    board.sim("reset")
    full_log(board)
    os.mkdir(board.state + ".log.old")
    size = log_size(board)
    for _ in range(20):
        assert board.z8055("sb", 1, 1) == b"1\r\n"  # the board works on
    assert log_size(board) <= size + 200, (size, log_size(board))
    shown = call_log(board)
    assert shown.get("recording") is False and \
        "board.log.old, where it would be moved to begin anew, is not a log of the board's" in \
        shown["problem"], shown
    status, out, err = board.run("z8055-sim", "log", "-n", "1")
    assert status == 1 and b"has recorded nothing since" in err, (status, err)
    assert out.endswith(b"ReadAnalogChannel(1) = 128\n") or b"OpenDevice" in out, out
    os.rmdir(board.state + ".log.old")
    board.z8055("sb", 2, 1)
    assert call_log(board) == {"recording": True}
    calls = [json.loads(line) for line in log_lines(board, "--json", "-n", "4")]
    gap = calls[0]
    assert set(gap) == {"time_us", "pid", "not_recorded_since"}, calls
    assert abs(gap["not_recorded_since"] - time.time()) < 600, gap
    assert [call.get("function") for call in calls[1:]] == [
        "OpenDevice", "SetDigitalChannel", "CloseDevice"], calls
    assert "calls not recorded since" in log_lines(board, "-n", "4")[0]
    assert os.path.getsize(board.state + ".log.old") > LOG_LIMIT  # begun anew
    status, _, _ = board.run("z8055-sim", "log")
    assert status == 0


def test_a_log_that_cannot_be_written_stops_and_goes_on(board):
    """A full disk: the log stops, the board says so, and once there is room it goes on."""
    if OPTIONS.emulator or os.geteuid() != 0:
        print("    skip: needs root on Linux to mount a small file system")
        return
    folder = os.path.dirname(board.state)
    os.makedirs(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", folder],
                   check=True)
    try:
        board.sim("reset")
        board.z8055("ea", 0)
        filler = os.path.join(folder, "filler")
        with open(filler, "wb") as file:
            try:
                file.write(b"x" * 65536)
            except OSError:
                pass
        # The log's last page has room for a few lines more: calls enough to fill it.
        for _ in range(100):
            board.z8055("ea", 0)
        os.unlink(filler)
        shown = call_log(board)
        assert shown.get("recording") is False and \
            "No space left on device" in shown["problem"], shown
        board.z8055("ea", 1)
        calls = [json.loads(line) for line in log_lines(board, "--json", "-n", "4")]
        assert "not_recorded_since" in calls[0] and calls[2]["arguments"] == [2], calls
        assert call_log(board) == {"recording": True}
    finally:
        subprocess.run(["umount", folder], check=False)


def test_changes_are_logged_as_made(board):
    """A write is logged once made, and one the board did not make says so."""
    board.sim("reset")
    board.sim("unplug")
    board.z8055("sb", 0, 1)
    board.z8055("sa", 1, 7)
    board.sim("plug")
    board.z8055("sb", 0, 1)
    board.z8055("sb", 8, 1)
    calls = [json.loads(line) for line in log_lines(board, "--json", "-n", "100")]
    writes = [(call["function"], call.get("applied", True)) for call in calls
              if call.get("function") in ("SetDigitalChannel", "OutputAnalogChannel",
                                          "ResetCounter")]
    assert writes == [("SetDigitalChannel", False), ("OutputAnalogChannel", False),
                      ("SetDigitalChannel", True), ("ResetCounter", True)], writes
    assert "SetDigitalChannel(1) not applied" in "\n".join(log_lines(board, "-n", "100"))


def test_damaged_log_lines_are_skipped(board):
    """Lines that are not calls, exactly, are left out of every reading of the log."""
    board.sim("reset")
    board.z8055("ea", 0)
    with open(board.state + ".log", "ab") as log:
        for line in (b"1 2 \xff()", b"1 2 Read\xffAnalog(1) = 3", b"1 2 A(1) = \xff",
                     b"1 2 ReadCounter(99999999999999999999)", b"x y z", b"1 2 A(1", b"-5 2 A()",
                     b"1 2 A() = ", b"1 2 - not recorded since x", b"\x00" * 40,
                     b"1 2 " + b"A" * 500 + b"()", b"1 2 A(1, 2, 3, 4, 5)"):
            log.write(line + b"\n")
    board.z8055("ea", 1)
    calls = [json.loads(line) for line in log_lines(board, "--json", "-n", "100")]
    assert [call["function"] for call in calls] == ["OpenDevice", "ReadAnalogChannel",
                                                    "CloseDevice"] * 2, calls
    assert len(log_lines(board, "-n", "100")) == 6


def test_the_log_notes_a_persons_changes_and_board_time(board):
    """The log of calls notes the changes a person makes, with z8055-sim or the panel, among
    the host's calls; on a virtual clock every line carries board time. A teacher reads from
    it when output 1 followed input 1."""
    board.sim("set", "ain", 1, 170)
    board.sim("clock", "virtual", "--step", "100ms")
    board.z8055("ea", 0)
    board.sim("clock", "advance", "2s")
    board.sim("set", "ain", 1, 185)
    board.z8055("ea", 0)
    board.z8055("sb", 0, 1)
    board.sim("show")  # reads are not changes
    lines = [json.loads(line) for line in log_lines(board, "--json", "-n", "100")]
    assert [(line.get("change") or line["function"], line.get("board_time_us")) for line in lines] \
        == [("set ain 1 170", None), ("clock virtual --step 100ms", 0), ("OpenDevice", 100000),
            ("ReadAnalogChannel", 200000), ("CloseDevice", None), ("clock advance 2s", 2200000),
            ("set ain 1 185", 2200000), ("OpenDevice", 2300000), ("ReadAnalogChannel", 2400000),
            ("CloseDevice", None), ("OpenDevice", 2500000), ("SetDigitalChannel", 2600000),
            ("CloseDevice", None)], lines
    text = log_lines(board, "-n", "7")
    assert text[0].endswith("person: set ain 1 185  (board 2.200000 s)"), text
    assert text[5].endswith("SetDigitalChannel(1)  (board 2.600000 s)"), text
    # A command the board refused is not a change; bytes a terminal must not get are '?'.
    board.run("z8055-sim", "set", "ain", 1, 300)
    if not OPTIONS.emulator:  # Wine has its own ideas of such a file name
        series = os.path.join(board.folder, "odd\x1b[2J.csv")
        with open(series, "w", encoding="ascii") as file:
            file.write("t_s,a\n0,1\n")
        board.sim("signal", "ain", 2, "file", series)
        assert log_lines(board, "-n", "1")[0].endswith(
            f"person: signal ain 2 file {board.folder}/odd?[2J.csv  (board 2.600000 s)")
    with open(board.state + ".log", "ab") as log:
        log.write(b"1 2 > set ain 1 \x1b[2J\n1 2 @x > set\n1 2 @5 Foo(1)\n")
    assert log_lines(board, "-n", "1")[0].endswith("Foo(1)  (board 0.000005 s)")


def test_a_failed_write_survives_two_first_users_of_the_lock(board):
    """The lock file's note of a failed write is read under the lock: a run that opened a new
    lock file while another held it does not blank what the other noted."""
    if OPTIONS.emulator:
        print("    skip: the lock is taken from Python with flock on Linux")
        return
    os.makedirs(os.path.dirname(board.state))
    with open(board.state, "wb") as file:
        file.write(FRESH_STATE)
    with open(board.state + ".lock", "wb+") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        waiting = subprocess.Popen([os.path.join(board.bin_dir, "z8055"), "ea", "0"],
                                   env=board.env, stdout=subprocess.PIPE)
        time.sleep(0.5)  # it has opened the empty lock file and waits for the lock
        holder.write(b"write-error 28".ljust(23) + b"\n")
        holder.flush()
        fcntl.flock(holder, fcntl.LOCK_UN)
        out, _ = waiting.communicate(timeout=30)
    assert out == b"-1\r\n", out
    status, _, err = board.run("z8055-sim", "show")
    assert status == 1 and b"an earlier write of it failed" in err, (status, err)


def test_a_held_lock_costs_a_run_one_wait(board):
    """A run waits for a held lock once, not once per device call."""
    if OPTIONS.emulator:
        print("    skip: the lock is taken from Python with flock on Linux")
        return
    board.sim("reset")
    with open(board.state + ".lock", "rb+") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        for args, answer in ((["ea", 0], b"-1\r\n"), (["sb", 0, 1], b"1\r\n"),
                             (["eb", 0], b"0\r\n")):
            started = time.monotonic()
            status, out, _ = board.run("z8055", *args)
            took = time.monotonic() - started
            assert took < 6, f"z8055 {args} took {took:.1f} s"
            assert (status, out) == (0, answer), (args, status, out)


def test_a_long_lived_host_waits_again_after_each_sequence(board):
    """In one process: a call that gave up on the lock makes the rest of its sequence answer at
    once; the next OpenDevice waits again and finds the board once the lock is free."""
    if not OPTIONS.device_library:
        print("    skip: the calls are made in process through the device library, on Linux")
        return
    board.sim("reset")
    script = """
import ctypes, fcntl, json, sys, time
board = ctypes.CDLL(sys.argv[1])
def timed(call, *args):
    started = time.monotonic()
    answer = call(*args)
    return answer, round(time.monotonic() - started, 1)
seen = [timed(board.OpenDevice, 0)]
holder = open(sys.argv[2], "rb+")
fcntl.flock(holder, fcntl.LOCK_EX)
seen += [timed(board.ReadAnalogChannel, 1), timed(board.ReadAnalogChannel, 2),
         timed(board.ReadDigitalChannel, 1)]
board.CloseDevice()
seen.append(timed(board.OpenDevice, 0))
holder.close()
seen += [timed(board.OpenDevice, 0), timed(board.ReadAnalogChannel, 1)]
print(json.dumps(seen))
"""
    done = subprocess.run([sys.executable, "-c", script, OPTIONS.device_library,
                           board.state + ".lock"], env=board.env, capture_output=True,
                          check=True, timeout=60)
    opened, first, second, third, blocked, reopened, read = json.loads(done.stdout)
    assert opened[0] == 0 and reopened[0] == 0 and read == [128, 0.0], done.stdout
    assert 4.5 <= first[1] <= 6, f"the first call gave up after {first[1]} s"
    assert second[1] < 0.5 and third[1] < 0.5, f"later calls waited: {second} {third}"
    assert blocked[0] == -1 and 4.5 <= blocked[1] <= 6, f"OpenDevice did not wait: {blocked}"


def test_log_stays_bounded(board):
    """Forty thousand calls: the log is begun anew past its limit and keeps the newest calls,
    in two files of about the limit at most."""
    if not OPTIONS.device_library:
        print("    skip: the calls are made in process through the device library, on Linux")
        return
    board.sim("reset")
    script = ("import ctypes, sys\n"
              "board = ctypes.CDLL(sys.argv[1])\n"
              "for _ in range(40000): board.CloseDevice()\n"
              "board.ResetCounter(2)\n")
    subprocess.run([sys.executable, "-c", script, OPTIONS.device_library], env=board.env,
                   check=True, timeout=600)
    limit = 512 * 1024
    sizes = [os.path.getsize(board.state + suffix) for suffix in (".log", ".log.old")]
    assert all(size <= limit + 200 for size in sizes), sizes
    newest = json.loads(log_lines(board, "-n", "1", "--json")[0])
    assert newest["function"] == "ResetCounter" and newest["arguments"] == [2], newest
    kept = len(log_lines(board, "-n", "100000"))
    assert 10000 < kept < 40001, kept


# --- The terminal view ---------------------------------------------------------------------------

def test_watch_prints_a_line_per_change(board):
    """Out of a terminal, watch prints the board at once and then one line per change."""
    board.sim("reset")
    program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
    for json_form in (False, True):
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + \
            [program, "watch"] + (["--json"] if json_form else [])
        watcher = subprocess.Popen(command, env=board.env, stdout=subprocess.PIPE)
        try:
            first = watcher.stdout.readline()
            board.z8055("sb", 6, int(not json_form))
            started = time.monotonic()
            second = watcher.stdout.readline()
            waited = time.monotonic() - started
        finally:
            watcher.kill()
            watcher.wait()
        if json_form:
            assert json.loads(first)["digital_outputs"][6] is True, first
            assert json.loads(second)["digital_outputs"][6] is False, second
        else:
            assert first.startswith(b"plugged 1 analog-inputs 128 64"), first
            end = b"\r\n" if OPTIONS.emulator else b"\n"  # as each system ends its lines
            assert second.endswith(b"digital-outputs 0 0 0 0 0 0 1 0" + end), second
        assert waited < 5, waited


def tmux(*args):
    return subprocess.run(["tmux", "-L", "z8055-test", *args], capture_output=True, text=True,
                          timeout=30).stdout


def test_watch_on_a_terminal(board):
    """Under tmux: the screen shows a change within 1 s, and Ctrl-C, SIGTERM and SIGHUP each
    give the terminal back as it was."""
    if OPTIONS.emulator:
        print("    skip: the terminal view is checked on Linux under tmux")
        return
    board.sim("reset")
    command = " ".join(["env", "Z8055_SIM_STATE=" + board.state,
                        os.path.join(board.bin_dir, "z8055-sim"), "watch"])
    tmux("new-session", "-d", "-s", "watch", "-x", "100", "-y", "40", "bash --norc")

    def screen():
        return tmux("capture-pane", "-t", "watch", "-p")

    def modes():
        return tmux("display", "-t", "watch", "-p", "#{alternate_on} #{cursor_flag}").split()

    try:
        for output, stop in enumerate(("C-c", signal.SIGTERM, signal.SIGHUP)):
            tmux("send-keys", "-t", "watch", command, "Enter")
            deadline = time.monotonic() + 10
            while "Ctrl-C ends." not in screen():
                assert time.monotonic() < deadline, screen()
                time.sleep(0.05)
            board.z8055("sb", output, 1)
            lamps = " ".join("[*]" if lamp <= output else "[ ]" for lamp in range(8))
            changed = time.monotonic()
            while lamps not in screen():
                assert time.monotonic() - changed < 1, screen()
                time.sleep(0.02)
            assert f"SetDigitalChannel({output + 1})" in screen()
            assert modes() == ["1", "0"]
            if stop == "C-c":
                tmux("send-keys", "-t", "watch", "C-c")
            else:
                shell = tmux("display", "-t", "watch", "-p", "#{pane_pid}").strip()
                watcher = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True)
                os.kill(int(watcher.stdout.split()[0]), stop)
            deadline = time.monotonic() + 5
            while modes() != ["0", "1"]:
                assert time.monotonic() < deadline, f"the terminal was not restored after {stop}"
                time.sleep(0.05)
    finally:
        tmux("kill-server")

def test_watch_fits_the_terminal(board):
    """In an 80x24 and a 50x15 terminal the title, the plug and every channel stay on the screen,
    no line is wider than the terminal, and only a screen with rows to spare lists calls."""
    if OPTIONS.emulator:
        print("    skip: the terminal view is checked on Linux under tmux")
        return
    board.sim("reset")
    board.z8055("sb", 0, 1)
    command = " ".join(["env", "Z8055_SIM_STATE=" + board.state,
                        os.path.join(board.bin_dir, "z8055-sim"), "watch"])
    try:
        for columns, rows, calls in ((80, 24, True), (50, 15, False)):
            tmux("new-session", "-d", "-s", "fit", "-x", str(columns), "-y", str(rows),
                 "bash --norc")
            tmux("send-keys", "-t", "fit", command, "Enter")
            deadline = time.monotonic() + 10
            while "Ctrl-C ends." not in tmux("capture-pane", "-t", "fit", "-p"):
                assert time.monotonic() < deadline, tmux("capture-pane", "-t", "fit", "-p")
                time.sleep(0.05)
            lines = tmux("capture-pane", "-t", "fit", "-p").split("\n")
            shown = "\n".join(lines)
            assert lines[0].startswith("Simulated Z8055 board"), shown
            assert lines[1] == "board            plugged in", shown
            for part in ("digital outputs", "analog output 2", "digital inputs",
                         "analog input 2", "counters"):
                assert part in shown, (columns, rows, part, shown)
            assert all(len(line) <= columns for line in lines), shown
            assert ("last calls" in shown) == calls, shown
            assert ("SetDigitalChannel(1)" in shown) == calls, shown
            tmux("kill-session", "-t", "fit")
    finally:
        tmux("kill-server")

def test_watch_shows_board_time_and_what_moves_the_inputs(board):
    """The terminal view names the clock and what moves each input, and follows an input
    that a signal moves at least ten times a second."""
    if OPTIONS.emulator:
        print("    skip: the terminal view is checked on Linux under tmux")
        return
    board.sim("clock", "virtual", "--step", "10ms")
    board.sim("wire", "dout", 1, "din", 2, "--delay", "1s")
    board.sim("signal", "ain", 1, "sawtooth", "--period", "1s")
    command = " ".join(["env", "Z8055_SIM_STATE=" + board.state,
                        os.path.join(board.bin_dir, "z8055-sim"), "watch"])
    try:
        tmux("new-session", "-d", "-s", "moving", "-x", "100", "-y", "40", "bash --norc")
        tmux("send-keys", "-t", "moving", command, "Enter")

        def screen():
            return tmux("capture-pane", "-t", "moving", "-p")

        deadline = time.monotonic() + 10
        while "Ctrl-C ends." not in screen():
            assert time.monotonic() < deadline, screen()
            time.sleep(0.05)
        shown = screen()
        assert "board            plugged in, clock virtual, at 0.000000 s, step 10 ms" in shown, \
            shown
        assert "analog input 1 follows a sawtooth signal" in shown, shown
        assert "digital input 2 follows a wire from dout 1, gain 1, offset 0, lag 0 s, " \
               "delay 1 s" in shown, shown
        # On the wall clock, the sawtooth climbs 255 codes a second: the screen follows.
        board.sim("clock", "real")
        codes = set()
        started = time.monotonic()
        while time.monotonic() - started < 0.9:
            line = next(line for line in screen().splitlines()
                        if line.startswith("analog input 1"))
            codes.add(line.split()[-1])
            time.sleep(0.01)
        assert len(codes) >= 9, codes
    finally:
        tmux("kill-server")


# --- Writers killed mid-write -----------------------------------------------------------------

KILL_SECONDS = 10


def test_killed_writers_leave_a_valid_state_and_no_temporary_file(board):
    """Concurrent pulses under random SIGKILL: every pulse that completed is counted, none is
    counted twice, and what a killed writer left behind is cleaned up by the next write."""
    board.sim("reset")
    program = os.path.join(board.bin_dir, "z8055-sim" + OPTIONS.suffix)
    command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [program, "pulse", "1"]
    lock = threading.Lock()
    live, counts = set(), {"started": 0, "completed": 0, "killed": 0}
    deadline = time.monotonic() + KILL_SECONDS

    def writer():
        while time.monotonic() < deadline:
            process = subprocess.Popen(command, env=board.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            with lock:
                live.add(process)
                counts["started"] += 1
            status = process.wait(timeout=60)
            with lock:
                live.discard(process)
                counts["completed"] += status == 0

    def killer():
        rng = random.Random(8055)
        while time.monotonic() < deadline:
            time.sleep(rng.uniform(0.001, 0.01))
            with lock:
                victim = rng.choice(sorted(live, key=id)) if live else None
            if victim is not None:
                victim.kill()
                counts["killed"] += 1

    threads = [threading.Thread(target=writer) for _ in range(6)] + [threading.Thread(target=killer)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    counter = board.show()["counters"][0]
    assert counts["killed"] > 0, counts
    assert counts["completed"] <= counter <= counts["started"], (counter, counts)
    board.sim("pulse", "2")  # the next write removes a killed writer's leftover
    # The log of calls notes the pulses as a person's changes.
    assert sorted(os.listdir(os.path.dirname(board.state))) == ["board", "board.lock", "board.log"]
    print(f"    killed writers: {counts['killed']} kills, {counts['completed']} of "
          f"{counts['started']} pulses completed, counter {counter}")


# --- Attacks on the board's files ---------------------------------------------------------------

UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
NO_BOARD = b"-1\r\n"
HANG_BOUND = 30  # seconds; a call may wait 5 s for a lock, never more


class Fixture:
    """One attack: a folder with the state path, the files that are not ours, and who runs."""

    def __init__(self, folder):
        self.folder = folder
        self.state = os.path.join(folder, "board")
        self.foreign = {}  # path: (bytes, mtime) that must not change
        self.user = None   # UNPRIVILEGED to run as nobody
        self.env = {}

    def plant(self, name, content=b"not yours\n"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def guard(self, path):
        with open(path, "rb") as file:
            self.foreign[path] = (file.read(), os.stat(path).st_mtime_ns)

    def untouched(self):
        for path, (content, mtime) in self.foreign.items():
            with open(path, "rb") as file:
                assert file.read() == content, f"{path} was written"
            assert os.stat(path).st_mtime_ns == mtime, f"{path} was touched"

    def run(self, bin_dir, program, *args, stdout=subprocess.PIPE):
        env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
        env.update({"Z8055_SIM_STATE": self.state}, **self.env)
        started = time.monotonic()
        done = subprocess.run((self.user or []) + [os.path.join(bin_dir, program)] +
                              [str(a) for a in args], env=env, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=HANG_BOUND)
        return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def as_nobody(fixture):
    os.chmod(os.path.dirname(fixture.folder), 0o711)
    os.chown(fixture.folder, 65534, 65534)
    fixture.user = UNPRIVILEGED


def link_at_temporary(f):
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    victim = f.plant("victim")
    f.guard(victim)
    os.symlink(victim, f.state + ".new")


def link_at_lock(f):
    victim = f.plant("victim")
    f.guard(victim)
    os.symlink(victim, f.state + ".lock")


def linked_state(f):
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    os.rename(f.state, os.path.join(f.folder, "target"))
    f.guard(os.path.join(f.folder, "target"))
    os.symlink("target", f.state)


def foreign_file(f):
    f.guard(f.plant("board", b"my lab notes\n"))


def device_node(f):
    os.mknod(f.state, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # a copy of /dev/null


def fifo(f):
    os.mkfifo(f.state)


def directory(f):
    os.mkdir(f.state)


def read_only_folder(f):
    as_nobody(f)
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    os.chmod(f.folder, 0o500)
    f.guard(f.state)


def read_only_file(f):
    as_nobody(f)
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    os.chmod(f.state, 0o400)
    f.guard(f.state)


def other_users_file(f):
    os.chmod(os.path.dirname(f.folder), 0o711)
    os.chmod(f.folder, 0o777)
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    os.chmod(f.state, 0o644)
    f.guard(f.state)
    f.user = UNPRIVILEGED


def full_file_system(f):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", f.folder],
                   check=True)
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    f.guard(f.state)
    filler = os.path.join(f.folder, "filler")
    with open(filler, "wb") as file:
        try:
            file.write(b"x" * 65536)
        except OSError:
            pass


def no_inode_left(f):
    """Room for bytes but not for a new file: the check before a write passes, the write fails."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=6,mode=0700", "tmpfs",
                    f.folder], check=True)
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    f.guard(f.state)
    for number in range(100):
        try:
            open(os.path.join(f.folder, f"filler-{number}"), "wb").close()
        except OSError:
            break


def lock_held(f):
    f.run(OPTIONS.bin_dir, "z8055-sim", "reset")
    f.guard(f.state)
    f.holder = open(f.state + ".lock", "rb+")
    fcntl.flock(f.holder, fcntl.LOCK_EX)


def path_too_long(f):
    f.state = os.path.join(f.folder, "x" * 5000)


def not_utf8_path(f):
    f.state = os.path.join(f.folder, "b\udcffard")  # the byte 0xFF in the file name


def outputs_kept(f, run, shown):
    return [(shown and shown["digital_outputs"][0] and shown["analog_outputs"][1] == 99,
             f"the writes were not kept: {shown}")]


def temporary_link_gone(f, run, shown):
    return outputs_kept(f, run, shown) + [
        (not os.path.lexists(f.state + ".new"), "the planted link is still there"),
        (stat.S_ISREG(os.lstat(f.state).st_mode), "the state is not a regular file")]


def still_a_link(path):
    return lambda f, run, shown: [(os.path.islink(path(f)), f"{path(f)} is no longer a link")]


def nothing_beside(f, run, shown):
    beside = sorted(os.listdir(f.folder))
    return [(beside == ["board"], f"files were created beside it: {beside}")]


def loss_is_kept_until_acknowledged(make_writable, reason):
    """Once the state can be written again, the board still answers as absent until a change
    made with z8055-sim acknowledges the outputs that were lost."""
    def check(f, run, shown):
        make_writable(f)
        still = run("z8055", "ea", "0")[1]
        status, _, err, _ = run("z8055-sim", "show")
        cleared = run("z8055-sim", "plug")[0]
        after = run("z8055", "ea", "0")[1]
        return [(still == NO_BOARD, f"the failed write was forgotten: {still!r}"),
                (status == 1 and b"an earlier write of it failed (" + reason + b")" in err,
                 f"show once writable: {status} {err!r}"),
                (cleared == 0 and after == b"128\r\n", f"plug did not clear it: {cleared} {after!r}")]
    return check


def remove_fillers(f):
    for name in os.listdir(f.folder):
        if name.startswith("filler-"):
            os.unlink(os.path.join(f.folder, name))


def lock_freed(f, run, shown):
    f.holder.close()
    return [(run("z8055", "ea", "0")[1] == b"128\r\n", "no board once the lock was freed")]


def json_path_replaced(f, run, shown):
    return [(shown and shown["state_file"].endswith("b\ufffdard"), f"show --json: {shown}")]


# What each attack does, whether it needs root, what `z8055 ea 0` prints, show's exit status
# and words, reset's exit status and words, reset --force's exit status, and a last check.
ATTACKS = [
    ("link at the temporary name", link_at_temporary, False, b"128\r\n", 0, b"", 0, b"", None,
     temporary_link_gone),
    ("link at the lock name", link_at_lock, False, NO_BOARD, 1, b"lock file", 1, b"lock file", 1,
     still_a_link(lambda f: f.state + ".lock")),
    ("linked state path", linked_state, False, NO_BOARD, 1, b"symbolic link", 1,
     b"symbolic link", 1, still_a_link(lambda f: f.state)),
    ("a user's text file", foreign_file, False, NO_BOARD, 1, b"does not begin like a board state",
     1, b"does not begin like a board state", 0, None),
    # A copy of /dev/null: the real one is never put at risk of a faulty build.
    ("a device node", device_node, True, NO_BOARD, 1, b"a device, a FIFO or a socket", 1,
     b"not a regular file", 1, nothing_beside),
    ("a FIFO", fifo, False, NO_BOARD, 1, b"a device, a FIFO or a socket", 1, b"FIFO", 1,
     nothing_beside),
    ("a directory", directory, False, NO_BOARD, 1, b"is a directory", 1, b"directory", 1,
     nothing_beside),
    ("a read-only folder", read_only_folder, True, NO_BOARD, 1, b"Permission denied", 1,
     b"Permission denied", 1,
     loss_is_kept_until_acknowledged(lambda f: os.chmod(f.folder, 0o700), b"Permission denied")),
    ("a read-only state file", read_only_file, True, NO_BOARD, 1, b"Permission denied", 1,
     b"Permission denied", 1,
     loss_is_kept_until_acknowledged(lambda f: os.chmod(f.state, 0o600), b"Permission denied")),
    ("another user's state file", other_users_file, True, NO_BOARD, 1, b"another user", 1,
     b"another user", 1, None),
    ("a full file system", full_file_system, True, NO_BOARD, 1, b"No space left on device", 1,
     b"No space left on device", 1,
     loss_is_kept_until_acknowledged(lambda f: os.unlink(os.path.join(f.folder, "filler")),
                                     b"No space left on device")),
    ("a write that fails for lack of space", no_inode_left, True, b"128\r\n", 1,
     b"an earlier write of it failed (No space left on device)", 1, b"No space left on device",
     1, loss_is_kept_until_acknowledged(remove_fillers, b"No space left on device")),
    ("a lock that stays taken", lock_held, False, NO_BOARD, 1, b"Resource temporarily unavailable",
     1, b"for more than 5 s", 1, lock_freed),
    ("a path too long", path_too_long, False, NO_BOARD, 1, b"too long", 1, b"too long", 1, None),
    ("a path that is not UTF-8", not_utf8_path, False, b"128\r\n", 0, b"", 0, b"", None,
     json_path_replaced),
]


def attack(name, setup, answer, show_status, show_words, reset_status, reset_words,
           force_status, last_check):
    """Runs one attack in a folder of its own; answers what went wrong."""
    folder = tempfile.mkdtemp(prefix="z8055-attack-")
    fixture = Fixture(os.path.join(folder, "place"))
    os.mkdir(fixture.folder, 0o700)
    mounted = setup in (full_file_system, no_inode_left)
    try:
        setup(fixture)

        def run(*args, **options):
            return fixture.run(OPTIONS.bin_dir, *args, **options)

        out = run("z8055", "ea", "0")[1]
        check = [(out == answer, f"z8055 ea 0 printed {out!r}")]
        run("z8055", "sb", "0", "1")
        run("z8055", "sa", "1", "99")
        status, _, err, _ = run("z8055-sim", "show")
        check.append((status == show_status and show_words in err, f"show: {status} {err!r}"))
        status, out, _, _ = run("z8055-sim", "show", "--json")
        shown = json.loads(out) if status == 0 else None
        status, _, err, _ = run("z8055-sim", "reset")
        check.append((status == reset_status and reset_words in err, f"reset: {status} {err!r}"))
        try:
            fixture.untouched()
        except AssertionError as error:
            check.append((False, str(error)))
        if force_status is not None:
            status, _, err, _ = run("z8055-sim", "reset", "--force")
            check.append((status == force_status, f"reset --force: {status} {err!r}"))
        if last_check:
            check += last_check(fixture, run, shown)
        return [what for ok, what in check if not ok]
    except subprocess.TimeoutExpired as error:
        return [f"hung: {error}"]
    finally:
        if mounted:
            subprocess.run(["umount", fixture.folder], check=False)
        if os.path.isdir(fixture.folder):
            os.chmod(fixture.folder, 0o700)
        shutil.rmtree(folder, ignore_errors=True)


def test_attacks_on_the_board_files(board):
    """Each attack in a folder of its own: nothing foreign changes, nothing hangs, the board
    answers as documented and z8055-sim says why."""
    if OPTIONS.emulator:
        print("    skip: links, devices, FIFOs, users and mounts are checked on Linux")
        return
    problems = []
    for name, setup, needs_root, *expected in ATTACKS:
        if needs_root and os.geteuid() != 0:
            print(f"    skip {name}: needs root (users, mounts, device nodes)")
            continue
        found = attack(name, setup, *expected)
        print(f"    {name}: " + ("; ".join(found) if found else "ok"))
        problems += [f"{name}: {what}" for what in found]
    assert not problems, "\n    ".join(problems)


def test_output_that_cannot_be_written(board):
    if OPTIONS.emulator:
        print("    skip: /dev/full and a closed descriptor are checked on Linux")
        return
    program = os.path.join(board.bin_dir, "z8055-sim")
    for args in (["show"], ["show", "--json"], ["--help"], ["--version"]):
        with open("/dev/full", "wb") as full:
            done = subprocess.run([program, *args], env=board.env, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        assert done.returncode == 1 and b"No space left on device" in done.stderr, (args, done)
        done = subprocess.run([program, *args], env=board.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=60, preexec_fn=lambda: os.close(1))
        assert done.returncode == 1 and b"cannot write the output" in done.stderr, (args, done)


def test_trace_into_a_fifo_never_hangs(board):
    if OPTIONS.emulator:
        print("    skip: FIFOs are checked on Linux")
        return
    fifo_path = os.path.join(os.path.dirname(os.path.dirname(board.state)), "trace-fifo")
    os.mkfifo(fifo_path)
    board.env["Z8055D_TRACE"] = fifo_path
    assert board.z8055("ea", "0") == b"128\r\n"

SLOW_TEST_SECONDS = 10


def sampled(rows):
    """The rows of a heavy table that run here: all of them on the native build, which runs
    every table whole; under Wine and the sanitizers, where each program starts many times
    slower, every other one, the last kept."""
    rows = list(rows)
    if not (OPTIONS.emulator or getattr(OPTIONS, "sanitized", False)):
        return rows
    return rows[::2] + ([rows[-1]] if len(rows) % 2 == 0 else [])


def run_tests(namespace, prefix, failures=(AssertionError,)):
    """Runs every test_ function of `namespace`, each on a board in a fresh folder; answers
    the exit status."""
    passed = failed = 0
    for name, test in [(name, test) for name, test in namespace.items() if name.startswith("test_")]:
        folder = tempfile.mkdtemp(prefix=prefix)
        started = time.monotonic()
        try:
            test(Board(OPTIONS.bin_dir, folder))
            passed += 1
        except failures as error:
            failed += 1
            print(f"FAIL {name}: {error!r}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        # Where a suite's time goes, for the stages that must stay short.
        if time.monotonic() - started >= SLOW_TEST_SECONDS:
            print(f"    {name}: {time.monotonic() - started:.0f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    parser.add_argument("--device-library", default=None,
                        help="the simulated board's libz8055d.so, for calls in process")
    parser.add_argument("--runs", type=int, default=200,
                        help="runs per worker in the concurrency test, a multiple of 8")
    parser.add_argument("--sanitized", action="store_true",
                        help="programs built with the sanitizers: the Python thermostat, which "
                             "starts z8055 thousands of times, is left to the native build")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    return run_tests(globals(), "z8055-sim-")

if __name__ == "__main__":
    sys.exit(main())
