#!/usr/bin/env python3
"""Runs the real z8055 program against a recording device library, once per case of
cases.py, and compares standard output byte for byte, the exit status and the exact
sequence of library calls.

With --windows it runs z8055.exe under Wine: every case goes through launch.exe, which hands
the program the exact command-line text (Wine would otherwise make its own from the
arguments).

With --server it runs every case through a z8055-server started for it on the recording
library: z8055 binds the simulated board's device library, which Z8055_BOARD sends to the
server, and the calls compared are those that reached the server's library. Left out: the
cases of a missing or incomplete library (they test the local binding, which a server does not
change), and those whose library faults or keeps a file open (set in the client's environment
and injected into its own library, which a server does not share). A run that leaves the board
open (init, a sad whose volts do not convert) has it closed by the server once the run is gone,
as any client that vanishes inside its sequence has: one CloseDevice() more."""

import argparse
import os
import pty
import signal
import re
import shutil
import subprocess
import sys
import tempfile
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402

RUN_SECONDS = 20


def make_locales(folder):
    """Compiles the locales the cases use into `folder`, without root."""
    os.makedirs(folder, exist_ok=True)
    for name, source in (("fr_FR.UTF-8", "fr_FR"), ("ps_AF.UTF-8", "ps_AF")):
        target = os.path.join(folder, name)
        if not os.path.isdir(target):
            subprocess.run(["localedef", "-i", source, "-f", "UTF-8", target],
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.isdir(target):
            sys.exit(f"cannot build locale {name} with localedef")


def windows_path(path):
    """The path as a Windows program under Wine names it: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def lost_output(case, result):
    """Whether a run gave nothing on its output, piped, where the case expects a line: status 1
    from the program, or 126 from the launcher, which Wine now and then failed to let start it."""
    stdout, status = result[0], result[1]
    return case.stdout_mode == "pipe" and stdout == b"" and status in (1, 126) and case.stdout != b""


def quoted(argument):
    """An argument as a one-text command line carries it: blanks inside quotes."""
    argument = cases.to_bytes(argument)
    if argument == b"" or any(byte in argument for byte in b" \t"):
        return b'"' + argument + b'"'
    return argument


class Runner:
    def __init__(self, options):
        self.options = options
        self.work = options.work_dir
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # The programs start in a folder without a device library: Windows looks for one in the
        # current folder too, and the build's folder holds the recording one.
        os.chdir(self.work)
        self.locales = os.path.join(self.work, "locales")
        make_locales(self.locales)
        self.programs = {}
        name = os.path.basename(options.program)
        if options.windows:
            # Windows looks for the device library beside the program first.
            for kind, folder in (("fake", options.fake_library_dir),
                                 ("incomplete", options.incomplete_library_dir),
                                 ("none", None)):
                place = os.path.join(self.work, kind)
                os.makedirs(place)
                shutil.copy2(options.program, place)
                if folder:
                    shutil.copy2(os.path.join(folder, "Z8055d.dll"), place)
                self.programs[kind] = os.path.join(place, name)
        else:
            # A copy of the program with no device library beside it.
            lonely = os.path.join(self.work, "lonely", "bin", name)
            os.makedirs(os.path.dirname(lonely))
            shutil.copy2(options.program, lonely)
            self.programs = {"fake": options.program, "incomplete": options.program,
                             "none": lonely}

    def host_path(self, path):
        return windows_path(path) if self.options.windows else path

    def environment(self, case, folder):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("LC_", "Z8055")) and key not in ("LANG", "LANGUAGE")}
        if not self.options.windows:
            env["LD_LIBRARY_PATH"] = {"fake": self.options.fake_library_dir,
                                      "incomplete": self.options.incomplete_library_dir,
                                      "none": os.path.join(self.work, "no-library")}[case.library]
        env["Z8055D_TRACE"] = self.host_path(os.path.join(folder, "trace"))
        env["Z8055_FAKE_KEEP_OPEN"] = self.host_path(os.path.join(folder, "kept-open"))
        env["LOCPATH"] = self.locales
        env["LC_ALL"] = case.locale
        env.update(case.env)
        return env

    def command(self, case, folder):
        program = self.programs[case.library]
        if not self.options.windows:
            return [program] + [cases.to_bytes(argument) for argument in case.args]
        text = case.command_line
        if text is None:
            text = b" ".join(quoted(argument) for argument in case.args)
        line_file = os.path.join(folder, "command-line")
        with open(line_file, "wb") as file:
            file.write(b'"' + windows_path(program).encode() + b'" ' + text)
        return [self.options.emulator, self.options.launcher, windows_path(line_file)]

    def run(self, case, index):
        folder = os.path.join(self.work, f"case-{index}")
        os.makedirs(folder)
        if self.options.server:
            return self.run_through_server(case, folder)
        stdout, status = self.start(self.command(case, folder),
                                    self.environment(case, folder), case.stdout_mode)
        calls = []
        trace = os.path.join(folder, "trace")
        if os.path.exists(trace):
            with open(trace, "rb") as file:
                calls = file.read().decode("latin-1").splitlines()
        with open(os.path.join(folder, "kept-open"), "ab+") as file:
            file.seek(0)
            leaked = file.read()
        return stdout, status, calls, leaked

    def run_through_server(self, case, folder):
        server_env = {key: value for key, value in os.environ.items()
                      if not key.startswith(("Z8055", "LD_LIBRARY_PATH"))}
        server_env.update({key: value for key, value in case.env.items()
                           if key == "Z8055_FAKE_ANSWERS"})
        server_env["Z8055D_TRACE"] = os.path.join(folder, "trace")
        library = os.path.join(self.options.fake_library_dir, "libz8055d.so")
        server = subprocess.Popen([self.options.server, "--port", "0", "--library", library],
                                  env=server_env, stdout=subprocess.PIPE)
        try:
            address = server.stdout.readline().decode().strip()
            env = self.environment(case, folder)
            del env["LD_LIBRARY_PATH"]  # the simulated board's library, which reaches the server
            env["Z8055_BOARD"] = address
            env["Z8055D_TRACE"] = os.path.join(folder, "client-trace")
            env["Z8055_SIM_STATE"] = os.path.join(folder, "client-board")
            stdout, status = self.start(self.command(case, folder), env, case.stdout_mode)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=RUN_SECONDS)
            server.stdout.close()
        calls = []
        trace = os.path.join(folder, "trace")
        if os.path.exists(trace):
            with open(trace, "rb") as file:
                calls = file.read().decode("latin-1").splitlines()
        return stdout, status, calls, b""

    def start(self, argv, env, mode):
        if mode == "pipe":
            done = subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=RUN_SECONDS)
            return done.stdout, done.returncode
        if mode == "closed":
            done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=RUN_SECONDS,
                                  preexec_fn=lambda: os.close(1))
            return b"", done.returncode
        if mode == "vanished":
            reader, writer = os.pipe()
            os.close(reader)
            try:
                done = subprocess.run(argv, env=env, stdout=writer,
                                      stderr=subprocess.DEVNULL, timeout=RUN_SECONDS)
            finally:
                os.close(writer)
            return b"", done.returncode
        if mode == "terminal":
            controller, terminal = pty.openpty()
            tty.setraw(terminal)
            try:
                done = subprocess.run(argv, env=env, stdout=terminal,
                                      stderr=subprocess.DEVNULL, timeout=RUN_SECONDS)
                os.close(terminal)
                terminal = -1
                received = b""
                while True:
                    try:
                        chunk = os.read(controller, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    received += chunk
            finally:
                if terminal >= 0:
                    os.close(terminal)
                os.close(controller)
            return received, done.returncode
        raise ValueError(mode)


def check(case, stdout, status, calls, leaked):
    problems = []
    expected = case.stdout
    if isinstance(expected, re.Pattern):
        if not expected.fullmatch(stdout):
            problems.append(f"stdout {stdout!r}\n      does not match {expected.pattern!r}")
    elif stdout != expected:
        problems.append(f"stdout {stdout!r}\n      expected {expected!r}")
    if case.status == "nonzero":
        if status == 0:
            problems.append("status 0, expected a non-zero status")
    elif status != case.status:
        problems.append(f"status {status}, expected {case.status}")
    if case.calls is not None and calls != case.calls:
        problems.append(f"calls {calls}\n      expected {case.calls}")
    if leaked:
        problems.append(f"a file the library opened received {leaked!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-library-dir", required=True)
    parser.add_argument("--incomplete-library-dir", required=True)
    parser.add_argument("--work-dir", default=None)
    parser.add_argument("--only", default=None, help="run the cases whose name holds this")
    parser.add_argument("--one-in", type=int, default=1, metavar="K",
                        help="run one case in K of the table (where the whole table runs "
                             "elsewhere and each case costs more: the sanitizers)")
    parser.add_argument("--windows", action="store_true", help="the program is z8055.exe")
    parser.add_argument("--emulator", default="wine", help="runs Windows programs")
    parser.add_argument("--launcher", help="launch.exe, for --windows")
    parser.add_argument("--address-digits", type=int, default=16,
                        help="hexadecimal digits of an address of the program under test")
    parser.add_argument("--server", default=None,
                        help="z8055-server: every case through it (Linux)")
    options = parser.parse_args()
    target = cases.LINUX
    if options.windows:
        target = cases.Target(b"z8055.exe", b"Z8055d.dll", options.address_digits, True)
    if options.work_dir is None:
        options.work_dir = tempfile.mkdtemp(prefix="z8055-e2e-")

    runner = Runner(options)
    passed = failed = again = 0
    for index, case in enumerate(cases.build(target)):
        if options.only and options.only not in case.name or index % options.one_in:
            continue
        if options.server and (case.library != "fake" or "Z8055_FAKE_FAULT" in case.env or
                               "Z8055_FAKE_KEEP_OPEN" in case.env):
            continue
        if options.server and case.calls and \
                case.calls.count("CloseDevice()") < sum(call.startswith("OpenDevice(") for call in case.calls):
            case.calls = case.calls + ["CloseDevice()"]
        result = runner.run(case, index)
        problems = check(case, *result)
        if problems and options.windows and lost_output(case, result):
            # Under Wine on a loaded machine a program's output through a pipe has now and then
            # not come, or the program not started at all; said here, and run once more.
            print(f"    WINE: {case.name}: no output came (status {result[1]}): run once more")
            again += 1
            problems = check(case, *runner.run(case, f"{index}-again"))
        if problems:
            failed += 1
            print(f"FAIL {case.name}")
            for problem in problems:
                print(f"    {problem}")
        else:
            passed += 1
    rerun = f", {again} run again under Wine" if again else ""
    print(f"{passed} passed, {failed} failed{rerun}")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
