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
  std::string output{};  // what a case that passed saw, as its system-out
};

// The document, with `seconds` as the suite's time; a passed case's output goes in its
// <system-out>. Names and messages are escaped (tab, line
// feed and carriage return as character references, so that they survive in attributes), and
// whatever XML 1.0 has no place for becomes U+FFFD: a byte sequence that is not UTF-8 (one
// U+FFFD for each maximal subpart, as Python's errors="replace" does), a surrogate's encoding,
// the other control characters, U+FFFE and U+FFFF. The document is well-formed whatever the
// texts hold: a name "a\x01]]>\xFF" comes out as "a\uFFFD]]&gt;\uFFFD".
std::string JUnit(const std::string& suite, const std::vector<JUnitCase>& cases, double seconds);
