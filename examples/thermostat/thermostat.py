#!/usr/bin/env python3
"""A thermostat: keeps analog input 1, a thermometer, between 95 and 105 by switching digital
output 1, a heater, with the z8055 command alone, or with the z8055 Python package.

    thermostat.py [--every SECONDS] [--off-above CODE] [--package]

It checks that the board is there, then reads the thermometer, switches the heater on below
95 and off above 105 (--off-above), and does it again after SECONDS (default 0). A reading of
255, full scale, is a thermometer whose wire came loose: the heater goes off, the safe side,
and stays off until the thermometer reads again. A board that goes away (a pulled cable) is
waited for, and the heater set again once it is back. Each is said on stderr. Against the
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

# What a thermometer whose wire came loose reads: its input floats up to full scale.
SENSOR_GONE = 255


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


def heater_wanted(temperature, heating, options):
    """Whether the heater should be on: off for a thermometer that is gone, whatever it was."""
    if temperature == SENSOR_GONE:
        return False
    return temperature < options.on_below or (bool(heating) and temperature <= options.off_above)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=float, default=0.0)
    parser.add_argument("--on-below", type=int, default=95)
    parser.add_argument("--off-above", type=int, default=105)
    parser.add_argument("--package", action="store_true",
                        help="the z8055 Python package rather than the z8055 command")
    options = parser.parse_args()
    board = Package() if options.package else Command()
    heating = None  # not known: set at the first reading
    trouble = None  # what was last said on stderr, said once until it is over
    while True:
        temperature = board.temperature()
        if temperature < 0:
            # The board went away: what the heater does is not known until it is back.
            trouble = say(trouble, "the board is gone: waiting for it")
            heating = None
        else:
            wanted = heater_wanted(temperature, heating, options)
            if temperature == SENSOR_GONE and not wanted:
                trouble = say(trouble, "the thermometer reads 255, its wire is loose: heater off")
            elif trouble is not None:
                trouble = say(trouble, None)
            if wanted != heating:
                board.heat(wanted)
                heating = wanted
        if options.every > 0:
            time.sleep(options.every)


def say(said, trouble):
    """Says a trouble once, and when it is over; answers what is said now."""
    if trouble != said:
        print(f"thermostat: {trouble or 'back to normal'}", file=sys.stderr, flush=True)
    return trouble


if __name__ == "__main__":
    main()
