// The one result line of a run.
#include "app/ResultLine.h"

#include <type_traits>

#include "app/RealFormat.h"

// Visits the variant with one generic lambda whose branch is picked at compile time for the type
// held, so both text kinds share the plain Write.
void WriteResultLine(OutText& out, const ResultLine& line, char decimalMark) {
  std::visit(
      [&](auto value) {
        using Kind = decltype(value);
        if constexpr (std::is_same_v<Kind, std::int32_t>) {
          out.Write(FormatInteger(value));
        } else if constexpr (std::is_same_v<Kind, double>) {
          out.Write(FormatReal(value, decimalMark));
        } else {
          out.Write(value);
        }
      },
      line);
  out.EndLine();
}
