/* The thermostat of thermostat.py as a small console program, through the standard entries
   in process: it keeps analog input 1, a thermometer, between 95 and 105 by switching digital
   output 1, a heater.
     thermostat [--on-below CODE] [--off-above CODE]
   It checks that the board is there, then loops until it is stopped; a board that is not
   there ends it with status 1.
   Build with pkg-config:   cc thermostat.c $(pkg-config --cflags --libs z8055) -o thermostat */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "z8055.h"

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
  int heating = -1; /* not known yet */
  for (;;) {
    const int temperature = stdea(0);
    if (temperature < 0) {
      fprintf(stderr, "thermostat: no board\n");
      return 1;
    }
    const int wanted = temperature < on_below || (heating == 1 && temperature <= off_above);
    if (wanted != heating) {
      stdsb(0, wanted);
      heating = wanted;
    }
  }
}
