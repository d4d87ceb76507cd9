#!/usr/bin/env python3
"""Runs `z8055-sim run` as CI and a careless user would: signals to the run with a host that
leaves its session, a network board named in the environment, the same scenario over and over
on a loaded machine, hosts that are slow, silent, dead or reach no board, steps that never
ran, a run started from another folder, and a report that streams."""

import argparse
import html.parser
import importlib.machinery
import json
import os
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time
import types
import xml.etree.ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))

# The simulated board's tests hold the Board fixture.
simtests = types.ModuleType("simtests")
simtests.__file__ = os.path.join(HERE, "..", "sim", "run.py")
importlib.machinery.SourceFileLoader("simtests", simtests.__file__).exec_module(simtests)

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


def read_until(stream, marker, seconds=30):
    """What a pipe gives until `marker` has come (or the time is up, or it ends)."""
    got = b""
    end = time.monotonic() + seconds
    while marker not in got and time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        got += chunk
    return got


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
            # Stopped once the first step has been played, which a loaded machine may
            # schedule after the host has started all it starts.
            seen = read_until(run.stdout, b"dout1 = 0")
            assert b"dout1 = 0" in seen, (how, seen)
            sent = getattr(signal, how.split()[0])
            if how.endswith("group"):
                os.killpg(run.pid, sent)
            else:
                run.send_signal(sent)
            out, err = run.communicate(timeout=30)
            out = seen + out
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


def verdict_lines(report):
    """The report's lines of steps and faults, which board time alone decides."""
    return [line for line in report.splitlines()
            if line.startswith(("  ok", "  FAIL", "  -", "       "))]


def junit_cases(path):
    """Each test case of a JUnit file by name: its failure's message, or its output."""
    suite = xml.etree.ElementTree.parse(path).getroot().find("testsuite")
    cases = {}
    for case in suite.iter("testcase"):
        failure = case.find("failure")
        output = case.find("system-out")
        cases[case.get("name")] = ("failed: " + failure.get("message") if failure is not None
                                   else output.text if output is not None else "passed")
    return cases


# A board whose clock the run moves alone: each fault begins and ends at the board time its
# step gives, and expectations see the board as the faults make it. The looks of a `within`
# over 5 s are 5 ms apart, so that the open wire's end at 5 s is seen at 5.000 s.
FAULT_TIMES = """\
setup:
  - clock virtual
  - set ain 1 40
  - fault stuck din 3 1
steps:
  - fault: open ain 1
    at: 2s
    for: 3s
  - expect: {ain1: 40, din3: 1}
  - wait: 1999ms
  - expect: {ain1: 40}
  - wait: 1ms
  - expect: {ain1: 255}
  - expect: {ain1: 40, within: 5s}
  - fault: stuck din 2 1
  - expect: {din2: 1, din3: 1}
  - wait: 500ms
  - fault: clear
  - expect: {din2: 0, din3: 0}
"""


def test_faults_fire_at_the_board_times_their_steps_give(board):
    """Faults of the setup and the steps, at a chosen board time, now, with an end and without:
    the report tells each firing and end at its board time, the expectations see the faults,
    the JUnit file has a passing case per fault with its times, and the same run twice gives
    the same report."""
    junit = os.path.join(board.folder, "faults.xml")
    reports = []
    for _ in range(2):
        status, report, err = simtests.run_scenario(board, FAULT_TIMES, "--junit",
                                                    simtests.program_path(junit))
        assert status == 0, (report, err)
        assert "PASSED: every expectation held (6), every fault fired (3)" in report, report
        reports.append(verdict_lines(report))
    assert reports[0] == reports[1], reports
    wanted = [
        r"  ok +0\.000 s  line 4 +fault stuck din 3 1 fired at 0\.000 s",
        r"  ok +0\.000 s  line 6 +fault open ain 1 --for 3s at 2 s",
        r"  ok +0\.000 s  line 9 +ain1 = 40, din3 = 1: seen",
        r"  ok +1\.999 s  line 10 +wait 1999 ms",
        r"  ok +1\.999 s  line 11 +ain1 = 40: seen",
        r"  ok +2\.000 s  line 6 +fault open ain 1 --for 3s fired at 2\.000 s",
        r"  ok +2\.000 s  line 12 +wait 1 ms",
        r"  ok +2\.000 s  line 13 +ain1 = 255: seen",
        r"       +5\.000 s  line 6 +fault open ain 1 --for 3s ended at 5\.000 s",
        r"  ok +5\.000 s  line 14 +ain1 = 40 within 5 s: reached at 5\.000 s",
        r"  ok +5\.000 s  line 15 +fault stuck din 2 1 fired at 5\.000 s",
        r"  ok +5\.000 s  line 15 +fault stuck din 2 1",
        r"  ok +5\.000 s  line 16 +din2 = 1, din3 = 1: seen",
        r"  ok +5\.500 s  line 17 +wait 500 ms",
        r"       +5\.500 s  line 4 +fault stuck din 3 1 ended at 5\.500 s",
        r"       +5\.500 s  line 15 +fault stuck din 2 1 ended at 5\.500 s",
        r"  ok +5\.500 s  line 18 +fault clear",
        r"  ok +5\.500 s  line 19 +din2 = 0, din3 = 0: seen",
    ]
    lines = reports[0]
    assert len(lines) == len(wanted), "\n".join(lines)
    for line, pattern in zip(lines, wanted):
        assert re.fullmatch(pattern, line), (pattern, "\n".join(lines))
    cases = junit_cases(junit)
    assert cases["line 4: fault stuck din 3 1"] == "fired at 0.000 s, ended at 5.500 s", cases
    assert cases["line 6: fault open ain 1 --for 3s"] == "fired at 2.000 s, ended at 5.000 s", \
        cases
    assert cases["line 15: fault stuck din 2 1"] == "fired at 5.000 s, ended at 5.500 s", cases


def test_a_fault_that_never_fired_fails_the_run(board):
    """A fault whose board time the run never reached, because the steps ended, a step stopped
    the run, or the fault was cleared first, fails the run in the report and in JUnit; an at:
    that has passed when its step is played fails that step."""
    for scenario, host, said, case in (
            ("setup: [clock virtual]\nsteps:\n"
             "  - fault: unplug\n    at: 10s\n    for: 3s\n  - wait: 8s\n", [],
             r"  FAIL +never  line 3 +fault unplug --for 3s never fired: the run ended at "
             r"8\.000 s",
             ("line 3: fault unplug --for 3s", "failed: never fired: the run ended at 8.000 s")),
            ("setup: [clock virtual]\nsteps:\n"
             "  - fault: open ain 2\n    at: 10s\n  - wait: 1s\n  - fault: clear open\n"
             "  - wait: 20s\n", [],
             r"  FAIL +1\.000 s  line 3 +fault open ain 2 was cleared before it began",
             ("line 3: fault open ain 2", "failed: never fired: cleared at 1.000 s")),
            # The host dies at once: the run moves time alone and the step's hold fails first.
            ("setup: [clock virtual --step 10ms]\nsteps:\n"
             "  - fault: stuck dout 2 1\n    at: 1min\n  - expect: {dout1: 1, within: 2s}\n",
             ["sh", "-c", "z8055 ea 0 >/dev/null; exit 3"],
             r"  FAIL +never  line 3 +fault stuck dout 2 1 never fired: the run ended at "
             r"2\.0[0-9]0 s",
             None),
            ("setup: [clock virtual, signal ain 1 square --period 4s --min 0 --max 200]\n"
             "steps:\n  - expect: {ain1: 0, within: 5s}\n"
             "  - fault: open ain 1\n    at: 1s\n", [],
             r"  FAIL +2\.000 s  line 4 +fault open ain 1 at 1 s: at 1 s has passed: the run is "
             r"2 s from its start",
             None)):
        if host and OPTIONS.emulator:
            print("    skip: the shell host runs on Linux")
            continue
        junit = os.path.join(board.folder, "never.xml")
        status, report, err = simtests.run_scenario(
            board, scenario, "--junit", simtests.program_path(junit), *(["--"] + host if host
                                                                        else []))
        assert status == 1, (scenario, report, err)
        assert any(re.fullmatch(said, line) for line in verdict_lines(report)), (said, report)
        assert report.rstrip().splitlines()[-1].startswith("FAILED"), report
        if case:
            assert junit_cases(junit)[case[0]] == case[1], junit_cases(junit)


def test_a_bad_fault_step_is_refused_where_it_is_wrong(board):
    """Keys a fault step does not take, at: and for: where they mean nothing, and words the
    fault command refuses: exit 2 with the place, before anything runs."""
    head = "setup: [clock virtual]\nsteps:\n"
    for steps, place, said in (
            ("  - fault: open ain 1\n    at: 2s\n    until: 3s\n", "line 5, column 5",
             "unknown key 'until' (a fault step takes fault, at, for)"),
            ("  - fault: clear\n    for: 3s\n", "line 4, column 10",
             "fault: clear takes no for"),
            ("  - fault: clear stuck\n    at: 3s\n", "line 4, column 9",
             "fault: clear takes no at"),
            ("  - wait: 4s\n  - expect: {ain1: 128, for: 1s}\n  - fault: open ain 1\n"
             "    at: 4500ms\n", "line 6, column 9",
             "at 4500 ms has passed when this step is played, at 5 s at the earliest"),
            ("  - fault: unplug --for 2s\n    for: 3s\n", "line 4, column 10",
             "for: and --for both give how long"),
            ("  - fault: unplug\n    for: 0s\n", "line 4, column 10",
             "a duration here is above 0"),
            ("  - fault: open ain 1\n    at: soon\n", "line 4, column 9", "soon"),
            ("  - fault: open ain 3\n", "line 3, column 12", "there is no analog input '3'"),
            ("  - fault: melt dout 1\n", "line 3, column 12", "melt"),
            ("  - do: fault unplug\n", "line 3, column 9", "unplug")):
        status, report, err = simtests.run_scenario(board, head + steps)
        assert status == 2 and report == "", (steps, status, report, err)
        assert f"{place}: " in err and said in err, (steps, place, said, err)
    status, report, err = simtests.run_scenario(board, "setup: [fault open ain 9]\nsteps: []\n")
    assert status == 2 and "line 1, column 9" in err, (report, err)
    assert runs_left(board) == [], runs_left(board)


def examples_path(name):
    return os.path.join(simtests.EXAMPLES, name)


def test_the_thermostat_meets_a_loose_thermometer_and_a_pulled_cable(board):
    """The thermostat switches the heater off when its thermometer reads 255 and says so; the
    one that takes 255 for a spike keeps heating and fails, the report saying so; a pulled
    cable for three seconds is waited out, and a thermostat that ends when the board goes away
    fails. The console thermostat does the same at the same board times."""
    if OPTIONS.emulator:
        print("    skip: the examples' hosts are Linux programs here")
        return
    loose = examples_path("thermostat_loose.yaml")
    unplugged = examples_path("thermostat_unplugged.yaml")
    # A thermostat that ends when the board goes away, as the example once did.
    quitter = ["sh", "-c", 'while t=$(z8055 ea 0) && [ "$t" -ge 0 ]; do '
               'if [ "$t" -lt 95 ]; then z8055 sb 0 1; elif [ "$t" -gt 105 ]; then z8055 sb 0 0; '
               'fi >/dev/null; done; echo "no board" >&2; exit 1']
    cases = [
        (loose, ["z8055-thermostat"], 0, r"  ok +20\.000 s  line 16 +fault open ain 1 fired at "
         r"20\.000 s"),
        (unplugged, ["z8055-thermostat"], 0, r"  ok +.* fault unplug --for 3s fired at .*"),
        (unplugged, quitter, 1, r"  host program exited with status 1 at board time .*"),
    ]
    if not OPTIONS.sanitized:
        cases += [
            (loose, [], 0, r"  ok +20\.000 s  line 19 +ain1 = 255 within 30 s: reached at "
             r"20\.000 s"),
            (loose, ["python3", "thermostat_unguarded.py"], 1,
             r"  FAIL +22\.000 s  line 20 +dout1 = 0 within 2 s: not reached: dout1 = 1 at "
             r"22\.000 s"),
            (unplugged, [], 0, r"  ok +.* ain1 from 90 to 110 for 10 min: held until .*"),
        ]
    reports = {}
    for scenario, host, wanted, said in cases:
        status, report, err = simtests.run_scenario(
            board, scenario, "--timeout", "150s", *(["--"] + host if host else []),
            folder=simtests.EXAMPLES)
        assert status == wanted, (scenario, host, report, err)
        assert any(re.fullmatch(said, line) for line in report.splitlines()), \
            (scenario, host, said, report)
        if not host or host[0] == "z8055-thermostat":
            reports.setdefault(scenario, []).append(verdict_lines(report))
        if not host and scenario == loose:
            assert "thermostat: the thermometer reads 255, its wire is loose: heater off" in err, err
        if not host and scenario == unplugged:
            assert "thermostat: the board is gone: waiting for it" in err, err
            assert "thermostat: back to normal" in err, err
    # The Python thermostat and the console one see the same board at the same board times.
    for scenario, seen in reports.items():
        assert all(lines == seen[0] for lines in seen), (scenario, seen)


class PageReader(html.parser.HTMLParser):
    """A run's page as its marks, fault bands, tables and the texts of its elements."""

    def __init__(self):
        super().__init__()
        self.tags = []
        self.marks = []  # [verdict, seconds, [(channel, fill)], title]
        self.faults = []  # the bands' titles
        self.texts = {}  # class of an element holding text: its text
        self.rows = {}  # class of a table: its rows, each its cells' texts
        self.titles = []
        self._open = []
        self._table = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        classes = (attrs.get("class") or "").split()
        if tag == "g" and "mark" in classes:
            self.marks.append([classes[1], attrs["data-at"], [], None])
        if tag == "circle" and self.marks:
            self.marks[-1][2].append((attrs["data-channel"], attrs["fill"]))
        if tag == "rect" and "fault" in classes:
            self.faults.append(None)
        if tag == "table":
            self._table = classes[0]
            self.rows[self._table] = []
        if tag == "tr" and self._table:
            self.rows[self._table].append([])
        if tag in ("td", "th") and self._table:
            self.rows[self._table][-1].append("")
        self._open.append((tag, classes[0] if classes else None))

    def handle_endtag(self, tag):
        while self._open and self._open.pop()[0] != tag:
            pass
        if tag == "table":
            self._table = None

    def handle_data(self, data):
        if not self._open:
            return
        tag, kind = self._open[-1]
        if tag == "title":
            self.titles.append(data)
            parent = self._open[-2][0] if len(self._open) > 1 else None
            if parent == "g" and self.marks and self.marks[-1][3] is None:
                self.marks[-1][3] = data
            if parent == "rect":
                self.faults[-1] = data
        if tag in ("td", "th") and self._table:
            self.rows[self._table][-1][-1] += data
        for tag, kind in self._open:
            if kind:
                self.texts[kind] = self.texts.get(kind, "") + data


def read_page(path):
    reader = PageReader()
    with open(path, encoding="utf-8") as file:
        reader.feed(file.read())
    return reader


PASS_FILL = "#1a7f37"
FAIL_FILL = "#d1242f"

# A host that makes twenty calls of SetDigitalChannel(1), each a step of the clock's 10 ms, and
# a scenario that judges it and a fault: its marks' board times come from board time alone.
PAGE_SCENARIO = """\
name: 'page "><img src=x onerror=alert(1)> <script>alert(2)</script>'
setup:
  - clock virtual --step 10ms
steps:
  - wait: 2s
  - expect: {dout1: 1}
  - expect: {call: SetDigitalChannel(1)}
  - fault: stuck din 3 1
    at: 3s
    for: 2s
  - wait: 2s
  - expect: {din3: 0, din2: 0}
  - wait: 2s
  - expect: {din3: 0}
  - expect: {dout2: 1, for: 1s}
"""
PAGE_HOST = ["sh", "-c", "i=0; while [ $i -lt 20 ]; do z8055 sb 0 1 >/dev/null; i=$((i+1)); done"]


def test_the_page_shows_the_run(board):
    """run --html: each judged step marked at its board time on its channels, green or red,
    with its text; the first failure at the top with its line; the fault as a band and in its
    table; the host's calls listed and as ticks; every text of the scenario's and the host's
    escaped, nothing that runs or loads; --brief hides in the page what it hides in the
    report; a link or another user's file at the path is refused and left as it was."""
    if OPTIONS.emulator:
        print("    skip: the page's host is a shell loop, run on Linux")
        return
    scenario = write_scenario(board, PAGE_SCENARIO)
    page = os.path.join(board.folder, "run.html")
    status, report, err = simtests.run_scenario(board, scenario, "--html",
                                                simtests.program_path(page), "--", *PAGE_HOST)
    assert status == 1, (report, err)
    seen = read_page(page)
    marks = [(verdict, at, sorted(channels)) for verdict, at, channels, _ in seen.marks]
    passed, failed = [("dout1", PASS_FILL)], [("din2", FAIL_FILL), ("din3", FAIL_FILL)]
    assert marks == [("pass", "2.000", passed), ("pass", "2.000", [("steps", PASS_FILL)]),
                     ("fail", "4.000", failed), ("pass", "6.000", [("din3", PASS_FILL)]),
                     ("fail", "6.000", [("dout2", FAIL_FILL)])], marks
    assert seen.marks[2][3].startswith("line 12: din"), seen.marks[2][3]
    assert [row[:2] for row in seen.rows["marks"][1:]] == [
        ["2.000 s", "ok"], ["2.000 s", "ok"], ["4.000 s", "FAIL"], ["6.000 s", "ok"],
        ["6.000 s", "FAIL"]], seen.rows["marks"]
    assert seen.texts["first-failure"].startswith("First failure: line 12: din"), seen.texts
    assert seen.texts["verdict"].startswith("FAILED: 2 of 6 failed"), seen.texts["verdict"]
    assert seen.faults == ["line 8: fault stuck din 3 1 --for 2s"], seen.faults
    assert seen.rows["faults"][1] == ["line 8: fault stuck din 3 1 --for 2s", "3.000 s",
                                      "5.000 s"], seen.rows["faults"]
    assert seen.texts["calls"].count("SetDigitalChannel(1)") == 20, seen.texts["calls"]
    # The host's calls, all in its first second of board time, tick the axis there alone.
    with open(page, encoding="utf-8") as file:
        ticks = [int(x) for x in re.findall(r"M(\d+) ", re.search(r'class="call" d="([^"]*)"',
                                                                  file.read()).group(1))]
    assert len(ticks) >= 20 and max(ticks) < min(ticks) + 200, ticks
    # The scenario's name is text, as it was written: no element of its own.
    assert seen.titles[0] == ('Scenario ' + simtests.program_path(scenario) +
                              ': page "><img src=x onerror=alert(1)> <script>alert(2)</script>')
    assert not {"img", "script", "iframe", "object", "link"} & set(seen.tags), set(seen.tags)

    status, report, err = simtests.run_scenario(board, scenario, "--brief", "--html",
                                                simtests.program_path(page), "--", *PAGE_HOST)
    assert status == 1, (report, err)
    with open(page, encoding="utf-8") as file:
        text = file.read()
    for hidden in ("din3 = 0", "dout2 = 1", "stuck", "SetDigitalChannel(1):", "line 12"):
        assert hidden not in text, hidden
    seen = read_page(page)
    assert [(at, channels) for _, at, channels, _ in seen.marks][2] == \
        ("4.000", [("steps", FAIL_FILL)]), seen.marks
    assert seen.texts["first-failure"].startswith("First failure: step 6"), seen.texts
    assert seen.faults == ["fault 1"], seen.faults

    # A host's name is the host's text: a program that cannot start says so, escaped.
    status, report, err = simtests.run_scenario(board, scenario, "--html",
                                                simtests.program_path(page), "--",
                                                "<script>alert(3)</script>")
    assert status == 1, (report, err)
    seen = read_page(page)
    assert "host program <script>alert(3)</script>" in seen.texts["first-failure"], seen.texts
    assert "script" not in seen.tags, seen.tags

    # The page and the JUnit report in one file: one would be lost, so nothing runs.
    both = os.path.join(board.folder, "both.out")
    for junit in (both, os.path.join(board.folder, ".", "both.out")):
        status, report, err = simtests.run_scenario(
            board, scenario, "--junit", simtests.program_path(junit), "--html",
            simtests.program_path(both), "--", *PAGE_HOST)
        assert status == 2 and report == "" and "would both be" in err, (junit, status, err)
        assert not os.path.exists(both)

    if OPTIONS.emulator:
        return
    assert stat.S_IMODE(os.stat(page).st_mode) & 0o077 == 0, oct(os.stat(page).st_mode)
    with open(page, "w", encoding="ascii") as file:
        file.write("theirs")
    os.chown(page, 65534, 65534)
    link = os.path.join(board.folder, "link.html")
    os.symlink(scenario, link)
    for path, said in ((page, "would replace a file that is not the user's"),
                       (link, "would replace what is not a regular file")):
        status, report, err = simtests.run_scenario(board, scenario, "--html", path, "--",
                                                    *PAGE_HOST)
        assert status == 2 and report == "" and said in err, (path, status, err)
    with open(page, encoding="ascii") as file:
        assert file.read() == "theirs"
    assert os.readlink(link) == scenario
    assert runs_left(board) == [], runs_left(board)


def test_a_long_run_keeps_a_small_page(board):
    """Ten minutes of board time with a host calling all along, at the page's own sampling:
    the page stays under 200 KB, its looks and ticks bounded. Where each call starts many times
    slower (the sanitizers, Wine), two minutes: the page's size is the native run's to show."""
    minutes = 5 if not (OPTIONS.emulator or OPTIONS.sanitized) else 1
    scenario = write_scenario(board, f"""\
setup: [clock virtual --step 500ms, signal ain 1 sine --period 7s]
steps:
  - wait: {minutes}min
  - expect: {{ain1: {{min: 0}}, for: {minutes}min}}
  - expect: {{dout1: 1}}
""")
    page = os.path.join(board.folder, "long.html")
    host = ["sh", "-c", "while :; do z8055 sb 0 1 >/dev/null; z8055 cb 0 1 >/dev/null; done"]
    status, report, err = simtests.run_scenario(board, scenario, "--html",
                                                simtests.program_path(page), "--timeout", "100s",
                                                "--", *host)
    assert status in (0, 1), (report, err)
    size = os.path.getsize(page)
    print(f"    a page of {2 * minutes} minutes' run: {size} bytes")
    with open(page, encoding="utf-8") as file:
        text = file.read()
    assert size < 200_000, size
    seen = read_page(page)
    end = f"{2 * minutes * 60}.000"
    assert [at for _, at, _, _ in seen.marks] == [end, end], seen.marks
    assert 100 < int(re.search(r"; (\d+) looks at the board", text).group(1)) <= 1000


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
