/* Uses the standard entries in process: sets outputs, reads them back, reads the inputs.
   Build with pkg-config:   cc read_back.c $(pkg-config --cflags --libs z8055) -lm -o read_back
   or with CMake: the CMakeLists.txt beside it (find_package(z8055)). */
#include <math.h>
#include <stdio.h>

#include "z8055.h"

int main(void) {
  printf("%s\n", stdtitre());
  printf("%s: %d\n", stdnea(0), stdea(0));
  printf("%s: %d\n", stdnea(2), stdea(2));

  stdsa(0, 200);
  stdsad(1, 2.5);
  stdsb(2, 1);
  printf("analog output 1 reads back %d\n", stdrsa(0));
  printf("analog output 2 reads back %d (%.4f V)\n", stdrsa(1), stdrsad(1));
  printf("%s reads back %d\n", stdnsb(2), stdrsb(2));

  /* Volts too large to convert: nothing is sent and the answer is NaN. */
  if (isnan(stdsad(0, 2e17))) printf("2e17 V refused, output 1 still %d\n", stdrsa(0));
  return 0;
}
