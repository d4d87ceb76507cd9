// A scenario's results as JUnit XML.
#include "simtool/scenario/JUnit.h"

#include <cstdio>
#include <string_view>

namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 has no place for other control characters.
        out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
    }
  }
  return out;
}

}  // namespace

std::string JUnit(const std::string& suite, const std::vector<JUnitCase>& cases, double seconds) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const JUnitCase& c : cases) {
    failures += c.passed ? 0 : 1;
    skipped += c.skipped ? 1 : 0;
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"" + Escaped(suite) + "\" tests=\"" + std::to_string(cases.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(skipped) + "\" time=\"" + time + "\">\n";
  for (const JUnitCase& c : cases) {
    xml += "    <testcase classname=\"" + Escaped(suite) + "\" name=\"" + Escaped(c.name) + "\"";
    if (c.skipped) {
      xml += ">\n      <skipped message=\"" + Escaped(c.message) + "\"/>\n    </testcase>\n";
    } else if (c.passed) {
      xml += "/>\n";
    } else {
      xml += ">\n      <failure message=\"" + Escaped(c.message) + "\">" + Escaped(c.message) +
             "</failure>\n    </testcase>\n";
    }
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}
