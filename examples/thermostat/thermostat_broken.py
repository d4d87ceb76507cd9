#!/usr/bin/env python3
"""The thermostat with a slip of the keyboard: the heater goes off above 150, not 105. Its
scenario (thermostat.yaml) fails, and its report says where the room overheated."""
import sys

import thermostat

if __name__ == "__main__":
    sys.argv[1:1] = ["--off-above", "150"]
    thermostat.main()
