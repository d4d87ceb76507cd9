#!/usr/bin/env python3
"""Runs the host-program examples of the README against the simulated board: every code
block after a "<!-- tested: KIND [NAME] -->" line, KIND being shell, python, package (the
Python package) or c, under the inherited locale, C.UTF-8 and fr_FR.UTF-8 (whose decimal mark
is a comma); and scenario, whose lines run one by one in the source tree, each ending with
the exit status its comment says."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

PYTHON_CHECKS = """
import json
assert z8055("ea", 0) == 128, z8055("ea", 0)
assert z8055("sa", 0, 2.5) == 2
assert z8055("sad", 1, 0.8333333333333334) == 0
shown = json.loads(subprocess.run(["z8055-sim", "show", "--json"], capture_output=True).stdout)
assert shown["analog_outputs"] == [2, 43], shown
assert z8055("stdeas") == 77.7699966430664062
assert z8055("neb", 2) == "Entr\\u00e9e binaire 3"
assert z8055("fin") == "fin "
try:
    z8055("ea", "abc")
    raise AssertionError("no failure")
except BoardError as error:
    first, second = error.args
    assert first.startswith("Exception EConvertError dans le module z8055 \\u00e0 "), first
    assert second == "'abc' n'est pas une valeur en virgule flottante correcte.", second
"""

# What each block prints, by its kind and name; a Python block runs the checks above after it.
EXPECTED = {
    ("shell", ""): b"sample 1: 128\nsample 2: 128\nsample 3: 128\n",
    ("shell", "threshold"): b"above 100 (128): output 1 on\n",
    ("python", ""): b"",
    ("package", ""): "128\n128\nEntrée binaire 3\n".encode(),
    ("c", ""): "analog input 1: 128\nEntrée binaire 3\n".encode("cp1252"),
}


def blocks(readme):
    """(kind, name, code) of every tested block."""
    text = open(readme, encoding="utf-8").read()
    return re.findall(r"<!-- tested: (\w+) ?(\w*) -->\n```\w+\n(.*?)```", text, re.DOTALL)


def commands(kind, code, work, options):
    """The command that runs a block, and what it needs in its environment; None when this
    build cannot run it."""
    if kind == "shell":
        return ["sh", "-c", code], {}
    if kind == "python":
        return [sys.executable, "-c", code + PYTHON_CHECKS], {}
    if not options.library:
        return None
    if kind == "package":
        return [sys.executable, "-c", code], {
            "PYTHONPATH": os.path.join(options.source, "python"), "Z8055_LIBRARY": options.library}
    if kind == "c":
        program = os.path.join(work, "reading")
        if not os.path.exists(program):
            source = program + ".c"
            with open(source, "w") as file:
                file.write(code)
            library_dir = os.path.dirname(options.library)
            subprocess.run(["cc", source, "-I", os.path.join(options.source, "stdentry"),
                            "-L", library_dir, "-Wl,-rpath," + library_dir, "-lz8055",
                            "-o", program], check=True, timeout=120)
        return [program], {}
    raise AssertionError(f"unknown kind of example: {kind}")


def run_scenario_block(code, env, work, options):
    """Runs a scenario block's lines: "cd FOLDER" (of the source tree, in a copy, so that the
    files the run writes stay out of the tree), then commands that end with the exit status
    their comment gives and print PASSED or FAILED to match. Answers what went wrong, or
    None."""
    folder = work
    for line in code.splitlines():
        command, _, comment = line.partition("#")
        if command.startswith("cd "):
            named = command[3:].strip()
            folder = os.path.join(work, "scenario", named)
            shutil.copytree(os.path.join(options.source, named), folder)
            continue
        wanted = int(re.search(r"exit status (\d)", comment).group(1))
        done = subprocess.run(["sh", "-c", command], env=env, cwd=folder, capture_output=True,
                              timeout=120)
        verdict = b"PASSED" if wanted == 0 else b"FAILED"
        if done.returncode != wanted or verdict not in done.stdout:
            return f"{command.strip()}: status {done.returncode}, {done.stdout[-600:]!r}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--library", help="libz8055.so, for the package and C examples")
    parser.add_argument("--source", help="the source tree, for the package and the header")
    parser.add_argument("--no-scenarios", action="store_true",
                        help="skips the scenario blocks (a slow build)")
    options = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="z8055-readme-") as work:
        env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
        env["PATH"] = os.path.abspath(options.bin_dir) + os.pathsep + env["PATH"]
        env["Z8055_SIM_STATE"] = os.path.join(work, "board")
        locales = os.path.join(work, "locales")
        os.makedirs(locales)
        subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8",
                        os.path.join(locales, "fr_FR.UTF-8")], capture_output=True)
        found = blocks(options.readme)
        kinds = {kind for kind, _, _ in found}
        if not {"shell", "python", "package", "c"} <= kinds:
            print(f"FAIL the README lacks tested examples: it has {sorted(kinds)}")
            failed += 1
        for kind, name, code in found:
            if kind == "scenario" and options.no_scenarios:
                print("    skip scenario: the native build runs it")
                continue
            if kind == "scenario":
                result = run_scenario_block(code, env, work, options)
                passed, failed = passed + (result is None), failed + (result is not None)
                print(f"FAIL scenario: {result}" if result else "ok   scenario")
                continue
            command = commands(kind, code, work, options)
            if command is None:
                print(f"    skip {kind} {name}: the library is not loaded in this build")
                continue
            for locale_name in (None, "C.UTF-8", "fr_FR.UTF-8"):
                run_env = dict(env, **command[1])
                if locale_name:
                    run_env["LC_ALL"] = locale_name
                if locale_name and locale_name.startswith("fr_"):
                    run_env["LOCPATH"] = locales
                done = subprocess.run(command[0], env=run_env, capture_output=True, timeout=60)
                if done.returncode != 0 or done.stdout != EXPECTED[(kind, name)]:
                    failed += 1
                    print(f"FAIL {kind} {name} under {locale_name or 'the inherited locale'}: "
                          f"{done.stdout!r} {done.stderr[-800:]!r}")
                else:
                    passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
