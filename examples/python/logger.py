#!/usr/bin/env python3
"""Logs analog input 1 to CSV every second, and switches digital output 1 on while the input is
at or above a threshold, off below it: a lab's sensor logger, on the Python package z8055.

    python3 logger.py [--every SECONDS] [--count N] [--threshold CODE] [--output N] [FILE]

Writes to FILE, or to standard output; stops after N samples, or on Ctrl-C."""

import argparse
import csv
import sys
import time
from datetime import datetime, timezone

from z8055 import Board, BoardError, FULL_SCALE, FULL_SCALE_VOLTS


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", nargs="?", help="the CSV file (default: standard output)")
    parser.add_argument("--every", type=float, default=1.0, help="seconds between samples")
    parser.add_argument("--count", type=int, default=0, help="samples to take (0: until Ctrl-C)")
    parser.add_argument("--threshold", type=int, default=180, help="the code that switches")
    parser.add_argument("--output", type=int, default=1, help="the digital output switched")
    options = parser.parse_args()
    out = open(options.file, "w", newline="") if options.file else sys.stdout
    try:
        board = Board()
        log = csv.writer(out)
        log.writerow(["time", "analog_input_1", "volts", "output_on"])
        taken = 0
        while options.count == 0 or taken < options.count:
            code = board.analog_input(1)
            on = code >= options.threshold
            board.set_digital_output(options.output, on)
            log.writerow([datetime.now(timezone.utc).isoformat(timespec="milliseconds"), code,
                          f"{code * FULL_SCALE_VOLTS / FULL_SCALE:.3f}", int(on)])
            out.flush()
            taken += 1
            if options.count == 0 or taken < options.count:
                time.sleep(options.every)
    except BoardError as error:
        print(f"logger: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
