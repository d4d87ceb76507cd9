#!/usr/bin/python3
"""The Python package z8055 against the simulated board, as a student uses it: readings and
writes that the board's state shows, labels as text, every refused channel and value refused
before anything reaches the board, the error of a board that does not open, the example
logger, and the package installed with pip from the repository with no package index."""

import argparse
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


def test_a_board_that_does_not_open(folder):
    sim(folder, "unplug")
    out = python(folder, """
from z8055 import Board, BoardError
try:
    Board()
except BoardError as error:
    print(error.answer, "plugged in" in str(error))
""")
    assert out == "-1 True\n", out
    sim(folder, "plug")
    out = python(folder, """
import subprocess, sys
from z8055 import Board, BoardError
board = Board()
subprocess.run([sys.argv[1], "unplug"], check=True)
for read in (lambda: board.analog_input(1), lambda: board.digital_input(1),
             lambda: board.set_digital_output(1, True), lambda: board.set_analog_output_volts(1, 1)):
    try:
        read()
        print("no error")
    except BoardError as error:
        print(error.answer)
""", os.path.join(OPTIONS.bin_dir, "z8055-sim"))
    assert out.splitlines() == ["-1"] * 4, out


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
    print("nothing.so" in str(error))
""", OPTIONS.library, env=env)
    assert out == "64\nTrue\n", out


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
