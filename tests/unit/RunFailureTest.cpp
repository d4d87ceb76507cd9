// Composing failure reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "app/RunFailure.h"

namespace {

// While one lives, every allocation through operator new fails, as when memory is exhausted.
bool g_refuseAllocation = false;
// Copying is deleted because the destructor of a copy would clear the shared flag while the first
// object still lives. For the same reason two of them must not be nested.
struct RefusingAllocator {
  RefusingAllocator() { g_refuseAllocation = true; }
  ~RefusingAllocator() { g_refuseAllocation = false; }
  RefusingAllocator(const RefusingAllocator&) = delete;
  RefusingAllocator& operator=(const RefusingAllocator&) = delete;
};

}  // namespace

// Replaces the allocation function of the whole test program, so the test framework's own
// allocations are refused too while the flag is set. A size of 0 is raised to 1 because malloc(0)
// may return null, which would be taken for exhausted memory.
void* operator new(std::size_t size) {
  if (g_refuseAllocation) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms of delete have to be replaced along with new, since the memory comes from malloc and
// must go back through free.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

// Builds a report along the path kind name, module, offset and message. The result is copied into
// a string because View looks into the local report, which ends with this function.
std::string Report(FailureKind kind, const std::string& argument, const char* module = "z8055",
                   std::uint32_t offset = 0x5B0C) {
  ReportText report;
  const RunFailure failure{kind, argument, 0};
  ComposeReport(report, KindName(kind), module, offset, FailureMessage(failure));
  return std::string(report.View());
}

TEST(ComposeReport, EachKindWordForWord) {
  // The offset is written as eight hexadecimal capitals with leading zeros: 0x5B0C becomes
  // 00005B0C.
  EXPECT_EQ(Report(FailureKind::ConvertError, "abc"),
            "Exception EConvertError dans le module z8055 \xE0 00005B0C.\n"
            "'abc' n'est pas une valeur en virgule flottante correcte.");
  EXPECT_EQ(Report(FailureKind::Overflow, "", "z8055.exe", 0xABCDEF),
            "Exception EOverflow dans le module z8055.exe \xE0 00ABCDEF.\n"
            "D\xE9"
            "bordement en virgule flottante.");
  EXPECT_EQ(Report(FailureKind::InvalidOp, "", "z8055", 0),
            "Exception EInvalidOp dans le module z8055 \xE0 00000000.\n"
            "Op\xE9"
            "ration en virgule flottante incorrecte.");
}

TEST(ComposeReport, ArgumentBytesAreCopiedAsText) {
  // The percent sequences would be expanded or misread if the argument were ever used as a format
  // string, and the two high bytes must arrive unconverted.
  const std::string argument = "%s%n%%\x80\xFF";
  EXPECT_EQ(Report(FailureKind::ConvertError, argument),
            "Exception EConvertError dans le module z8055 \xE0 00005B0C.\n"
            "'%s%n%%\x80\xFF' n'est pas une valeur en virgule flottante correcte.");
}

TEST(ComposeReport, CutAt1023Bytes) {
  const std::string report = Report(FailureKind::ConvertError, std::string(5000, '7'));
  ASSERT_EQ(report.size(), 1023u);
  // The cut falls inside the argument, so the closing quote and the rest of the message are gone
  // and no final dot is added after the cut.
  EXPECT_EQ(report.substr(report.size() - 3), "777");
}

TEST(ComposeReport, FinalDotOnlyWhenMissing) {
  // A dot is added to fin but not to a text that already ends in one, a.. keeps both of its dots,
  // and an empty message stays empty.
  const struct {
    const char* message;
    const char* secondLine;
  } cases[] = {{"fin.", "fin."}, {"fin", "fin."}, {"", ""}, {"a..", "a.."}};
  for (const auto& c : cases) {
    ReportText report;
    ComposeReport(report, "EX", "m", 1, c.message);
    const std::string text(report.View());
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.secondLine);
  }
}

std::string RuntimeErrorLine(int number, std::uint32_t offset) {
  ReportText line;
  ComposeRuntimeErrorLine(line, number, offset);
  return std::string(line.View());
}

TEST(ComposeRuntimeErrorLine, NumberEndsAtColumn17AndOffsetAtColumn29) {
  // The number is right-aligned in four columns after the 13 letters of "Runtime error", ending at
  // column 17. Thus 5 gets three blanks before it, and 9999 fills the field and touches the word.
  // The text " at " and eight hexadecimal digits then end at column 29.
  const struct {
    int number;
    std::uint32_t offset;
    const char* line;
  } cases[] = {{217, 0x1A2B, "Runtime error 217 at 00001A2B"},
               {5, 0, "Runtime error   5 at 00000000"},
               {0, 0, "Runtime error   0 at 00000000"},
               {203, 0xFFFFFFFF, "Runtime error 203 at FFFFFFFF"},
               {9999, 0x10, "Runtime error9999 at 00000010"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(RuntimeErrorLine(c.number, c.offset), c.line);
  }
}

// The report of an exhausted memory is composed while every allocation fails.
TEST(ComposeRuntimeErrorLine, NeedsNoAllocation) {
  // The buffer is created before refusal starts and checked after it ends, so only the composing
  // runs without memory; the check itself may allocate.
  ReportText line;
  {
    const RefusingAllocator refusing;
    ComposeRuntimeErrorLine(line, 203, 0);
  }
  EXPECT_EQ(line.View(), "Runtime error 203 at 00000000");
}

TEST(RefusingAllocator, RefusesWhileItLives) {
  bool refused = false;
  {
    const RefusingAllocator refusing;
    try {
      // The volatile pointer keeps the allocation in use, so the compiler cannot drop the call
      // together with its matching delete.
      void* volatile memory = ::operator new(16);
      ::operator delete(memory);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
  // Checked outside the block, when the framework can allocate again to report a failure.
  EXPECT_TRUE(refused);
}

}  // namespace
