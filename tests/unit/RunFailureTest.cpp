// Composing failure reports.
#include <gtest/gtest.h>

#include <string>

#include "app/RunFailure.h"

namespace {

std::string Report(FailureKind kind, const std::string& argument, const char* module = "z8055",
                   std::uint32_t offset = 0x5B0C) {
  ReportText report;
  const RunFailure failure{kind, argument, 0};
  ComposeReport(report, KindName(kind), module, offset, FailureMessage(failure));
  return std::string(report.View());
}

TEST(ComposeReport, EachKindWordForWord) {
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
  const std::string argument = "%s%n%%\x80\xFF";
  EXPECT_EQ(Report(FailureKind::ConvertError, argument),
            "Exception EConvertError dans le module z8055 \xE0 00005B0C.\n"
            "'%s%n%%\x80\xFF' n'est pas une valeur en virgule flottante correcte.");
}

TEST(ComposeReport, CutAt1023Bytes) {
  const std::string report = Report(FailureKind::ConvertError, std::string(5000, '7'));
  ASSERT_EQ(report.size(), 1023u);
  EXPECT_EQ(report.substr(report.size() - 3), "777");
}

TEST(ComposeReport, FinalDotOnlyWhenMissing) {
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

TEST(FormatRuntimeErrorLine, NumberEndsAtColumn17AndOffsetAtColumn29) {
  EXPECT_EQ(FormatRuntimeErrorLine(217, 0x1A2B), "Runtime error 217 at 00001A2B");
  EXPECT_EQ(FormatRuntimeErrorLine(5, 0), "Runtime error   5 at 00000000");
  EXPECT_EQ(FormatRuntimeErrorLine(203, 0xFFFFFFFF).size(), 29u);
}

}  // namespace
