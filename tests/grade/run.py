#!/usr/bin/env python3
"""Runs `z8055-sim grade` as a teacher would, over a small class of shell hosts: one right, one
wrong, one that hangs, one that floods its output, and one whose name holds what a shell would
run; then the table, grade.json, the JUnit files and the failures' reports, the same results
whatever --jobs, nothing left running, the brief reports, bad scenarios and command lines
refused before anything runs, and Ctrl-C."""

import argparse
import importlib.machinery
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import types
import xml.etree.ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))

def _load(name, path):
    """Another suite's file as a module of its own: two of them are named run.py."""
    module = types.ModuleType(name)
    module.__file__ = os.path.join(HERE, "..", *path)
    importlib.machinery.SourceFileLoader(name, module.__file__).exec_module(module)
    return module


# The simulated board's tests hold the Board fixture and the runner.
simtests = _load("simtests", ("sim", "run.py"))
# The scenario runs' tests tell which processes and run folders are left.
runtests = _load("runtests", ("scenario", "run.py"))
alive = runtests.alive
runs_left = runtests.runs_left

OPTIONS = None

LAMP = """\
name: the lamp follows analog input 1
setup: [clock virtual --step 10ms, set ain 1 200]
steps:
  - expect: {dout1: 1, within: 500ms}
  - set: ain 1 40
  - expect: {dout1: 0, within: 500ms}
"""

DARK = """\
name: the lamp stays off in the dark
setup: [clock virtual --step 10ms, set ain 1 20]
steps:
  - expect: {dout1: 0, for: 1s}
  - expect: {call: ClearDigitalChannel(1)}
"""

# Every host writes its process id in $PIDS, so that the test can tell none is left.
RIGHT = """\
echo $$ > "$PIDS/$$"
while :; do
  if [ "$(z8055 ea 0 | tr -d '\\r')" -gt 128 ]; then z8055 sb 0 1; else z8055 sb 0 0; fi >/dev/null
done
"""
WRONG = """\
echo $$ > "$PIDS/$$"
while :; do z8055 sb 0 1 >/dev/null; done
"""
HANGS = """\
echo $$ > "$PIDS/$$"
z8055 ea 0 >/dev/null
while :; do sleep 1; done
"""
FLOODS = """\
echo $$ > "$PIDS/$$"
head -c 2000000 /dev/zero | tr '\\0' x
while :; do
  z8055 sb 0 1
  head -c 10000 /dev/zero | tr '\\0' y
  echo "to the errors too" >&2
done
"""
# What a shell would run, were the name ever given to one.
TRAP = "right; touch pwned; $(touch pwned2) `touch pwned3` 'q\" & x.sh"

CLASS = {"right.sh": RIGHT, "wrong.sh": WRONG, "hangs.sh": HANGS, "floods.sh": FLOODS,
         TRAP: RIGHT}
EXPECTED = {  # host: (lamp, dark)
    "floods.sh": ("failed", "failed"),
    "hangs.sh": ("timed out", "timed out"),
    TRAP: ("passed", "passed"),
    "right.sh": ("passed", "passed"),
    "wrong.sh": ("failed", "failed"),
}


def sim_program():
    return os.path.join(OPTIONS.bin_dir, "z8055-sim" + OPTIONS.suffix)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def make_class(board, hosts=None):
    """The scenarios and the hosts' folder, with a hidden file and a link that are no hosts."""
    folder = os.path.join(board.folder, "class")
    for name, text in (hosts or CLASS).items():
        write(os.path.join(folder, "hosts", name), text)
    write(os.path.join(folder, "hosts", ".hidden.sh"), "exit 1\n")
    os.symlink("right.sh", os.path.join(folder, "hosts", "link.sh"))
    os.makedirs(os.path.join(board.folder, "pids"), exist_ok=True)
    return (write(os.path.join(folder, "lamp.yaml"), LAMP),
            write(os.path.join(folder, "dark.yaml"), DARK), os.path.join(folder, "hosts"))


def grade_env(board):
    temporary = os.path.join(board.folder, "tmp")
    os.makedirs(temporary, exist_ok=True)
    return dict(board.env, PATH=board.bin_dir + os.pathsep + os.environ["PATH"],
                TMPDIR=temporary, PIDS=os.path.join(board.folder, "pids"))


def start_grade(board, *args):
    return subprocess.Popen([sim_program(), "grade", *args], env=grade_env(board),
                            cwd=board.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)


def run_timeout():
    """Long enough for a right host's runs, short for the one that hangs: a sanitized z8055
    starts ten times slower."""
    return "40s" if OPTIONS.sanitized else "6s"


def grade(board, *args, timeout=300):
    run = start_grade(board, *args)
    out, err = run.communicate(timeout=timeout)
    return run.returncode, out.decode(), err.decode()


def hosts_left(board):
    folder = os.path.join(board.folder, "pids")
    pids = [int(open(os.path.join(folder, name), encoding="ascii").read() or 0)
            for name in os.listdir(folder)]
    return [pid for pid in pids if pid and alive(pid)]


def results(document):
    """grade.json without its timings: what must not depend on --jobs."""
    return {key: value for key, value in document.items() if key != "timings"}


def test_a_class_is_graded_alike_whatever_the_jobs(board):
    if OPTIONS.emulator:
        print("    skip: shell hosts and /proc are for Linux")
        return
    lamp, dark, hosts = make_class(board)
    documents = []
    for jobs in ("1", "4"):
        out = os.path.join(board.folder, "out" + jobs)
        status, table, err = grade(board, lamp, dark, "--hosts", hosts, "--command", "sh {}",
                                   "--timeout", run_timeout(), "--jobs", jobs, "--out", out)
        assert status == 1, (status, table, err)
        lines = table.splitlines()
        assert lines[0].split() == ["host", "lamp", "dark", "score"], table
        rows = {line.split("  ")[0]: line for line in lines[1:6]}
        assert sorted(rows) == sorted(EXPECTED), table
        for host, verdicts in EXPECTED.items():
            shown = [{"failed": "FAILED"}.get(v, v) for v in verdicts]
            score = f"{verdicts.count('passed')}/2"
            cells = [cell.strip() for cell in rows[host][len(host):].split("  ") if cell.strip()]
            assert cells == shown + [score], (host, cells, table)
        assert lines[6] == f"4 of 10 runs passed; results in {out}", table

        with open(os.path.join(out, "grade.json"), encoding="utf-8") as file:
            document = json.load(file)
        documents.append(results(document))
        assert document["scenarios"] == ["lamp", "dark"], document
        assert [h["name"] for h in document["hosts"]] == sorted(EXPECTED), document
        assert document["timings"]["jobs"] == int(jobs), document
        for host in document["hosts"]:
            name = host["name"]
            verdicts = EXPECTED[name]
            assert [host["results"][s]["verdict"] for s in ("lamp", "dark")] == list(verdicts)
            assert host["passed"] == verdicts.count("passed") and host["total"] == 2, host
            for scenario, verdict in zip(("lamp", "dark"), verdicts):
                report = os.path.join(out, "hosts", name, scenario + ".txt")
                assert os.path.exists(report) == (verdict != "passed"), (name, scenario)
                page = os.path.join(out, "hosts", name, scenario + ".html")
                assert os.path.exists(page) == (verdict != "passed"), (name, scenario)
                if verdict != "passed":
                    assert host["results"][scenario]["report"] == f"hosts/{name}/{scenario}.txt"
                    assert host["results"][scenario]["page"] == f"hosts/{name}/{scenario}.html"
                    with open(page, encoding="utf-8") as file:
                        shown = file.read()
                    assert '<div class="first-failure">' in shown and "<svg" in shown, name
            junit = os.path.join(out, "hosts", name, "junit.xml")
            suites = xml.etree.ElementTree.parse(junit).getroot()
            assert suites.tag == "testsuites" and len(suites) == 2, name
            failures = [int(suite.get("failures")) > 0 for suite in suites]
            assert failures == [v != "passed" for v in verdicts], (name, failures)
            assert sorted(os.listdir(os.path.join(out, "hosts", name))) == sorted(
                ["junit.xml"] + [f"{s}.{kind}" for s, v in zip(("lamp", "dark"), verdicts)
                                 for kind in ("txt", "html") if v != "passed"]), \
                os.listdir(os.path.join(out, "hosts", name))

        with open(os.path.join(out, "hosts", "floods.sh", "lamp.txt"), "rb") as file:
            flood = file.read()
        assert len(flood) < 3 * 64 * 1024 and b"more bytes cut" in flood, len(flood)
        assert b"FAILED" in flood and b"--- the host program's output" in flood, flood[:300]
        with open(os.path.join(out, "hosts", "hangs.sh", "dark.txt"), "rb") as file:
            assert b"the host program hangs" in file.read()
        assert hosts_left(board) == [] and runs_left(board) == [], hosts_left(board)
    assert documents[0] == documents[1], documents
    assert not [name for name in os.listdir(board.folder) if name.startswith("pwned")]


WARM = """\
name: the room warms
setup:
  - clock virtual --step 100ms
  - set ain 1 20
  - wire dout 1 ain 1 --gain 200 --offset 20 --lag 5s
steps:
  - expect: {dout1: 1, within: 1s}
  - expect: {ain1: {min: 90, max: 110}, within: 20s}
"""


def test_compiled_hosts_are_graded_with_their_output_kept(board):
    # Programs of the build as hosts, so that Windows' pipes are read too: the thermostat
    # passes; z8055-sim without a command writes why on its standard error and ends at once.
    hosts = os.path.join(board.folder, "compiled")
    os.makedirs(hosts)
    for name, program in (("good", "z8055-thermostat"), ("lost", "z8055-sim")):
        shutil.copy(os.path.join(OPTIONS.bin_dir, program + OPTIONS.suffix),
                    os.path.join(hosts, name + OPTIONS.suffix))
    warm = write(os.path.join(board.folder, "warm.yaml"), WARM)
    out = os.path.join(board.folder, "out")
    command = [sim_program(), "grade", simtests.program_path(warm), "--hosts",
               simtests.program_path(hosts), "--command", "{}", "--jobs", "2",
               "--out", simtests.program_path(out)]
    env = grade_env(board)
    if OPTIONS.emulator:
        command.insert(0, OPTIONS.emulator)
        # The copies find the build's DLLs as an installed program finds them: on the PATH.
        env["WINEPATH"] = simtests.program_path(OPTIONS.bin_dir)
    done = subprocess.run(command, env=env, cwd=board.folder, capture_output=True, timeout=120)
    table = done.stdout.decode().replace("\r\n", "\n")
    assert done.returncode == 1, (done.returncode, table, done.stderr)
    rows = [line.split() for line in table.splitlines()[1:3]]
    assert rows == [["good" + OPTIONS.suffix, "passed", "1/1"],
                    ["lost" + OPTIONS.suffix, "FAILED", "0/1"]], table
    folder = os.path.join(out, "hosts", "lost" + OPTIONS.suffix)
    with open(os.path.join(folder, "warm.txt"), encoding="utf-8", errors="replace") as file:
        report = file.read()
    assert "FAIL" in report and "z8055-sim: a command is needed" in report, report
    assert sorted(os.listdir(folder)) == ["junit.xml", "warm.html", "warm.txt"], \
        os.listdir(folder)
    assert os.listdir(os.path.join(out, "hosts", "good" + OPTIONS.suffix)) == ["junit.xml"]


def test_brief_reports_leave_out_what_is_expected(board):
    if OPTIONS.emulator:
        print("    skip: shell hosts are for Linux")
        return
    # A host named as the grading's own file keeps to its folder.
    lamp, _, hosts = make_class(board, {"wrong.sh": WRONG, "grade.json": RIGHT})
    out = os.path.join(board.folder, "out")
    status, table, err = grade(board, lamp, "--hosts", hosts, "--command", "sh {}",
                               "--brief", "--out", out)
    assert status == 1, (table, err)
    with open(os.path.join(out, "grade.json"), encoding="utf-8") as file:
        scores = {host["name"]: host["passed"] for host in json.load(file)["hosts"]}
    assert scores == {"grade.json": 1, "wrong.sh": 0}, scores
    with open(os.path.join(out, "hosts", "wrong.sh", "lamp.txt"), encoding="utf-8") as file:
        report = file.read()
    with open(os.path.join(out, "hosts", "wrong.sh", "junit.xml"), encoding="utf-8") as file:
        junit = file.read()
    # Step 3 saw the lamp on at 40: what it expected (off, within 500 ms) is not told.
    assert "FAIL" in report and "step 3: not reached: dout1 = 1" in report, report
    assert 'name="step 3"' in junit and "step 3 failed at" in junit, junit
    for hidden in ("within", "dout1 = 0", "500 ms", "line ", "expected", "set ain"):
        assert hidden not in report and hidden not in junit, (hidden, report, junit)
    # Without --brief, the same run tells it.
    status, out, _ = board.run("z8055-sim", "run", lamp, "--", "sh", os.path.join(hosts, "wrong.sh"))
    assert status == 1 and b"dout1 = 0 within 500 ms" in out, out


LOOSE = """\
name: the lamp meets a loose wire
setup: [clock virtual --step 10ms, set ain 1 40, fault stuck dout 8 0]
steps:
  - fault: open ain 1
    at: 200ms
  - fault: unplug
    at: 1h
    for: 3s
  - wait: 300ms
  - expect: {dout1: 0, for: 200ms}
"""


def test_brief_reports_name_faults_by_number(board):
    if OPTIONS.emulator:
        print("    skip: shell hosts are for Linux")
        return
    _, _, hosts = make_class(board)
    loose = write(os.path.join(board.folder, "loose.yaml"), LOOSE)
    host = os.path.join(hosts, "right.sh")
    def run(*args):
        done = subprocess.run([sim_program(), "run", loose, *args, "--", "sh", host],
                              env=grade_env(board), capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode()

    status, report = run("--brief")
    # The open wire reads 255, so the right host lights the lamp: the step fails, and the
    # unplugging an hour on never fires; the report says so of faults 1 to 3 without what
    # they are.
    assert status == 1, report
    for told in ("fault 1 fired at 0.000 s", "fault 2 fired at 0.200 s",
                 "FAIL        never  fault 3 never fired", "FAIL  "):
        assert told in report, (told, report)
    for hidden in ("stuck", "open", "ain 1", "unplug", "line ", "3s", "for "):
        assert hidden not in report, (hidden, report)
    status, report = run()
    assert status == 1 and "line 6   fault unplug --for 3s never fired" in report, report


def test_bad_scenarios_and_command_lines_run_nothing(board):
    if OPTIONS.emulator:
        print("    skip: shell hosts are for Linux")
        return
    lamp, _, hosts = make_class(board, {"right.sh": RIGHT})
    unreadable = write(os.path.join(board.folder, "syntax.yaml"), "steps: [{expect: {dout9: 1}}]\n")
    refused = write(os.path.join(board.folder, "refused.yaml"),
                    "setup: [set ain 1 300]\nsteps: [{expect: {dout1: 0}}]\n")
    frozen = write(os.path.join(board.folder, "frozen.yaml"),
                   "setup: [clock virtual]\nsteps: [{wait: 1s}]\n")
    kept = write(os.path.join(board.folder, "kept", "mine.txt"), "the user's\n")
    out = os.path.join(board.folder, "out")
    write(os.path.join(board.folder, "kept", "lamp.yaml"), LAMP)
    cases = [  # (arguments, what the error says)
        ([lamp, unreadable], "syntax.yaml: line 1"),
        ([lamp, refused], "refused.yaml: line 1"),
        ([frozen, lamp], "board time cannot move"),
        ([lamp, "--command", "sh"], "needs {}"),
        ([lamp, "--command", ""], "--command takes a command"),
        ([lamp, "--jobs", "0"], "--jobs takes a number"),
        ([lamp, "--timeout", "0s"], "--timeout takes a duration above 0"),
        ([lamp, os.path.join(board.folder, "kept", "lamp.yaml")], "two scenarios are named lamp"),
        ([lamp, "--out", os.path.dirname(kept)], "is not empty"),
        ([lamp, "--out", kept], "is not a folder"),
        ([lamp, "--hosts", os.path.join(board.folder, "none")], "cannot read the hosts' folder"),
    ]
    for args, message in cases:
        full = list(args)
        if "--command" not in full:
            full += ["--command", "sh {}"]
        if "--hosts" not in full:
            full += ["--hosts", hosts]
        if "--out" not in full:
            full += ["--out", out]
        status, table, err = grade(board, *full)
        assert status == 2 and message in err and table == "", (args, status, table, err)
        assert not os.path.exists(out) and os.listdir(os.path.join(board.folder, "pids")) == [], args
    with open(kept, encoding="utf-8") as file:
        assert file.read() == "the user's\n"


def test_ctrl_c_stops_every_pair(board):
    if OPTIONS.emulator:
        print("    skip: signals are checked on Linux")
        return
    hangs = {f"hangs{n}.sh": HANGS for n in range(3)}
    lamp, dark, hosts = make_class(board, hangs)
    out = os.path.join(board.folder, "out")
    run = start_grade(board, lamp, dark, "--hosts", hosts, "--command", "sh {}", "--timeout",
                      "60s", "--jobs", "4", "--out", out)
    folder = os.path.join(board.folder, "pids")
    deadline = time.monotonic() + 60
    while len(os.listdir(folder)) < 4 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert len(os.listdir(folder)) == 4, os.listdir(folder)
    time.sleep(0.5)
    started = time.monotonic()
    run.send_signal(signal.SIGINT)
    table, err = run.communicate(timeout=60)
    assert run.returncode == -signal.SIGINT, (run.returncode, table, err)
    assert time.monotonic() - started < 20
    assert b"interrupted" in table, table
    assert hosts_left(board) == [] and runs_left(board) == [], (hosts_left(board), runs_left(board))
    with open(os.path.join(out, "grade.json"), encoding="utf-8") as file:
        verdicts = [r["verdict"] for h in json.load(file)["hosts"] for r in h["results"].values()]
    assert "not run" in verdicts and "passed" not in verdicts, verdicts
    # A run stopped midway leaves no page, nor half of one.
    left = [name for _, _, names in os.walk(out) for name in names if name.endswith(".html")]
    assert left == [], left


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are built with the sanitizers: slower")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    OPTIONS.bin_dir = os.path.abspath(OPTIONS.bin_dir)
    simtests.OPTIONS = OPTIONS
    return simtests.run_tests(globals(), "z8055-grade-test-")


if __name__ == "__main__":
    sys.exit(main())
