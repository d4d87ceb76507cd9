#!/usr/bin/env python3
"""A thermostat: keeps analog input 1, a thermometer, between 95 and 105 by switching digital
output 1, a heater, with the z8055 command alone, or with the z8055 Python package.

    thermostat.py [--every SECONDS] [--off-above CODE] [--package]

It checks that the board is there, then reads the thermometer, switches the heater on below
95 and off above 105 (--off-above), and does it again after SECONDS (default 0). Against the
simulated board with a virtual clock with a step, every call moves board time: the loop needs
no sleep, and a run gives the same readings however fast the machine is, and whichever way the
board is reached: both make the same device calls. The z8055 command is found on the PATH, or
in $Z8055; the package as Python finds packages.
"""
import argparse
import os
import subprocess
import sys
import time

Z8055 = os.environ.get("Z8055", "z8055")


def z8055(*words):
    """One operation; its one line, without the CR LF that ends it."""
    done = subprocess.run([Z8055, *map(str, words)], capture_output=True, check=True)
    return done.stdout.decode("cp1252").rstrip("\r\n")


class Command:
    """The board through the z8055 command, a run per operation."""

    def __init__(self):
        # A channel that no reading serves answers whether the board opened.
        if int(z8055("ea", -1)) != 0:
            sys.exit("thermostat: no board")

    def temperature(self):
        return int(z8055("ea", 0))

    def heat(self, on):
        z8055("sb", 0, 1 if on else 0)


class Package:
    """The board through the z8055 Python package, in process."""

    def __init__(self):
        import z8055 as package
        self.errors = package.BoardError
        try:
            self.board = package.Board()  # checks that the board opens
        except package.BoardError:
            sys.exit("thermostat: no board")

    def temperature(self):
        try:
            return self.board.analog_input(1)
        except self.errors:
            return -1

    def heat(self, on):
        self.board.set_digital_output(1, on)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=float, default=0.0)
    parser.add_argument("--on-below", type=int, default=95)
    parser.add_argument("--off-above", type=int, default=105)
    parser.add_argument("--package", action="store_true",
                        help="the z8055 Python package rather than the z8055 command")
    options = parser.parse_args()
    board = Package() if options.package else Command()
    heating = None
    while True:
        temperature = board.temperature()
        if temperature < 0:
            sys.exit("thermostat: no board")
        wanted = temperature < options.on_below or (
            bool(heating) and temperature <= options.off_above)
        if wanted != heating:
            board.heat(wanted)
            heating = wanted
        if options.every > 0:
            time.sleep(options.every)


if __name__ == "__main__":
    main()
