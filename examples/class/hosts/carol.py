"""Switches the lamp once, then waits for a change it never looks for: it hangs."""
import subprocess
import time

value = subprocess.run(["z8055", "ea", "0"], capture_output=True, check=True).stdout
subprocess.run(["z8055", "sb", "0", "1" if int(value) > 128 else "0"], check=True)
while True:
    time.sleep(1)
