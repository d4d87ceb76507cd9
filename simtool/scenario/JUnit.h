// A scenario's results as JUnit XML, which CI servers read: one test suite, a test case per
// expectation (and per failure of the host or of a step, and per step not run), with the failure's
// message.
#pragma once

#include <string>
#include <vector>

struct JUnitCase {
  std::string name;
  bool passed;
  std::string message;   // why it failed, or why it did not run
  bool skipped = false;  // not run: the run stopped before it
};

// The document, with `seconds` as the suite's time. Names and messages are escaped, and the
// control characters that XML 1.0 has no place for become '?'.
std::string JUnit(const std::string& suite, const std::vector<JUnitCase>& cases, double seconds);
