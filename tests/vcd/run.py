#!/usr/bin/env python3
"""z8055-sim's records as value change dumps: a record read by sigrok-cli and by GTKWave's
vcd2fst and fst2vcd gives the values of the CSV record of the same board at the same times; a
record stopped by a signal is whole; a VCD replayed by `signal ... file`; bad VCDs refused
where they are wrong."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# The simulated board's helpers (its Board, advance_to, run_tests), shared with its own suite:
# its folder first, so that its run.py is found before this one.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))
import run as sim  # noqa: E402

DIGITAL = ("din", "dout")


def read_vcd(path):
    """The changes of a VCD: {reference name: [(time in the file's ticks, value text)]}, the
    timescale's words and the last time written."""
    with open(path, encoding="ascii") as file:
        words = file.read().split()
    names, changes, scale, now, last = {}, {}, None, 0, None
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("$var", "$timescale", "$date", "$version", "$comment", "$scope"):
            end = words.index("$end", i)
            if word == "$var":
                names[words[i + 3]] = words[i + 4]
                changes.setdefault(words[i + 4], [])
            if word == "$timescale":
                scale = "".join(words[i + 1:end])
            i = end + 1
            continue
        if word.startswith("#"):
            now = last = int(word[1:])
        elif word[0] in "br":
            changes[names[words[i + 1]]].append((now, word[1:]))
            i += 1
        elif word[0] in "01":
            changes[names[word[1:]]].append((now, word[0]))
        i += 1
    return changes, scale, last


def value_at(changes, t):
    """The value of the last change at or before `t`."""
    held = None
    for at, value in changes:
        if at > t:
            break
        held = value
    return held


def record_both(board, csv_path, vcd_path, calls):
    """Records the board as CSV and as VCD at once, every 125 ms for 2 s of a virtual clock
    moved one interval at a time; `calls` holds the z8055 commands to run at chosen times, in
    microseconds."""
    processes = []
    for path, extra in ((csv_path, []), (vcd_path, ["--format", "vcd"])):
        command = [os.path.join(board.bin_dir, "z8055-sim" + sim.OPTIONS.suffix), "record",
                   path, "--every", "125ms", "--for", "2s", *extra]
        if sim.OPTIONS.emulator:
            command.insert(0, sim.OPTIONS.emulator)
        processes.append(subprocess.Popen(command, env=board.env))
    for at in range(0, 2000000, 125000):
        # The clock moves on only once both records have looked at the board at `at`, so
        # that each sees the outputs of every time as they were then.
        wait_for_time(csv_path, f"{at / 1e6:.6f},")
        wait_for_time(vcd_path, f"#{at}\n")
        for call in calls.get(at, []):
            board.z8055(*call)
        board.sim("clock", "advance", "125ms")
    for process in processes:
        assert process.wait(timeout=60) == 0


def wait_for_time(path, text):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="ascii") as file:
                if text in file.read():
                    return
        time.sleep(0.01)
    raise AssertionError(f"{path} has no {text!r} after a minute")


def test_a_vcd_record_holds_the_values_of_the_csv_record(board):
    """Every kind of channel moving; the VCD, as written, as sigrok-cli reads it and as
    vcd2fst and fst2vcd carry it, gives the CSV's value of each channel at each of its times
    (sigrok's VCD input of libsigrok 0.5 reads the one-bit channels alone); the counters count
    the rising edges the record shows; the file ends at the record's last time."""
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "sawtooth", "--max", 200, "--period", "1s")
    board.sim("signal", "ain", 2, "sine", "--min", 10, "--max", 90, "--period", "700ms")
    board.sim("signal", "din", 1, "square", "--period", "300ms")
    board.sim("signal", "din", 4, "square", "--period", "500ms", "--duty", 0.3)
    folder = board.folder
    csv_path, vcd_path = os.path.join(folder, "record.csv"), os.path.join(folder, "record.vcd")
    record_both(board, csv_path, vcd_path, {
        0: [("sa", 0, 200), ("sb", 2, 1)], 500000: [("sa", 1, 17), ("sb", 7, 1)],
        1000000: [("sb", 2, 0), ("sa", 0, 0)]})
    with open(csv_path, encoding="ascii") as file:
        rows = [line.split(",") for line in file.read().splitlines()]
    columns, rows = rows[0][1:], [(round(float(r[0]) * 1e6), r[1:]) for r in rows[1:]]
    assert [t for t, _ in rows] == [k * 125000 for k in range(17)], rows
    changes, scale, last = read_vcd(vcd_path)
    # The last values hold one interval, as the CSV's last line does.
    assert scale == "1us" and last == 2125000, (scale, last)
    assert list(changes) == columns[:7] + ["counter1", "counter2"] + columns[7:], list(changes)
    sigrok_path = os.path.join(folder, "sigrok.vcd")
    subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd_path, "-O", "vcd", "-o", sigrok_path],
                   check=True, timeout=120, capture_output=True)
    # sigrok-cli 0.7.2 puts a line of its own before the VCD it writes.
    with open(sigrok_path, encoding="ascii") as file:
        kept = [line for line in file if not line.startswith("META ")]
    with open(sigrok_path, "w", encoding="ascii") as file:
        file.writelines(kept)
    fst_path, back_path = os.path.join(folder, "record.fst"), os.path.join(folder, "back.vcd")
    subprocess.run(["vcd2fst", vcd_path, fst_path], check=True, timeout=120, capture_output=True)
    with open(back_path, "wb") as file:
        subprocess.run(["fst2vcd", fst_path], check=True, timeout=120, stdout=file,
                       stderr=subprocess.DEVNULL)
    every = columns + ["counter1", "counter2"]
    for path, read, declared in ((vcd_path, columns, every), (back_path, columns, every),
                                 (sigrok_path, [c for c in columns if c.startswith(DIGITAL)],
                                  None)):
        read_changes, read_scale, _ = read_vcd(path)
        assert read_scale == "1us" and sorted(read_changes) == sorted(declared or read), (
            path, read_changes)
        for t, values in rows:
            for name in read:
                held = value_at(read_changes[name], t)
                assert float(held) == int(values[columns.index(name)]), (path, name, t, held)
    # Every kind moved: the outputs too, and the counters at the rises the record shows.
    for name in ("ain1", "ain2", "din1", "din4", "aout1", "aout2", "dout3", "dout8"):
        assert len(changes[name]) > 1, (name, changes[name])
    for counter, din in (("counter1", "din1"), ("counter2", "din2")):
        seen = [(value_at(changes[din], t), float(value_at(changes[counter], t)))
                for t, _ in rows]
        for (level, count), (next_level, next_count) in zip(seen, seen[1:]):
            assert next_count - count == (level == "0" and next_level == "1"), (counter, seen)
    # Read back by `signal ... file`, the record replays its values at its times.
    board.sim("signal", "ain", 2, "file", vcd_path, "--column", "aout1")
    board.sim("signal", "din", 5, "file", back_path, "--column", "din1")
    board.sim("signal", "din", 3, "file", sigrok_path, "--column", "din4")
    at = 0
    for t, values in rows:
        at = sim.advance_to(board, at, t / 1e6 + 0.01)
        shown = board.show()
        assert int(values[columns.index("aout1")]) == shown["analog_inputs"][1], t
        assert shown["digital_inputs"][4] == bool(int(values[columns.index("din1")])), t
        assert shown["digital_inputs"][2] == bool(int(values[columns.index("din4")])), t


def test_a_looped_vcd_record_replays_as_the_csv_record(board):
    """A record replayed with --loop begins again where the record ended, one interval after
    its last look, whether it was written as CSV or as VCD, whose last change may come long
    before: an output switched on and off within the first quarter second of a 2 s record
    rises once a loop from either file."""
    board.sim("clock", "virtual")
    # A channel that changes at every look, which the recording waits for in the VCD.
    board.sim("signal", "ain", 1, "sawtooth", "--max", 200, "--period", "4s")
    csv_path = os.path.join(board.folder, "loop.csv")
    vcd_path = os.path.join(board.folder, "loop.vcd")
    record_both(board, csv_path, vcd_path, {0: [("sb", 3, 1)], 250000: [("sb", 3, 0)]})
    with open(csv_path, encoding="ascii") as file:
        rows = [line.split(",") for line in file.read().splitlines()]
    [column] = [name for i, name in enumerate(rows[0])
                if name.startswith("dout") and any(row[i] == "1" for row in rows[1:])]
    board.sim("reset")
    board.sim("clock", "virtual")
    board.sim("signal", "din", 1, "file", csv_path, "--column", column, "--loop")
    board.sim("signal", "din", 2, "file", vcd_path, "--column", column, "--loop")
    board.sim("clock", "advance", "10s")
    # Loops of 2.125 s: a rise at 0, 2.125, 4.25, 6.375 and 8.5 s.
    assert board.show()["counters"] == [5, 5], board.show()["counters"]


def test_a_record_stopped_by_a_signal_is_a_whole_vcd(board):
    """Ctrl-C or SIGTERM ends a VCD record with its last time: GTKWave reads it whole."""
    if sim.OPTIONS.emulator:
        print("    skip: signals are sent on Linux")
        return
    board.sim("signal", "ain", 1, "sawtooth", "--period", "1s")
    for stop in (signal.SIGINT, signal.SIGTERM):
        path = os.path.join(board.folder, f"stopped-{stop}.vcd")
        recorder = subprocess.Popen([os.path.join(board.bin_dir, "z8055-sim"), "record", path,
                                     "--format", "vcd", "--every", "10ms"], env=board.env)
        wait_for_time(path, "#100000\n")
        recorder.send_signal(stop)
        recorder.wait(timeout=30)
        with open(path, encoding="ascii") as file:
            content = file.read()
        _, _, last = read_vcd(path)
        assert content.endswith(f"#{last}\n") and last >= 100000, content[-200:]
        subprocess.run(["vcd2fst", path, path + ".fst"], check=True, timeout=60,
                       capture_output=True)
        status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", path)
        assert status == 0, err


def test_a_vcd_replays_at_chosen_times(board):
    """Scopes, a timescale of 10 ns, vectors, reals and one-bit signals, changes in $dumpvars
    and $comments: each signal holds its value from its change to the next."""
    path = os.path.join(board.folder, "bench.vcd")
    with open(path, "w", encoding="ascii", newline="\r\n") as file:
        file.write("$date today $end\n$version a bench $end\n$timescale 10 ns $end\n"
                   "$scope module bench $end\n$scope module sensors $end\n"
                   "$var wire 8 % temp [7:0] $end\n$var real 64 r% level $end\n"
                   "$var reg 1 d door $end\n$upscope $end\n$upscope $end\n"
                   "$enddefinitions $end\n$comment a dump's $comment $end\n"
                   "#0\n$dumpvars\nb1010 %\nr12.4 r%\n0d\n$end\n"
                   "#50000000\nb11111111 %\n1d\n#50000000\nr0.5 r%\n"
                   "#100000000\nb0 %\nr200 r%\n0d\n")
    board.sim("clock", "virtual")
    board.sim("signal", "ain", 1, "file", path, "--column", "temp")
    board.sim("signal", "ain", 2, "file", path, "--column", "level", "--loop")
    board.sim("signal", "din", 1, "file", path, "--column", "door")
    at = 0
    for t, expected in ((0.1, [10, 12, False]), (0.499, [10, 12, False]),
                        (0.5, [255, 1, True]), (0.99, [255, 1, True]),
                        (1.0, [0, 200, False]), (1.6, [0, 12, False])):
        at = sim.advance_to(board, at, t)
        shown = board.show()
        assert shown["analog_inputs"] + shown["digital_inputs"][:1] == expected, (t, shown)


# The most bytes a series' file may have, and a mark for a file made that size plus one.
SERIES_BYTE_LIMIT = 512 << 20
SPARSE_TO_LIMIT = b"<sparse to the limit>"


def test_bad_vcds_are_refused_where_they_are_wrong(board):
    """A VCD that is cut short, hostile or out of range is refused with its line and what is
    wrong; the board stays as it was."""
    path = os.path.join(board.folder, "bad.vcd")
    head = b"$timescale 1 us $end\n$var wire 1 ! a $end\n$var real 64 \" v $end\n" \
           b"$enddefinitions $end\n"
    deep = b"$timescale 1us $end\n" + b"$scope module m $end\n" * 40
    for content, said in (
            (b"$timescale 1 us $end\n$var wire 1 ! a $end\n", b"line 3: the file ends inside"),
            (b"$timescale 1 us\n$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1!\n",
             b"line 1: '$timescale' has no $end"),
            (b"$timescale 1 us $end\n$var wire 1 ! a", b"line 2: '$var' has no $end"),
            (b"$var wire 1 ! a $end\n$enddefinitions $end\n#0 1!\n", b"line 2: no $timescale"),
            (b"$timescale 3 us $end\n$enddefinitions $end\n", b"line 1: a $timescale is 1, 10"),
            (b"$timescale 1 us $end\n$var wire 1 \x01 a $end\n$enddefinitions $end\n",
             b"line 2: an identifier code is printable ASCII, not '\\x01'"),
            (b"$timescale 1 us $end\n$var wire 99 ! a $end\n$enddefinitions $end\n",
             b"line 2: a $var's size is from 1 to 64 bits, not '99'"),
            (b"$timescale 1 us $end\n$var wire 1 ! $end\n$enddefinitions $end\n",
             b"line 2: a $var is its type"),
            (deep, b"line 34: scopes nest at most 32 deep"),
            (b"$timescale 1 us $end\n$upscope $end\n", b"line 2: an $upscope without"),
            (b"garbage\n", b"line 1: a series begins with a header"),
            (b"  \n$timescale 1 us $end\nt_s,a\n", b"line 3: a VCD's declarations are "
                                                   b"sections from $keyword to $end, not 't_s,a'"),
            (head, b"the signal replayed has no value"),
            (head + b"#5\n1!\n#3\n0!\n", b"line 7: the times go back: '#3'"),
            (head + b"#-1\n1!\n", b"line 5: a time is # and a whole number of ticks"),
            (head + b"#99999999999999999999\n1!\n", b"line 5: a time is # and a whole number"),
            (head.replace(b"1 us", b"1 ns") + b"#1500\n1!\n",
             b"line 5: a time is a whole number of board microseconds"),
            (head + b"#9999999999999999\n1!\n", b"line 5: a time is a whole number of board "
                                               b"microseconds, at most"),
            (head + b"#0\n1?\n", b"line 6: no $var declares the identifier code '?'"),
            (head + b"#0\nx!\n", b"line 6: an unknown value (x or z) cannot be replayed"),
            (head + b"#0\nb\n", b"line 6: the file ends inside a value change"),
            (head + b"#0\nq!\n", b"line 6: a value change is 0, 1, x, z, b or r"),
            (head + b"#0\n$dumpon\n$comment unended\n", b"line 7: a $comment without its $end"),
            (head.replace(b"wire 1 !", b"wire 2 !") + b"#0\nb101 !\n",
             b"line 6: a value of more bits than its $var's 2"),
            (head.replace(b"wire 1 !", b"wire 2 !") + b"#0\nb12 !\n",
             b"line 6: a vector's value is binary digits, not 'b12'"),
            (head + b"#0\nr2 !\n", b"line 6: a real value of a signal that is not a real"),
            (head.replace(b"wire 1 !", b"wire 9 !") + b"#0\nb100000000 !\n",
             b"line 6: a value of analog input is from 0 to 255, not 'b100000000'"),
            (head + b"#0\nr-1 \"\n", b"line 6: a value of analog input is from 0 to 255, not "
                                     b"'r-1'"),
            (head + b"#0\nrnan \"\n", b"not 'rnan'"),
            (head + b"#0\n1 !\n", b"line 6: the file ends inside a value change"),
            # Past the bytes a series may have: a sparse file, its size all that is read.
            (head + b"#0\n0!\n" + SPARSE_TO_LIMIT, b"larger than a series can be")) + \
            (() if sim.OPTIONS.emulator else (
                # One change past the points a series may have: 130 MB, natively only.
                (head + b"".join(b"#%d\n%d!\n" % (i, i % 2) for i in range(10_000_001)),
                 b"a series has at most 10000000 points"),)):
        with open(path, "wb") as file:
            if content.endswith(SPARSE_TO_LIMIT):
                file.write(content[:-len(SPARSE_TO_LIMIT)])
                file.truncate(SERIES_BYTE_LIMIT + 1)
            else:
                file.write(content)
        before = board.state_bytes() if os.path.exists(board.state) else None
        column = ["--column", "v"] if b"r-1" in content or b"rnan" in content else []
        status, _, err = board.run("z8055-sim", "signal", "ain", 2, "file", path, *column)
        assert status == 2 and said in err and b"nothing changed" in err, (content[:80], err)
        assert (board.state_bytes() if os.path.exists(board.state) else None) == before


def test_record_takes_csv_or_vcd(board):
    status, _, err = board.run("z8055-sim", "record", "-", "--format", "json")
    assert status == 2 and b"--format csv or --format vcd, not 'json'" in err, err
    status, out, _ = board.run("z8055-sim", "record", "-", "--format", "csv", "--for", "0s")
    assert status == 0 and out.startswith(b"t_s,ain1,"), out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--emulator", default=None, help="runs Windows programs (Wine)")
    sim.OPTIONS = parser.parse_args()
    sim.OPTIONS.suffix = ".exe" if sim.OPTIONS.emulator else ""
    missing = [tool for tool in ("sigrok-cli", "vcd2fst", "fst2vcd") if not shutil.which(tool)]
    if missing:
        print(f"FAIL: {', '.join(missing)} missing: scripts/install-deps.sh installs them")
        return 1
    return sim.run_tests(globals(), "z8055-vcd-")


if __name__ == "__main__":
    sys.exit(main())
