// The volt code and what the board operations remember within one process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "board/Board.h"
#include "device/uZ8055.h"
#include "stdentry/z8055.h"

namespace {

// The code is 51 times the volts, with ties going to the even number: 2.5 gives 127.5 and so 128,
// 1.5 gives 76.5 and so 76. For 0.8333333333333334 the exact product is just above 42.5 and gives
// 43, while a product first rounded to a double would be 42.5 and give 42. Large products keep
// their low 32 bits: 510000000000 becomes -1101108224.
TEST(VoltCode, RoundsTheExactProductHalfToEven) {
  const struct {
    double volts;
    std::int32_t code;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {5.0, 255},
      {5.1, 260},
      {-1.0, -51},
      {22.0, 1122},
      {2.5, 128},
      {1.5, 76},
      {0.5, 26},
      {0.01, 1},
      {0.0098, 0},
      {0.8333333333333334, 43},
      {0.029411764705882353, 1},
      {-2.5, -128},
      {10000000000.0, -1101108224},
      {1e17, static_cast<std::int32_t>(static_cast<std::uint32_t>(5100000000000000000ull))},
      {4.9406564584124654e-324, 0},
      {16777216.0, 855638016},
      {16777217.0, 855638067},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volts);
    const VoltCodeResult result = VoltCode(c.volts);
    EXPECT_TRUE(result.fits);
    EXPECT_EQ(result.code, c.code);
  }
}

TEST(VoltCode, FailsOutsideTheSigned64BitRange) {
  // The largest double whose product with 51 stays below 2^63, and the next one up.
  const double largest = 0x1p63 / 51;
  const double first = std::nextafter(largest, 1e300);
  EXPECT_TRUE(VoltCode(largest).fits);
  EXPECT_TRUE(VoltCode(-largest).fits);
  EXPECT_FALSE(VoltCode(first).fits);
  EXPECT_FALSE(VoltCode(-first).fits);
  // 51 x 2e17 is 1.02e19, above 2^63, which is about 9.22e18.
  EXPECT_FALSE(VoltCode(2e17).fits);
  EXPECT_FALSE(VoltCode(1e300).fits);
}

// The x86-64 long double has a 64-bit significand: 51 x volts is exact in it.
TEST(VoltCode, AgreesWithAnExtendedPrecisionProduct) {
  if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no 64-bit long double";
  // The fixed seed gives the same values on each run, so a mismatch can be repeated.
  std::mt19937_64 random(8055);
  for (int i = 0; i < 200000; ++i) {
    // Random bits spread the values over all exponents. Those that are not finite or are out of
    // range are passed over, which also keeps the conversion to 64 bits below defined.
    double volts = std::bit_cast<double>(random());
    if (!std::isfinite(volts) || std::fabs(volts) >= 0x1p63 / 51) continue;
    const long double exact = std::nearbyintl(51.0L * volts);
    const auto expected =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(exact)));
    ASSERT_EQ(VoltCode(volts).code, expected) << std::hexfloat << volts;
  }
}

TEST(OutputMemory, ReadBackSeesWhatThisProcessWrote) {
  // The memory is shared by the whole process, so it is cleared before and after, whatever the
  // order of the tests.
  OutputMemory = {};
  EXPECT_EQ(rsa(0), 0);
  EXPECT_EQ(rsad(1), 0.0);
  EXPECT_EQ(rsb(7), 0);
  EXPECT_EQ(rsa(2), INVALID_CHANNEL);
  EXPECT_EQ(rsad(2), -777.0);
  EXPECT_EQ(rsb(8), INVALID_CHANNEL);
  EXPECT_EQ(rsb(-1), INVALID_CHANNEL);

  EXPECT_EQ(sa(0, 300), 300);
  EXPECT_EQ(rsa(0), 300);
  // 2.5 volts is stored as code 128, so it reads back as 128 x 5 / 255, a little more than was
  // asked for.
  EXPECT_EQ(sad(1, 2.5).answer, 0.0);
  EXPECT_EQ(rsa(1), 128);
  EXPECT_EQ(rsad(1), 2.5098039215686274);
  EXPECT_EQ(sb(3, 2), 2);
  EXPECT_EQ(rsb(3), 2);
  EXPECT_EQ(sa(2, 100), INVALID_CHANNEL);
  // A bad channel gives 0 here, where sa gives INVALID_CHANNEL.
  EXPECT_EQ(sb(8, 1), 0);
  EXPECT_EQ(rsb(3), 2);

  // The read-back product wraps as a 32-bit multiplication.
  EXPECT_EQ(sa(0, 1000000000), 1000000000);
  // 5000000000 less 2^32 is 705032704, which is then divided by 255.
  EXPECT_EQ(rsad(0), static_cast<double>(static_cast<std::int32_t>(5000000000u)) / 255);
  EXPECT_EQ(sa(0, 1), 1);
  // Comparing bits demands the exact float: the quotient is taken in double and narrowed once.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(stdrsas(0)),
            std::bit_cast<std::uint32_t>(static_cast<float>(5.0 / 255)));
  OutputMemory = {};
}

TEST(OutputMemory, AFailedVoltConversionWritesNothing) {
  OutputMemory = {};
  EXPECT_FALSE(sad(0, 2e17).converted);
  EXPECT_EQ(rsa(0), 0);
  CloseDevice();  // sad left it open
}

TEST(StdEntry, SinglePrecisionEntries) {
  OutputMemory = {};
  // Valid and invalid channels must give the same bits.
  for (const std::int32_t channel : {0, 1, 3, -1, 1000}) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(stdeas(channel)), 0x429B8A3Du);
  }
  EXPECT_EQ(stdsas(0, 16777216.0f), 0.0f);
  EXPECT_EQ(stdrsa(0), 855638016);
  // 16777217 is 2^24 + 1, which a float cannot hold. Code 855638067 shows that the value stayed a
  // double; narrowed, it would give 855638016 as above.
  EXPECT_EQ(stdsad(0, 16777217.0), 0.0);
  EXPECT_EQ(stdrsa(0), 855638067);
  EXPECT_EQ(stdrsas(2), -777.0f);
  OutputMemory = {};
}

}  // namespace
