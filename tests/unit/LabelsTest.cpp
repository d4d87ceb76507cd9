// Channel labels and identification texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/Labels.h"
#include "stdentry/z8055.h"

namespace {

struct LabelCase {
  std::int32_t channel;
  const char* text;
};

// A null answer ends only this helper, before the text comparison; the calling test goes on with
// its next operation. An index outside the served range must give an empty text, not a null
// pointer.
void ExpectLabels(LabelText (*operation)(std::int32_t), std::initializer_list<LabelCase> cases) {
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.channel);
    const LabelText text = operation(c.channel);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(Labels, EveryServedIndexItsNeighboursAndNegatives) {
  ExpectLabels(nea, {{-1, ""},
                     {0, "EA 1 (0..255)"},
                     {1, "EA 2 (0..255)"},
                     {2, "compteur EB1"},
                     {3, "compteur EB2"},
                     {4, ""},
                     {INT32_MIN, ""}});
  ExpectLabels(nead, {{-1, ""},
                      {0, "voie 1 (0..255)"},
                      {1, "voie 2 (0..255)"},
                      {2, "compteur EB1"},
                      {3, "compteur EB2"},
                      {4, ""}});
  // 65536 has zero in its low 16 bits, so an nsad that narrowed its index would answer the text of
  // channel 0 here. It must look at all 32 bits, unlike nsa.
  ExpectLabels(nsad, {{-1, ""}, {0, "SA 1 (0..5 V)"}, {1, "SA 2 (0..5 V)"}, {2, ""}, {65536, ""}});
  // The literals are split after \xE9 because the following e is a hexadecimal digit and would be
  // read as part of the escape.
  ExpectLabels(neb, {{-1, ""},
                     {0,
                      "Entr\xE9"
                      "e binaire 1"},
                     {2,
                      "Entr\xE9"
                      "e binaire 3"},
                     {4,
                      "Entr\xE9"
                      "e binaire 5"},
                     {5, ""},
                     {INT32_MIN, ""}});
  ExpectLabels(nsb, {{-1, ""},
                     {0, "sortie binaire 1"},
                     {7, "sortie binaire 8"},
                     {8, "RAZ compteur 1"},
                     {9, "RAZ compteur 2"},
                     {10, ""},
                     {INT32_MIN, ""}});
}

TEST(Labels, NsaTakesTheLow16Bits) {
  const struct {
    std::int32_t driverIndex;
    const char* text;
  } cases[] = {{0, "SA 1 (0..255)"},
               {1, "SA 2 (0.255)"},
               {2, ""},
               {-1, ""},
               {65536, "SA 1 (0..255)"},
               {-65536, "SA 1 (0..255)"},
               {65537, "SA 2 (0.255)"},
               {-65535, "SA 2 (0.255)"},
               {65538, ""}};
  for (const auto& c : cases) {
    // Only the low half of the index survives the cast: 65537 is 0x10001 and becomes 1, -65535 is
    // 0xFFFF0001 and also becomes 1, and 65538 becomes 2, which has no label.
    const auto low16 = static_cast<std::int16_t>(c.driverIndex);
    EXPECT_STREQ(nsa(low16), c.text) << c.driverIndex;
    // Both sides are pointers, so this compares addresses and not characters.
    EXPECT_EQ(stdnsa(low16), nsa(low16));
  }
}

TEST(Labels, BytesOfTheBuiltText) {
  // Numeric bytes keep the check independent of how this source is encoded: the accented letter
  // must be the single byte 0xE9, not a two-byte UTF-8 sequence. The closing 0x00 makes the
  // comparison cover the terminator too.
  const unsigned char expected[] = {0x45, 0x6E, 0x74, 0x72, 0xE9, 0x65, 0x20, 0x62, 0x69,
                                    0x6E, 0x61, 0x69, 0x72, 0x65, 0x20, 0x33, 0x00};
  EXPECT_EQ(std::memcmp(neb(2), expected, sizeof expected), 0);
}

TEST(Labels, IdentificationTexts) {
  EXPECT_STREQ(titre(), "Davoveve Z8055 ");
  // The count includes the blank at the end of the title, which belongs to the text.
  EXPECT_EQ(std::strlen(titre()), 15u);
  const std::string text = detail();
  EXPECT_EQ(text,
            "Davoveve Z8055 (USB) par Varnelle, le 30 ao\xFB"
            "t 2008");
  EXPECT_EQ(text.size(), 50u);
}

TEST(Labels, ATextSurvivesCallsOfTheOtherOperations) {
  const LabelText input = neb(4);
  // The characters are copied here while input keeps the pointer. If the operations shared one
  // buffer, the calls below would overwrite what input points to and the last comparison would
  // differ.
  const std::string before = input;
  nsb(7);
  titre();
  detail();
  EXPECT_EQ(before, input);
}

TEST(StdEntry, LabelEntriesAnswerTheSamePointer) {
  // The list mixes served and unserved indexes of each operation, so the pointers must agree for
  // the empty answers as well: 4 has a label in neb and nsb but none in nea, nead or nsad.
  for (const std::int32_t channel : {-1, 0, 1, 2, 3, 4, 7, 8, 9, 10}) {
    EXPECT_EQ(stdnea(channel), nea(channel));
    EXPECT_EQ(stdnead(channel), nead(channel));
    EXPECT_EQ(stdnsad(channel), nsad(channel));
    EXPECT_EQ(stdneb(channel), neb(channel));
    EXPECT_EQ(stdnsb(channel), nsb(channel));
  }
  EXPECT_STREQ(stdtitre(), "Davoveve Z8055 ");
  EXPECT_EQ(std::strlen(stddetail()), 50u);
}

}  // namespace
