#!/usr/bin/env python3
"""Tests libz8055.so, the standard entries as a library: its export table, the same answers
and device library calls as the program's "std" words, what stays in a long-lived process,
and the examples that use it."""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import cases  # noqa: E402

ENTRIES = {"stdea", "stdnea", "stdead", "stdeas", "stdnead", "stdsa", "stdnsa", "stdrsa", "stdsad",
           "stdsas", "stdnsad", "stdrsad", "stdrsas", "stdeb", "stdneb", "stdsb", "stdnsb",
           "stdrsb", "stdtitre", "stddetail"}

# Loads the library and declares every entry; the scripts below run in a process of their own.
PRELUDE = """
import ctypes, math, struct, sys
board = ctypes.CDLL(sys.argv[1])
I, D, F, T, S = ctypes.c_int32, ctypes.c_double, ctypes.c_float, ctypes.c_char_p, ctypes.c_int16
for name, result, arguments in [
        ("stdea", I, [I]), ("stdnea", T, [I]), ("stdead", D, [I]), ("stdeas", F, [I]),
        ("stdnead", T, [I]), ("stdsa", I, [I, I]), ("stdnsa", T, [S]), ("stdrsa", I, [I]),
        ("stdsad", D, [I, D]), ("stdsas", F, [I, F]), ("stdnsad", T, [I]), ("stdrsad", D, [I]),
        ("stdrsas", F, [I]), ("stdeb", I, [I]), ("stdneb", T, [I]), ("stdsb", I, [I, I]),
        ("stdnsb", T, [I]), ("stdrsb", I, [I]), ("stdtitre", T, []), ("stddetail", T, [])]:
    function = getattr(board, name)
    function.restype, function.argtypes = result, arguments
"""

# The call the program makes for a "std" word: channel and value rounded half to even, low
# 32 bits kept; the volts of stdsas narrowed to single; stdnsa's channel to 16 bits.
CALL = PRELUDE + """
word, numbers = sys.argv[2], [float(text) for text in sys.argv[3:5]]
number1, number2 = (numbers + [11.0, 22.0][len(numbers):])[:2]
def low(bits, x):
    return (round(x) + 2 ** (bits - 1)) % 2 ** bits - 2 ** (bits - 1)
channel, value = low(32, number1), low(32, number2)
arguments = {"stdsa": [channel, value], "stdsb": [channel, value], "stdsad": [channel, number2],
             "stdsas": [channel, struct.unpack("f", struct.pack("f", number2))[0]],
             "stdnsa": [low(16, number1)], "stdtitre": [], "stddetail": []}.get(word, [channel])
answer = getattr(board, word)(*arguments)
sys.stdout.buffer.write(answer if isinstance(answer, bytes) else repr(float(answer)).encode())
"""

IN_PROCESS = PRELUDE + """
def check(condition, what):
    if not condition:
        print("in process: " + what)
        sys.exit(1)
check(board.stdrsa(0) == 0 and board.stdrsb(7) == 0, "read-back starts at zero")
check(board.stdsa(0, 300) == 300 and board.stdrsa(0) == 300, "stdsa then stdrsa")
board.stdsad(1, 2.5)
check(board.stdrsa(1) == 128 and board.stdrsad(1) == 2.5098039215686274, "stdsad then stdrsad")
check(board.stdsb(3, 2) == 2 and board.stdrsb(3) == 2, "stdsb then stdrsb")
board.stdsas(0, 16777217.0)
check(board.stdrsa(0) == 855638016, "stdsas narrows its volts")
board.stdsa(0, 1000000000)
check(board.stdrsad(0) == -(2 ** 32 - 5000000000) / 255, "the read-back product wraps")
check(board.stdrsas(1) == struct.unpack("f", struct.pack("f", 128 * 5 / 255))[0], "stdrsas")
check(math.isnan(board.stdsad(0, 2e17)), "volts too large answer NaN")
check(math.isnan(board.stdsas(1, 3e38)), "single volts too large answer NaN")
check(board.stdrsa(0) == 1000000000 and board.stdrsa(1) == 128, "a refused volt value writes nothing")
raw = ctypes.CDLL(sys.argv[1]).stdneb  # the same entry, answering the bare pointer
raw.restype, raw.argtypes = ctypes.c_void_p, [I]
label = raw(4)
board.stdnsb(7); board.stdtitre(); board.stddetail()
check(ctypes.string_at(label) == b"Entr\\xe9e binaire 5", "a label outlives other calls")
check(board.stdea(0) == 101, "the process goes on")
"""


def environment(extra):
    env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
    env.update(extra)
    return env


def run_python(script, arguments, env):
    return subprocess.run([sys.executable, "-c", script] + arguments, env=env,
                          capture_output=True, timeout=60)


def trace_of(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as file:
        return file.read().decode("latin-1").splitlines()


def check_exports(options, _work):
    table = subprocess.run(["nm", "-D", "--defined-only", options.library], capture_output=True,
                           text=True, check=True).stdout
    exported = {line.split()[-1] for line in table.splitlines() if line.strip()}
    return [] if exported == ENTRIES else [f"exports {sorted(exported ^ ENTRIES)} differ"]


def check_same_answers_as_the_program(options, work):
    problems = []
    for index, case in enumerate(cases.build()):
        if not case.args or not case.args[0].startswith("std") or case.status != 0 or \
                case.locale != cases.POINT or case.stdout_mode != "pipe" or case.calls is None:
            continue
        trace = os.path.join(work, f"trace-{index}")
        env = environment({"LD_LIBRARY_PATH": options.fake_library_dir, "Z8055D_TRACE": trace,
                           **case.env})
        done = run_python(CALL, [options.library] + list(case.args), env)
        expected = case.stdout[:-2]
        answer = done.stdout
        same = answer == expected if not answer[:1].isdigit() and answer[:1] != b"-" else \
            float(answer) == float(expected)
        if done.returncode != 0 or not same or trace_of(trace) != case.calls:
            problems.append(f"{case.name}: answered {answer!r} with {trace_of(trace)}, the program "
                            f"{expected!r} with {case.calls} {done.stderr.decode()[-300:]}")
    return problems


def check_long_lived_process(options, work):
    trace = os.path.join(work, "trace-in-process")
    env = environment({"LD_LIBRARY_PATH": options.fake_library_dir, "Z8055D_TRACE": trace})
    done = run_python(IN_PROCESS, [options.library], env)
    problems = [done.stdout.decode() + done.stderr.decode()[-500:]] if done.returncode else []
    # Each refused volt value opens the board and closes it again, and sends nothing.
    calls = trace_of(trace)
    last_write = "OutputAnalogChannel(1, 1000000000)"
    refused = calls[calls.index(last_write) + 2:][:4] if last_write in calls else []
    if refused != ["OpenDevice(0) = 0", "CloseDevice()"] * 2:
        problems.append(f"a refused volt value made the calls {calls}")
    return problems


EXAMPLE_OUTPUT = """Davoveve Z8055 
EA 1 (0..255): 200
compteur EB1: 0
analog output 1 reads back 200
analog output 2 reads back 128 (2.5098 V)
sortie binaire 3 reads back 1
2e17 V refused, output 1 still 200
"""


def check_examples(options, work):
    problems = []
    for name, command in (("C", [options.c_example]),
                          ("Python", [sys.executable, options.python_example, options.library])):
        env = environment({"Z8055_SIM_STATE": os.path.join(work, f"board-{name}")})
        subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "set", "ain", "1", "200"],
                       env=env, check=True)
        done = subprocess.run(command, env=env, capture_output=True, timeout=60)
        if done.returncode != 0 or done.stdout.decode("cp1252") != EXAMPLE_OUTPUT:
            problems.append(f"{name} example printed {done.stdout!r} {done.stderr!r}")
        shown = subprocess.run([os.path.join(options.bin_dir, "z8055-sim"), "show", "--json"],
                               env=env, capture_output=True, text=True, check=True).stdout
        if json.loads(shown)["analog_outputs"] != [200, 128]:
            problems.append(f"{name} example left the board as {shown}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--library", "--fake-library-dir", "--bin-dir", "--c-example",
                   "--python-example"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="z8055-library-") as work:
        for check in (check_exports, check_same_answers_as_the_program, check_long_lived_process,
                      check_examples):
            problems = check(options, work)
            for problem in problems:
                print(f"FAIL {check.__name__}: {problem}")
            passed += not problems
            failed += bool(problems)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
