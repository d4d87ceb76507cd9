"""Prints everything it does, and much more, and forgets to switch the lamp off."""
import subprocess
import sys

while True:
    value = int(subprocess.run(["z8055", "ea", "0"], capture_output=True, check=True).stdout)
    if value > 128:
        subprocess.run(["z8055", "sb", "0", "1"], check=True)
    sys.stdout.write(f"read {value}\n" + "debug " * 20000 + "\n")
