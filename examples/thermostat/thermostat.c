/* The thermostat of thermostat.py as a small console program, through the standard entries
   in process: it keeps analog input 1, a thermometer, between 95 and 105 by switching digital
   output 1, a heater.
     thermostat [--on-below CODE] [--off-above CODE]
   It checks that the board is there, then loops until it is stopped; a board that is not
   there at the start ends it with status 1. A reading of 255, full scale, is a thermometer
   whose wire came loose: the heater goes off, the safe side. A board that goes away later (a
   pulled cable) is waited for, and the heater set again once it is back. Each of these is
   said on stderr.
   Build with pkg-config:   cc thermostat.c $(pkg-config --cflags --libs z8055) -o thermostat */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "z8055.h"

/* What a thermometer whose wire came loose reads: its input floats up to full scale. */
#define SENSOR_GONE 255

enum trouble { NONE, BOARD_GONE, THERMOMETER_GONE };

/* Says a trouble once, and when it is over; answers what is said now. */
static enum trouble say(enum trouble said, enum trouble now) {
  static const char* const words[] = {"back to normal", "the board is gone: waiting for it",
                                      "the thermometer reads 255, its wire is loose: heater off"};
  if (now != said) fprintf(stderr, "thermostat: %s\n", words[now]);
  return now;
}

int main(int argc, char** argv) {
  int on_below = 95;
  int off_above = 105;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--on-below") == 0) {
      on_below = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--off-above") == 0) {
      off_above = atoi(argv[i + 1]);
    } else {
      fprintf(stderr, "thermostat: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  /* A channel that no reading serves answers whether the board opened. */
  if (stdea(-1) != 0) {
    fprintf(stderr, "thermostat: no board\n");
    return 1;
  }
  int heating = -1; /* not known: set at the next reading */
  enum trouble trouble = NONE;
  for (;;) {
    const int temperature = stdea(0);
    if (temperature < 0) {
      /* The board went away: what the heater does is not known until it is back. */
      trouble = say(trouble, BOARD_GONE);
      heating = -1;
      continue;
    }
    trouble = say(trouble, temperature == SENSOR_GONE ? THERMOMETER_GONE : NONE);
    const int wanted = temperature != SENSOR_GONE &&
                       (temperature < on_below || (heating == 1 && temperature <= off_above));
    if (wanted != heating) {
      stdsb(0, wanted);
      heating = wanted;
    }
  }
}
