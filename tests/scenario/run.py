#!/usr/bin/env python3
"""Runs `z8055-sim run` as CI and a careless user would: signals to the run with a host that
leaves its session, a network board named in the environment, the same scenario over and over
on a loaded machine, hosts that are slow, silent, dead or reach no board, steps that never
ran, a run started from another folder, and a report that streams."""

import argparse
import importlib.util
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))

# The simulated board's tests hold the Board fixture.
_spec = importlib.util.spec_from_file_location("simtests", os.path.join(HERE, "..", "sim", "run.py"))
simtests = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(simtests)

OPTIONS = None

# A host that keeps calling, and starts a second one that leaves its session: every process
# writes its id in the folder named by PIDS, so that the test can tell none is left.
RESTLESS_HOST = ["sh", "-c",
                 'echo $$ > "$PIDS/host"; '
                 'setsid sh -c \'echo $$ > "$PIDS/escaped"; while :; do z8055 ea 1 >/dev/null; '
                 'sleep 0.01; done\' & '
                 '(sh -c \'echo $$ > "$PIDS/orphan"; exec sleep 300\' &) ; '
                 'while :; do z8055 ea 0 >/dev/null; done']

LONG_SCENARIO = """\
name: a long wait
setup: [clock virtual --step 10ms]
steps:
  - expect: {dout1: 0}
  - wait: 1h
  - expect: {dout1: 1}
"""


def sim_program():
    return os.path.join(OPTIONS.bin_dir, "z8055-sim" + OPTIONS.suffix)


def write_scenario(board, text, name="scenario.yaml"):
    path = os.path.join(board.folder, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def run_env(board, **extra):
    temporary = os.path.join(board.folder, "tmp")
    os.makedirs(temporary, exist_ok=True)
    env = dict(board.env, PATH=board.bin_dir + os.pathsep + os.environ["PATH"], TMPDIR=temporary)
    env.update(extra)
    return env


def start_run(board, scenario, *args, cwd=None, **extra):
    """`z8055-sim run` in a session of its own, as a shell starts a job on a terminal."""
    return subprocess.Popen([sim_program(), "run", scenario, *args], env=run_env(board, **extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=cwd or board.folder, start_new_session=True)


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def runs_left(board):
    """The run folders left in the runs' temporary folder (Wine keeps a folder of its own)."""
    return [name for name in os.listdir(os.path.join(board.folder, "tmp"))
            if name.startswith("z8055-run-")]


def wait_for(condition, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def pids_in(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), encoding="ascii") as file:
            text = file.read().strip()
        if text:
            found[name] = int(text)
    return found


def test_stopping_the_run_stops_everything_it_started(board):
    """SIGINT to the run's group as a terminal sends it, SIGTERM and SIGHUP to the run, SIGKILL
    to the host, and a reader of the report that goes away: the host and what it started, in
    another session included, end; the run's folder goes; the report so far says so; the
    user's board is untouched."""
    if OPTIONS.emulator:
        print("    skip: signals and sessions are checked on Linux")
        return
    board.sim("set", "ain", 1, 33)
    before = board.state_bytes()
    scenario = write_scenario(board, LONG_SCENARIO)
    for how in ("SIGINT to the group", "SIGTERM", "SIGHUP", "SIGKILL to the host",
                "the reader goes away"):
        pids = tempfile.mkdtemp(dir=board.folder)
        junit = os.path.join(board.folder, "run.xml")
        run = start_run(board, scenario, "--junit", junit, "--timeout", "60s", "--",
                        *RESTLESS_HOST, PIDS=pids)
        assert wait_for(lambda: len(pids_in(pids)) == 3), (how, pids_in(pids))
        started = pids_in(pids)
        if how == "the reader goes away":
            run.stdout.readline()
            run.stdout.close()
            err = run.stderr.read()
            assert run.wait(timeout=30) == 1 and b"cannot write the report" in err, (how, err)
        elif how == "SIGKILL to the host":
            os.kill(started["host"], signal.SIGKILL)
            # Without its host the run moves time itself, and ends.
            out, err = run.communicate(timeout=60)
            assert run.returncode == 1, (how, out, err)
            assert re.search(rb"host program died of signal 9 at board time \d+\.\d{3} s", out), out
        else:
            sent = getattr(signal, how.split()[0])
            if how.endswith("group"):
                os.killpg(run.pid, sent)
            else:
                run.send_signal(sent)
            out, err = run.communicate(timeout=30)
            assert run.returncode == -sent, (how, run.returncode, out, err)
            assert b"  interrupted at board time " in out, (how, out)
            assert re.search(rb"  -  +not run  line 5 +wait 1 h\n", out), (how, out)
            assert b"INTERRUPTED: 1 of 4 failed, 2 not run" in out, (how, out)
            suite = xml.etree.ElementTree.parse(junit).getroot().find("testsuite")
            assert suite.get("skipped") == "2", (how, suite.attrib)
        assert wait_for(lambda: not any(alive(pid) for pid in started.values()), 10), \
            (how, {name: pid for name, pid in started.items() if alive(pid)})
        assert runs_left(board) == [], how
        assert board.state_bytes() == before, how


def test_a_network_board_in_the_environment_is_not_the_hosts(board):
    """With Z8055_BOARD naming a live server, the host's calls reach the run's board alone."""
    if OPTIONS.emulator or not OPTIONS.device_library:
        print("    skip: the server runs the native simulated board's library")
        return
    served = os.path.join(board.folder, "served")
    os.makedirs(served)
    env = {key: value for key, value in os.environ.items() if not key.startswith("Z8055")}
    env["Z8055_SIM_STATE"] = os.path.join(served, "board")
    server = subprocess.Popen([os.path.join(OPTIONS.bin_dir, "z8055-server"), "--port", "0",
                               "--library", OPTIONS.device_library], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        address = server.stdout.readline().decode().strip()
        assert address.startswith("tcp://127.0.0.1:"), address
        scenario = write_scenario(board, """\
setup: [clock virtual --step 10ms]
steps:
  - wait: 1s
  - expect: {dout5: 1, aout1: 200}
""")
        run = start_run(board, scenario, "--", "sh", "-c", "z8055 sb 4 1; z8055 sa 0 200",
                        Z8055_BOARD=address)
        out, err = run.communicate(timeout=60)
        assert run.returncode == 0, (out, err)
        shown = subprocess.run([sim_program(), "show", "--json"], env=env, capture_output=True,
                               timeout=30, check=True)
        state = json.loads(shown.stdout)
        assert state["digital_outputs"][4] == 0 and state["analog_outputs"][0] == 0, \
            "the run's host reached the served board"
    finally:
        server.terminate()
        server.wait(timeout=30)


def test_the_same_scenario_gives_the_same_report_on_a_loaded_machine(board):
    """Calls and channels judged at board time: twenty runs (a few under the sanitizers and
    Wine) with every core kept busy give one report, whatever the host's speed."""
    scenario = """\
setup:
  - clock virtual --step 50ms
  - wire dout 1 ain 1 --gain 200 --offset 20 --lag 2s
steps:
  - expect: {call: ReadAnalogChannel(1)}
  - wait: 200ms
  - expect: {call: ReadAnalogChannel(1)}
  - expect: {call: SetDigitalChannel(1), made: false}
  - expect: {dout1: 1, within: 3s}
  - expect: {call: SetDigitalChannel(1)}
  - expect: {ain1: {min: 60, max: 255}, within: 3s}
  - expect: {ain1: {min: 100, max: 255}, for: 500ms}
"""
    runs = 20 if not (OPTIONS.emulator or OPTIONS.sanitized) else 3
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 2)]
    reports = set()
    try:
        for _ in range(runs):
            status, report, err = simtests.run_scenario(board, scenario, "--timeout", "120s",
                                                        "--", "z8055-thermostat")
            assert status in (0, 1), (report, err)
            reports.add("\n".join(line for line in report.splitlines()
                                  if line.startswith(("  ok", "  FAIL", "  -"))))
    finally:
        for process in busy:
            process.kill()
            process.wait()
    assert len(reports) == 1, "\n----\n".join(reports)
    report = reports.pop()
    assert re.search(r"  FAIL +0\.000 s  line 5 +a call ReadAnalogChannel\(1\): no such call",
                     report), report


def test_the_report_says_what_happened_to_the_host(board):
    """Too slow for the timeout, silent, dead, or never reaching the run's board: each said as
    it is, with board time, and how long since the last call."""
    if OPTIONS.emulator:
        print("    skip: the shell hosts run on Linux")
        return
    scenario = write_scenario(board, """\
setup: [clock virtual --step 10ms]
steps:
  - wait: 1h
""")
    for host, timeout, said in (
            (["sh", "-c", "while :; do z8055 ea 0 >/dev/null; sleep 0.03; done"], "3s",
             r"the run passed its timeout at board time \d+\.\d{3} s: the host program is too "
             r"slow for the timeout: \d+\.\d calls per second, the last one \d\.\d s ago"),
            (["sh", "-c", "z8055 ea 0; exec sleep 60"], "4s",
             r"the run passed its timeout at board time 0\.0[1-3]0 s: the host program hangs: "
             r"no call for [2-4]\.\d s"),
            (["sh", "-c", "z8055 ea 0 >/dev/null; z8055 ea 1 >/dev/null; kill -9 $$"], "30s",
             r"host program died of signal 9 at board time 0\.040 s"),
            (["sleep", "60"], "3s",
             r"the host program made no call on the run's board in \d\.\d s: it may load "
             r"another device library"),
            (["true"], "30s", r"the host program ended without a call on the run's board")):
        started = time.monotonic()
        status, report, err = simtests.run_scenario(board, scenario, "--timeout", timeout, "--",
                                                    *host)
        assert status == 1 and re.search(said, report), (host, report, err)
        assert time.monotonic() - started < 60, host


def test_every_step_is_accounted_for(board):
    """Steps after one that stops the run are listed as not run, and skipped in JUnit; a JUnit
    file that cannot be made is refused before anything runs."""
    scenario = """\
name: stops early
setup: [clock virtual]
steps:
  - expect: {ain1: 128}
  - do: signal ain 1 sine --period 1s
  - set: ain 1 5
  - expect: {ain1: 5}
  - wait: 1s
"""
    junit = os.path.join(board.folder, "steps.xml")
    status, report, err = simtests.run_scenario(board, scenario, "--junit",
                                                simtests.program_path(junit))
    assert status == 1, (report, err)
    lines = [line for line in report.splitlines() if line.startswith(("  ok", "  FAIL", "  -"))]
    assert [line.split()[0] for line in lines] == ["ok", "ok", "FAIL", "-", "-"], report
    assert "FAILED: 1 of 4 failed, 2 not run" in report, report
    suite = xml.etree.ElementTree.parse(junit).getroot().find("testsuite")
    assert (suite.get("tests"), suite.get("failures"), suite.get("skipped")) == ("4", "1", "2")
    skipped = [case.get("name") for case in suite.iter("testcase")
               if case.find("skipped") is not None]
    assert skipped == ["line 7: ain1 = 5", "line 8: wait 1 s"], skipped

    board.sim("set", "ain", 1, 9)
    before = board.state_bytes()
    for bad in (os.path.join(board.folder, "no-such-folder", "x.xml"), board.folder):
        status, report, err = simtests.run_scenario(board, scenario, "--junit",
                                                    simtests.program_path(bad))
        assert status == 2 and report == "" and "the JUnit report" in err, (bad, status, report, err)
    assert board.state_bytes() == before
    assert runs_left(board) == [], runs_left(board)


def test_a_file_named_again_and_again_is_not_held_again_and_again(board):
    """A file signal's series is read with the scenario: a text under 1 MiB that names one
    file in thirty thousand steps is refused at the step that passes the bound, within 64 MiB,
    and nothing runs."""
    with open(os.path.join(board.folder, "s.csv"), "w", encoding="ascii") as file:
        file.write("t_s,ain1\n" + "".join(f"{i / 100:.2f},{i % 256}\n" for i in range(1024)))
    steps = "  - do: signal ain 1 file s.csv\n" * 30000
    memory = None if OPTIONS.sanitized or OPTIONS.emulator else simtests.limit_memory(64 << 20)
    status, report, err = simtests.run_scenario(board, "steps:\n" + steps, preexec_fn=memory)
    assert status == 2 and report == "", (status, err[-300:])
    assert "line 66, column 5: the scenario's file signals hold more than 65536 points" in err, \
        err[-300:]
    status, report, err = simtests.run_scenario(board, "steps:\n" + steps[:len(steps) // 500])
    assert status == 0, (report, err)


def test_the_junit_report_replaces_only_a_report(board):
    """The JUnit path is checked before anything runs: a device, a FIFO or the scenario itself is
    refused and left as it was, whether the run would pass or not; a run killed outright leaves
    a report that fails, never an empty file."""
    if OPTIONS.emulator:
        print("    skip: devices and FIFOs are checked on Linux")
        return
    scenario = write_scenario(board, "setup: [clock virtual]\nsteps:\n  - expect: {dout1: 0}\n")
    bad_setup = write_scenario(board, "setup: [signal ain 1 sine --period 1s, set ain 1 5]\nsteps: []\n",
                               name="bad.yaml")
    device = os.path.join(board.folder, "null")
    os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    fifo = os.path.join(board.folder, "fifo")
    os.mkfifo(fifo)
    for text in (scenario, bad_setup):
        for path, said in ((device, "would replace what is not a regular file"),
                           (fifo, "would replace what is not a regular file"),
                           (text, "would replace the scenario")):
            run = start_run(board, text, "--junit", path)
            out, err = run.communicate(timeout=30)
            assert run.returncode == 2 and said.encode() in err, (path, out, err)
            assert os.path.exists(path), path
    assert stat.S_ISCHR(os.stat(device).st_mode) and stat.S_ISFIFO(os.stat(fifo).st_mode)
    for text in (scenario, bad_setup):
        with open(text, encoding="utf-8") as file:
            assert file.read().startswith("setup:"), text

    junit = os.path.join(board.folder, "killed.xml")
    host = os.path.join(board.folder, "host.pid")
    run = start_run(board, write_scenario(board, LONG_SCENARIO), "--junit", junit, "--", "sh",
                    "-c", f"echo $$ > {host}; while :; do z8055 ea 0 >/dev/null; done")
    assert wait_for(lambda: os.path.exists(junit) and os.path.exists(host)
                    and os.path.getsize(host) > 0), "no report"
    run.kill()
    # Nothing outlives SIGKILL's target on its behalf: the host is this test's to end.
    with open(host, encoding="ascii") as file:
        os.kill(int(file.read()), signal.SIGKILL)
    run.communicate(timeout=30)
    suite = xml.etree.ElementTree.parse(junit).getroot().find("testsuite")
    assert suite.get("failures") == "1", suite.attrib
    assert "the run did not end" in suite.find("testcase/failure").get("message")


def test_a_request_to_stop_during_the_hosts_stop_is_kept(board):
    """SIGINT while the run stops a host that takes its time (it ignores SIGTERM) still ends
    the run as interrupted, by the signal."""
    if OPTIONS.emulator:
        print("    skip: signals are checked on Linux")
        return
    scenario = write_scenario(board, """\
setup: [clock virtual --step 10ms]
steps:
  - expect: {dout1: 0}
""")
    run = start_run(board, scenario, "--", "sh", "-c",
                    'trap "" TERM; while :; do z8055 ea 0 >/dev/null; done')
    assert run.stdout.readline().startswith(b"Scenario")
    # The one step passes at once; the host then takes a second to stop.
    while not run.stdout.readline().startswith(b"  ok"):
        pass
    time.sleep(0.3)
    run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=30)
    assert run.returncode == -signal.SIGINT, (out, err)
    assert b"INTERRUPTED" in out, out


def test_a_host_that_replaces_the_board_fails_the_run(board):
    """A host that resets the board (as a script written for the user's own board might) takes
    board time away from the scenario: the run fails and says so."""
    if OPTIONS.emulator:
        print("    skip: the shell host runs on Linux")
        return
    status, report, err = simtests.run_scenario(board, """\
setup:
  - clock virtual --step 10ms
  - set ain 1 200
steps:
  - wait: 1s
  - expect: {ain1: 128, for: 2s}
""", "--", "sh", "-c", "z8055-sim reset >/dev/null; while :; do z8055 ea 0 >/dev/null; done")
    assert status == 1 and "behind the run's back" in report, (report, err)


def test_a_call_made_long_ago_is_still_counted(board):
    """A call expected once, early, in a run longer than the log of calls keeps."""
    if OPTIONS.emulator or not OPTIONS.device_library:
        print("    skip: the in-process host runs natively")
        return
    host = ("import z8055\nboard = z8055.Board()\nboard.set_digital_output(8, True)\n"
            "while True:\n    board.analog_input(1)\n")
    status, report, err = simtests.run_scenario(board, """\
setup: [clock virtual --step 1ms]
timeout: 120s
steps:
  - expect: {dout8: 1, within: 1s}
  - wait: 40s
  - expect: {call: SetDigitalChannel(8)}
  - expect: {call: SetDigitalChannel(8), made: false}
""", "--", sys.executable, "-c", host, timeout=180, extra_env=simtests.python_package_env())
    lines = [line for line in report.splitlines() if line.startswith(("  ok", "  FAIL"))]
    assert [line.split()[0] for line in lines] == ["ok", "ok", "ok", "FAIL"], (report, err)
    assert "SetDigitalChannel(8): 1 call" in lines[2], lines


def test_a_scenario_runs_the_same_from_any_folder(board):
    """The scenario's own host runs beside the scenario; a host given with -- runs where the
    user is."""
    if OPTIONS.emulator:
        print("    skip: the shell host runs on Linux")
        return
    tank = os.path.join(board.folder, "tank")
    os.makedirs(tank)
    with open(os.path.join(tank, "tank.sh"), "w", encoding="ascii") as file:
        file.write("z8055 sb 0 1\n")
    write_scenario(board, """\
host: [sh, tank.sh]
setup: [clock virtual --step 10ms]
steps:
  - wait: 1s
  - expect: {dout1: 1}
""", name=os.path.join("tank", "tank.yaml"))
    elsewhere = os.path.join(board.folder, "elsewhere")
    os.makedirs(elsewhere)
    for scenario, cwd in (("tank/tank.yaml", board.folder), ("../tank/tank.yaml", elsewhere),
                          ("tank.yaml", tank)):
        run = start_run(board, scenario, cwd=cwd)
        out, err = run.communicate(timeout=60)
        assert run.returncode == 0, (scenario, cwd, out, err)
    # With --, the user's folder: tank.sh is not found from elsewhere.
    run = start_run(board, "../tank/tank.yaml", "--", "sh", "tank.sh", cwd=elsewhere)
    out, err = run.communicate(timeout=60)
    assert run.returncode == 1 and b"tank.sh" in err, (out, err)


def test_the_report_streams(board):
    """Each line of the report reaches the reader once decided, before the run ends."""
    if OPTIONS.emulator:
        print("    skip: pipes are read as they come on Linux")
        return
    scenario = write_scenario(board, LONG_SCENARIO)
    run = start_run(board, scenario, "--timeout", "60s", "--", "sh", "-c",
                    "while :; do z8055 ea 0 >/dev/null; sleep 0.05; done")
    try:
        lines = [run.stdout.readline() for _ in range(4)]
        assert lines[3].startswith(b"  ok ") and b"dout1 = 0" in lines[3], lines
        assert run.poll() is None, "the first step's line came only at the end"
    finally:
        run.send_signal(signal.SIGTERM)
        run.communicate(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    parser.add_argument("--device-library", default=None,
                        help="the simulated board's libz8055d.so, for the served board")
    parser.add_argument("--sanitized", action="store_true",
                        help="programs built with the sanitizers: the heavy tables run a subset")
    global OPTIONS
    OPTIONS = parser.parse_args()
    OPTIONS.suffix = ".exe" if OPTIONS.emulator else ""
    OPTIONS.runs = 8
    OPTIONS.bin_dir = os.path.abspath(OPTIONS.bin_dir)
    simtests.OPTIONS = OPTIONS
    return simtests.run_tests(globals(), "z8055-run-test-")


if __name__ == "__main__":
    sys.exit(main())
