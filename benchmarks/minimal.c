/* The least a z8055 run could cost: bind a one-function shared library at start, ask the
   locale for its decimal separator, call the library once and write one line. */
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

int OneFunction(int);

int main(void) {
  locale_t user = newlocale(LC_NUMERIC_MASK, "", (locale_t)0);
  char mark = '.';
  if (user != (locale_t)0) {
    const char* separator = nl_langinfo_l(RADIXCHAR, user);
    if (strlen(separator) == 1) mark = separator[0];
    freelocale(user);
  }
  char line[16] = "128";
  line[3] = OneFunction(0) == 0 ? '\r' : mark;
  line[4] = '\n';
  return write(1, line, 5) == 5 ? 0 : 1;
}
