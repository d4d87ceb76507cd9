#!/usr/bin/python3
"""The Python package z8055 against the simulated board, as a student uses it: readings and
writes that the board's state shows, labels as text, every refused channel and value refused
before anything reaches the board, each method making the device calls its z8055 command
makes and seeing the same board times, the errors of a board that is not there, the example
logger, and the package installed with pip from the repository with no package index."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTIONS = None


def environment(folder):
    env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
    env.update({"Z8055_SIM_STATE": os.path.join(folder, "board"),
                "Z8055_LIBRARY": OPTIONS.library,
                "PYTHONPATH": os.path.join(OPTIONS.source, "python")})
    return env


def python(folder, script, *arguments, interpreter="/usr/bin/python3", env=None):
    done = subprocess.run([interpreter, "-c", script, *arguments], env=env or environment(folder),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def sim(folder, *arguments):
    return subprocess.run([os.path.join(OPTIONS.bin_dir, "z8055-sim"), *arguments],
                          env=environment(folder), capture_output=True, text=True, timeout=60,
                          check=True).stdout


def z8055(folder, words):
    # The C locale's decimal mark is the one the words are written with.
    subprocess.run([os.path.join(OPTIONS.bin_dir, "z8055"), *words.split()],
                   env=dict(environment(folder), LC_ALL="C"), capture_output=True, timeout=60,
                   check=True)


def device_calls(folder):
    """The device calls the board logged, oldest first: (function, arguments, answer, board
    time in microseconds or None on the wall clock); a person's changes left out."""
    entries = [json.loads(line) for line in sim(folder, "log", "--json", "-n", "1000").splitlines()]
    return [(entry["function"], entry["arguments"], entry["answer"], entry.get("board_time_us"))
            for entry in entries if "function" in entry]


def test_readings_writes_and_labels(folder):
    sim(folder, "set", "ain", "2", "77")
    sim(folder, "set", "din", "3", "on")
    sim(folder, "pulse", "2", "5")
    out = python(folder, """
from z8055 import Board
board = Board()
print(board.analog_input(1), board.analog_input(2), board.digital_input(3),
      board.digital_input(1), board.counter(2))
board.set_digital_output(8, True)
board.set_analog_output(1, 200)
board.set_analog_output_volts(2, 2.5)
print(board.analog_output_written(1), board.analog_output_written(2),
      board.digital_output_written(8), board.digital_output_written(1))
board.reset_counter(2)
print(board.counter(2))
for label in (board.analog_input_label(1), board.counter_label(2), board.analog_output_label(2),
              board.analog_output_volts_label(1), board.digital_input_label(5),
              board.digital_output_label(8), board.title, board.detail):
    assert isinstance(label, str)
    print(label)
""")
    assert out.splitlines() == [
        "128 77 True False 5", "200 128 True False", "0", "EA 1 (0..255)", "compteur EB2",
        "SA 2 (0.255)", "SA 1 (0..5 V)", "Entrée binaire 5", "sortie binaire 8",
        "Davoveve Z8055 ", "Davoveve Z8055 (USB) par Varnelle, le 30 août 2008"], out
    shown = sim(folder, "show", "--json")
    assert '"analog_outputs":[200,128]' in shown and \
        '"digital_outputs":[false,false,false,false,false,false,false,true]' in shown, shown


# Calls refused before anything reaches the board: (call, words of the ValueError).
REFUSED = [
    ("analog_input(0)", "analog inputs 1 to 2"), ("analog_input(3)", "analog inputs 1 to 2"),
    ("analog_input(1.0)", "no analog input"), ("analog_input(True)", "no analog input"),
    ("digital_input(6)", "digital inputs 1 to 5"), ("counter(3)", "counters 1 to 2"),
    ("reset_counter(0)", "counters 1 to 2"), ("set_digital_output(9, True)", "outputs 1 to 8"),
    ("set_digital_output(1, 1)", "on (True) or off (False)"),
    ("set_analog_output(1, 256)", "0 to 255"), ("set_analog_output(1, -1)", "0 to 255"),
    ("set_analog_output(1, 2.0)", "0 to 255"), ("set_analog_output(3, 0)", "outputs 1 to 2"),
    ("set_analog_output_volts(1, 5.01)", "0 to 5.0 V"),
    ("set_analog_output_volts(1, -0.1)", "0 to 5.0 V"),
    ("set_analog_output_volts(1, float('nan'))", "0 to 5.0 V"),
    ("set_analog_output_volts(1, 1e300)", "0 to 5.0 V"),
    ("analog_input_label(3)", "analog inputs 1 to 2"),
]


def test_refused_before_any_call(folder):
    sim(folder, "reset")
    before = sim(folder, "log", "-n", "1000")
    script = "from z8055 import Board\nboard = Board()\n"
    for call, words in REFUSED:
        script += (f"try:\n    board.{call}\n    print('taken: ' + {call!r})\n"
                   f"except ValueError as error:\n"
                   f"    print('refused' if {words!r} in str(error) else 'said ' + str(error))\n")
    out = python(folder, script)
    assert out.splitlines() == ["refused"] * len(REFUSED), out
    calls = sim(folder, "log", "-n", "1000")
    # Board() itself opens the board once (OpenDevice, CloseDevice); the refusals add nothing.
    assert len(calls.splitlines()) == len(before.splitlines()) + 2, calls


# Each method beside the z8055 command that does the same operation: (the call, its words).
SAME_OPERATION = [
    ("analog_input(2)", "ea 1"), ("counter(1)", "ea 2"), ("digital_input(3)", "eb 2"),
    ("reset_counter(2)", "sb 9 1"), ("set_analog_output(1, 200)", "sa 0 200"),
    ("set_analog_output_volts(2, 2.5)", "sad 1 2.5"), ("set_digital_output(4, True)", "sb 3 1"),
    ("set_digital_output(4, False)", "sb 3 0"), ("analog_output_written(1)", "rsa 0"),
    ("digital_output_written(8)", "rsb 7"), ("analog_input_label(1)", "nea 0"),
    ("counter_label(2)", "nea 3"), ("analog_output_label(2)", "nsa 1"),
    ("analog_output_volts_label(1)", "nsad 0"), ("digital_input_label(5)", "neb 4"),
    ("digital_output_label(8)", "nsb 7"), ("title", "titre"), ("detail", "detail"),
]

# What Board() itself calls, once, on a board that opens with the wall clock.
BOARD_CHECK = [("OpenDevice", [0], 0, None), ("CloseDevice", [], None, None)]

# A host on the package: makes one Board, then runs the z8055-sim commands of argv[2] (";"
# between them, z8055-sim being argv[1]), then the calls of argv[3:] on that Board; a
# BoardError ends no run.
HOST = """
import subprocess, sys
from z8055 import Board, BoardError
board = Board()
for command in filter(None, sys.argv[2].split(";")):
    subprocess.run([sys.argv[1], *command.split()], check=True)
for call in sys.argv[3:]:
    try:
        eval("board." + call)
    except BoardError:
        pass
"""


def run_host(folder, commands, calls):
    python(folder, HOST, os.path.join(OPTIONS.bin_dir, "z8055-sim"), ";".join(commands), *calls)


def test_each_method_makes_the_calls_its_command_makes(folder):
    """On a fresh board, plugged or not, the calls logged for a method are Board()'s check and
    then exactly those logged for its z8055 command: the functions, their arguments, their
    answers, in their order."""
    differences = []
    for plugged in (True, False):
        for row, (call, words) in enumerate(SAME_OPERATION):
            host, shell = (os.path.join(folder, f"{row}-{plugged}-{side}")
                           for side in ("python", "z8055"))
            run_host(host, [] if plugged else ["unplug"], [call])
            if not plugged:
                sim(shell, "unplug")
            z8055(shell, words)
            made, wanted = device_calls(host), BOARD_CHECK + device_calls(shell)
            if made != wanted:
                differences.append(f"{call} / z8055 {words} (plugged: {plugged}):\n"
                                   f"  Board made {made}\n  wanted     {wanted}")
    assert not differences, "\n".join(differences)


def test_the_same_board_times_on_a_virtual_clock(folder):
    """Every method in turn on a clock that steps at each device call, with analog input 2 a
    sawtooth of board time: a host on the package and one that runs z8055 see the same
    readings at the same board times, and leave the clock at the same time."""
    bench = ["clock virtual --step 250ms", "signal ain 2 sawtooth --min 0 --max 255 --period 7s",
             "pulse 1 3"]
    host, shell = os.path.join(folder, "python"), os.path.join(folder, "z8055")
    run_host(host, bench, [call for call, _ in SAME_OPERATION])
    for command in bench:
        sim(shell, *command.split())
    for _, words in SAME_OPERATION:
        z8055(shell, words)
    calls = device_calls(shell)
    assert any(time for *_, time in calls), calls  # the clock was virtual
    assert device_calls(host) == BOARD_CHECK + calls, (device_calls(host), calls)
    clock = [json.loads(sim(side, "show", "--json"))["clock"] for side in (host, shell)]
    assert clock[0] == clock[1], clock


# What a method that reaches the board does once the board is gone: BoardError with its answer
# and words that say what showed it, or what it answers where its standard entry cannot tell.
ABSENT = [
    ("analog_input(1)", "BoardError -1", "analog input 1 read -1"),
    ("counter(2)", "BoardError -1", "counter 2 read -1"),
    ("reset_counter(1)", "BoardError -1", "OpenDevice answered -1"),
    ("set_analog_output_volts(1, 1)", "BoardError -1", "OpenDevice answered -1"),
    ("digital_input(1)", "False", ""), ("set_analog_output(1, 7)", "None", ""),
    ("set_digital_output(1, True)", "None", ""),
]


def test_a_board_that_is_not_there(folder):
    out = python(folder, """
import subprocess, sys
from z8055 import Board, BoardError
board = Board()
subprocess.run([sys.argv[1], "unplug"], check=True)
for call in sys.argv[2:]:
    try:
        print(repr(eval("board." + call)))
    except BoardError as error:
        print("BoardError", error.answer, "|", error)
""", os.path.join(OPTIONS.bin_dir, "z8055-sim"), *[call for call, _, _ in ABSENT])
    lines = out.splitlines()
    assert len(lines) == len(ABSENT), out
    for (call, answer, words), line in zip(ABSENT, lines):
        got, _, message = line.partition(" | ")
        assert got == answer and words in message, (call, answer, words, line)


# Board() on a board that does not open, by where the board is: (Z8055_BOARD, words the
# error's message holds, words it must not hold).
NOT_OPENED = [
    (None, ["OpenDevice answered -1", "plugged in", "z8055-sim show"], ["Z8055_BOARD"]),
    # A port of the loopback address that nothing serves: the network board answers as an
    # unplugged one, and the simulated board's state says nothing of it.
    ("tcp://127.0.0.1:1", ["OpenDevice answered -1", "Z8055_BOARD=tcp://127.0.0.1:1",
                           "z8055-sim show, with this Z8055_BOARD"], ["z8055-sim show tells"]),
    # A mistyped address: the same words, with the value as it was written.
    ("127.0.0.1:47055", ["OpenDevice answered -1", "Z8055_BOARD=127.0.0.1:47055"],
     ["z8055-sim show tells"]),
]


def test_a_board_that_does_not_open(folder):
    sim(folder, "unplug")
    for server, said, unsaid in NOT_OPENED:
        env = environment(folder)
        if server:
            env["Z8055_BOARD"] = server
            sim(folder, "plug")
        out = python(folder, """
from z8055 import Board, BoardError
try:
    Board()
except BoardError as error:
    print(error.answer, error)
""", env=env)
        answer, _, message = out.rstrip("\n").partition(" ")
        assert answer == "-1" and all(words in message for words in said) and \
            not any(words in message for words in unsaid), (server, out)


def test_the_library_is_found_as_the_system_finds_it(folder):
    """By its name on the loader's path when nothing names it, by the argument before the
    variable, and an OSError that names what could not be loaded."""
    env = environment(folder)
    del env["Z8055_LIBRARY"]
    env["LD_LIBRARY_PATH"] = os.path.dirname(OPTIONS.library)
    assert python(folder, "import z8055; print(z8055.Board().analog_input(1))", env=env) == "128\n"
    env = dict(environment(folder), Z8055_LIBRARY=os.path.join(folder, "nothing.so"))
    out = python(folder, """
import sys, z8055
print(z8055.Board(sys.argv[1]).analog_input(2))
try:
    z8055.Board()
except OSError as error:
    print(error)
""", OPTIONS.library, env=env)
    reading, message = out.split("\n", 1)
    assert reading == "64" and "Z8055_LIBRARY=" + os.path.join(folder, "nothing.so") in message \
        and "cannot open shared object file" in message, out


# Where a library not found, or not z8055's, was looked for: (Z8055_LIBRARY or None,
# LD_LIBRARY_PATH, the words).
NOT_FOUND = [
    (None, "", ["libz8055.so.0", "LD_LIBRARY_PATH", "Set Z8055_LIBRARY to the library's path"]),
    ("/nowhere/libz8055.so.0", "", ["Z8055_LIBRARY=/nowhere/libz8055.so.0",
                                     "Set Z8055_LIBRARY to the library's path"]),
    # A library that loads but has none of the standard entries.
    ("libc.so.6", "", ["libc.so.6, found at the path Z8055_LIBRARY names (Z8055_LIBRARY="
                       "libc.so.6), is not z8055's library", "undefined symbol: stdea",
                       "Set Z8055_LIBRARY to the library's path"]),
]


def test_a_library_not_found_says_where_it_was_looked_for(folder):
    installed = "libz8055.so.0 " in subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True,
                                                    text=True, timeout=60).stdout
    for named, path, words in NOT_FOUND:
        if named is None and installed:
            print("SKIP a library not found by the system: this machine has one installed")
            continue
        env = environment(folder)
        del env["Z8055_LIBRARY"]
        if named:
            env["Z8055_LIBRARY"] = named
        env["LD_LIBRARY_PATH"] = path
        out = python(folder, """
import z8055
try:
    z8055.Board()
except OSError as error:
    print(error)
""", env=env)
        assert all(word in out for word in words), (named, words, out)


def test_the_version_is_the_projects(folder):
    with open(os.path.join(OPTIONS.source, "CMakeLists.txt")) as file:
        version = re.search(r"project\(z8055 VERSION ([0-9.]+)", file.read()).group(1)
    assert python(folder, "import z8055; print(z8055.__version__)") == version + "\n"


def test_the_example_logger(folder):
    sim(folder, "set", "ain", "1", "200")
    logger = os.path.join(OPTIONS.source, "examples", "python", "logger.py")
    done = subprocess.run(["/usr/bin/python3", logger, "--every", "0.05", "--count", "3",
                           "--threshold", "180", "--output", "2"], env=environment(folder),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "time,analog_input_1,volts,output_on" and len(lines) == 4, lines
    assert all(line.endswith(",200,3.922,1") for line in lines[1:]), lines
    assert '"digital_outputs":[false,true' in sim(folder, "show", "--json")


def test_installed_with_pip_from_the_repository(folder):
    """In a virtual environment, as Debian's pip wants, with no package index."""
    venv = os.path.join(folder, "venv")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True,
                   timeout=120)
    # pip builds in the folder it is given: a copy of what the package is made of, so that
    # nothing is written into the repository.
    source = os.path.join(folder, "source")
    shutil.copytree(os.path.join(OPTIONS.source, "python"), os.path.join(source, "python"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
    shutil.copy(os.path.join(OPTIONS.source, "pyproject.toml"), source)
    done = subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-build-isolation",
                           "--no-index", "--no-deps", "--disable-pip-version-check", "--quiet",
                           source], capture_output=True, text=True, timeout=300, cwd=folder)
    assert done.returncode == 0, done.stderr
    env = environment(folder)
    del env["PYTHONPATH"]
    out = python(folder, "import z8055; print(z8055.Board().analog_input(1), z8055.__file__)",
                 interpreter=os.path.join(venv, "bin", "python"), env=env)
    reading, where = out.split()
    assert reading == "128" and where.startswith(venv), out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--library", required=True, help="libz8055.so.0")
    parser.add_argument("--source", required=True, help="the repository")
    global OPTIONS
    OPTIONS = parser.parse_args()
    passed = failed = 0
    for name, test in [(name, test) for name, test in globals().items() if name.startswith("test_")]:
        folder = tempfile.mkdtemp(prefix="z8055-python-")
        try:
            test(folder)
            passed += 1
        except (AssertionError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
            failed += 1
            print(f"FAIL {name}: {error}")
        finally:
            subprocess.run(["rm", "-rf", folder], check=False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
