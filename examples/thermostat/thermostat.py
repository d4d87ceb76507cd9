#!/usr/bin/env python3
"""A thermostat: keeps analog input 1, a thermometer, between 95 and 105 by switching digital
output 1, a heater, with the z8055 command alone.

    thermostat.py [--every SECONDS] [--off-above CODE]

It reads the thermometer, switches the heater on below 95 and off above 105 (--off-above),
and does it again after SECONDS (default 0). Against the simulated board with a virtual clock
with a step, every call moves board time: the loop needs no sleep, and a run gives the same
readings however fast the machine is. The z8055 command is found on the PATH, or in $Z8055.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=float, default=0.0)
    parser.add_argument("--on-below", type=int, default=95)
    parser.add_argument("--off-above", type=int, default=105)
    options = parser.parse_args()
    heating = None
    while True:
        temperature = int(z8055("ea", 0))
        if temperature < 0:
            sys.exit("thermostat: no board")
        wanted = temperature < options.on_below or (
            bool(heating) and temperature <= options.off_above)
        if wanted != heating:
            z8055("sb", 0, 1 if wanted else 0)
            heating = wanted
        if options.every > 0:
            time.sleep(options.every)


if __name__ == "__main__":
    main()
