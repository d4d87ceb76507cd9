#!/usr/bin/env python3
"""Runs the host-program examples of the README against the simulated board: every code
block after a "<!-- tested: shell -->" or "<!-- tested: python -->" line."""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def blocks(readme, language):
    text = open(readme, encoding="utf-8").read()
    return re.findall(r"<!-- tested: " + language + r" -->\n```\w+\n(.*?)```", text, re.DOTALL)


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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--bin-dir", required=True)
    options = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="z8055-readme-") as work:
        env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
        env["PATH"] = os.path.abspath(options.bin_dir) + os.pathsep + env["PATH"]
        env["Z8055_SIM_STATE"] = os.path.join(work, "board")
        runs = [("shell", ["sh", "-c", block], "sample 1: 128\nsample 2: 128\nsample 3: 128\n")
                for block in blocks(options.readme, "shell")]
        runs += [("python", [sys.executable, "-c", block + PYTHON_CHECKS], "")
                 for block in blocks(options.readme, "python")]
        for locale_name in ("C.UTF-8", "fr_FR.UTF-8"):
            runs += [(f"python under {locale_name}",
                      [sys.executable, "-c", block + PYTHON_CHECKS], "", locale_name)
                     for block in blocks(options.readme, "python")]
        if len(runs) < 4:
            print("FAIL the README has no tested examples")
            failed += 1
        for name, command, expected, *locale_name in runs:
            run_env = dict(env, LC_ALL=locale_name[0]) if locale_name else env
            if locale_name and locale_name[0].startswith("fr_"):
                run_env["LOCPATH"] = os.path.join(work, "locales")
                os.makedirs(run_env["LOCPATH"], exist_ok=True)
                subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8",
                                os.path.join(work, "locales", "fr_FR.UTF-8")],
                               capture_output=True)
            done = subprocess.run(command, env=run_env, capture_output=True, text=True,
                                  timeout=60)
            if done.returncode != 0 or done.stdout != expected:
                failed += 1
                print(f"FAIL {name}: {done.stdout!r} {done.stderr[-800:]}")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
