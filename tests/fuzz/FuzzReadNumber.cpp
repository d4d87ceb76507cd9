// Reading any text as a number: an accepted text gives a finite double that reads back from
// its own result text to the same double; a refusal or an overflow gives no value. The first
// byte chooses the decimal mark.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/NumberReader.h"
#include "app/RealFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char mark = (data[0] & 1) != 0 ? ',' : '.';
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const NumberReading reading = ReadNumber(text, mark);
  if (reading.error != NumberError::None) {
    if (reading.value != 0) std::abort();
    return 0;
  }
  if (!std::isfinite(reading.value)) std::abort();
  const NumberReading again = ReadNumber(FormatReal(reading.value, mark), mark);
  const double expected = reading.value == 0 ? 0.0 : reading.value;  // "0" reads as +0
  if (again.error != NumberError::None ||
      std::bit_cast<std::uint64_t>(again.value) != std::bit_cast<std::uint64_t>(expected)) {
    std::abort();
  }
  return 0;
}
