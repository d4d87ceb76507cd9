#!/usr/bin/env python3
"""The thermostat that takes a reading of 255 for a spike and keeps the heater as it was: with
its thermometer pulled while it heats, it heats on and on. Its scenario (thermostat_loose.yaml)
fails, and its report says that the heater stayed on."""
import thermostat

_judged = thermostat.heater_wanted


def trusting(temperature, heating, options):
    if temperature == thermostat.SENSOR_GONE:
        return bool(heating)  # "a spike": the mistake
    return _judged(temperature, heating, options)


if __name__ == "__main__":
    thermostat.heater_wanted = trusting
    thermostat.main()
