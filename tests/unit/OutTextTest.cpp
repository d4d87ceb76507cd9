// The buffered stream on standard output and the result lines written through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/OutText.h"
#include "app/ResultLine.h"

namespace {

// Keeps each Write as a separate element, so the tests see how the stream groups its bytes and not
// only which bytes arrive. The kind given to the constructor is what Open answers, and it decides
// when the stream passes its bytes on.
class RecordingSink final : public OutputSink {
 public:
  explicit RecordingSink(platform::OutputKind kind) : kind_(kind) {}
  platform::OutputKind Open() override {
    ++opens;
    return kind_;
  }
  // The string copies the bytes at once, so the record stays right when the caller reuses its
  // buffer.
  void Write(const char* bytes, std::size_t count) override { writes.emplace_back(bytes, count); }

  int opens = 0;
  std::vector<std::string> writes;

 private:
  platform::OutputKind kind_;
};

TEST(OutText, IntoAPipeAShortLineWaitsForShutdown) {
  RecordingSink sink(platform::OutputKind::Other);
  OutText out(sink);
  WriteResultLine(out, std::string_view("fin "), '.');
  EXPECT_TRUE(sink.writes.empty());
  out.Shutdown();
  EXPECT_EQ(sink.writes, std::vector<std::string>{"fin \r\n"});
}

TEST(OutText, OnAConsoleEachLineGoesAtItsLineEnd) {
  RecordingSink sink(platform::OutputKind::CharacterDevice);
  OutText out(sink);
  WriteResultLine(out, std::int32_t{-777}, '.');
  EXPECT_EQ(sink.writes, std::vector<std::string>{"-777\r\n"});
  out.Shutdown();
  // Shutdown finds nothing left to hand over and must not add an empty write.
  EXPECT_EQ(sink.writes.size(), 1u);
}

TEST(OutText, AFullBufferIsHandedOverIn128ByteWrites) {
  RecordingSink sink(platform::OutputKind::Other);
  OutText out(sink);
  // With the line end there are 302 bytes: two full writes of 128 leave 46, which are 44 letters
  // and the two bytes of \r\n.
  const std::string text(300, 'x');
  out.Write(text);
  out.EndLine();
  out.Shutdown();
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(sink.writes[0].size(), 128u);
  EXPECT_EQ(sink.writes[1].size(), 128u);
  EXPECT_EQ(sink.writes[2], std::string(44, 'x') + "\r\n");
}

TEST(OutText, WithoutStandardOutputNothingIsWrittenAndEachWriteTriesAgain) {
  RecordingSink sink(platform::OutputKind::Missing);
  OutText out(sink);
  WriteResultLine(out, std::int32_t{1}, '.');
  out.Shutdown();
  EXPECT_TRUE(sink.writes.empty());
  // Shutdown makes no third attempt.
  EXPECT_EQ(sink.opens, 2);  // the text and the line end
}

TEST(WriteResultLine, EachKindOfLine) {
  // The mark appears only in reals that have a fraction: 2.5 becomes 2,5 while -777.0 has no place
  // for it, and texts and integers pass as they are. An empty text still gives a line end.
  const struct {
    ResultLine line;
    char mark;
    std::string bytes;
  } cases[] = {
      {std::int32_t{INT32_MIN}, '.', "-2147483648\r\n"},
      {std::int32_t{0}, ',', "0\r\n"},
      {"", '.', "\r\n"},
      {"Entr\xE9"
       "e binaire 3",
       ',',
       "Entr\xE9"
       "e binaire 3\r\n"},
      {std::string_view("fin "), '.', "fin \r\n"},
      {2.5, ',', "2,5\r\n"},
      {-777.0, ',', "-777\r\n"},
  };
  for (const auto& c : cases) {
    // Each row gets its own sink and stream, so no bytes carry over from the row before.
    RecordingSink sink(platform::OutputKind::Other);
    OutText out(sink);
    WriteResultLine(out, c.line, c.mark);
    out.Shutdown();
    EXPECT_EQ(sink.writes, std::vector<std::string>{c.bytes});
  }
}

}  // namespace
