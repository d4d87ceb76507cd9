// The requests the network client writes from the SCPI command table: their exact bytes, and
// what the server's reader makes of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "device/Scpi.h"

namespace {

// A row is checked in both directions. ScpiRequest has to write the text exactly, with one space
// before the arguments, commas between them and a question mark on queries, and ReadScpiLine has
// to give the operation and its numbers back. Writing refuses nothing by range here: ReadAnalog of
// 3 is still written as ANAL:INP? 3, and it is the reader that answers DataOutOfRange.
TEST(ScpiRequest, WireBytesAndWhatTheServerReads) {
  const struct {
    Operation operation;
    std::initializer_list<std::int32_t> arguments;
    const char* request;
    ScpiError read;  // what the reader makes of the request
  } cases[] = {
      {Operation::Identify, {}, "*IDN?", ScpiError::None},
      {Operation::Reset, {}, "*RST", ScpiError::None},
      {Operation::ClearStatus, {}, "*CLS", ScpiError::None},
      {Operation::OperationComplete, {}, "*OPC?", ScpiError::None},
      {Operation::NextError, {}, "SYST:ERR?", ScpiError::None},
      {Operation::OpenDevice, {0}, "DEV:OPEN? 0", ScpiError::None},
      {Operation::OpenDevice, {-1}, "DEV:OPEN? -1", ScpiError::None},
      {Operation::CloseDevice, {}, "DEV:CLOS", ScpiError::None},
      {Operation::ReadAnalog, {1}, "ANAL:INP? 1", ScpiError::None},
      {Operation::ReadAnalog, {2}, "ANAL:INP? 2", ScpiError::None},
      {Operation::ReadAnalog, {3}, "ANAL:INP? 3", ScpiError::DataOutOfRange},
      {Operation::OutputAnalog, {1, 200}, "ANAL:OUTP 1,200", ScpiError::None},
      {Operation::OutputAnalog, {2, INT32_MIN}, "ANAL:OUTP 2,-2147483648", ScpiError::None},
      {Operation::OutputAnalog, {2, INT32_MAX}, "ANAL:OUTP 2,2147483647", ScpiError::None},
      {Operation::OutputAnalog, {0, 1}, "ANAL:OUTP 0,1", ScpiError::DataOutOfRange},
      {Operation::ReadDigital, {5}, "DIG:INP? 5", ScpiError::None},
      {Operation::ReadDigital, {6}, "DIG:INP? 6", ScpiError::DataOutOfRange},
      {Operation::SwitchDigital, {3, 1}, "DIG:OUTP 3,1", ScpiError::None},
      {Operation::SwitchDigital, {8, 0}, "DIG:OUTP 8,0", ScpiError::None},
      {Operation::SwitchDigital, {9, 1}, "DIG:OUTP 9,1", ScpiError::DataOutOfRange},
      {Operation::SwitchDigital, {1, 2}, "DIG:OUTP 1,2", ScpiError::DataOutOfRange},
      {Operation::ReadCounter, {2}, "COUN? 2", ScpiError::None},
      {Operation::ReadCounter, {0}, "COUN? 0", ScpiError::DataOutOfRange},
      {Operation::ResetCounter, {2}, "COUN:RES 2", ScpiError::None},
      {Operation::ResetCounter, {3}, "COUN:RES 3", ScpiError::DataOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ScpiRequest(c.operation, c.arguments), c.request);
    // Reads the row's own text and not what ScpiRequest returned, so a writer that goes wrong does
    // not also change what the reader is tested on.
    const std::vector<ScpiUnit> units = ReadScpiLine(c.request);
    // Ends the test on a mismatch, because units[0] has to exist below.
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].error, c.read);
    // A refused unit is checked for its error alone; its operation and arguments are not compared.
    if (c.read != ScpiError::None) continue;
    EXPECT_EQ(units[0].operation, c.operation);
    // Copies as many arguments as the row lists, so further slots of the unit are not looked at:
    // two for ANAL:OUTP 2,-2147483648, none for *IDN?.
    std::vector<std::int32_t> read(units[0].arguments, units[0].arguments + c.arguments.size());
    EXPECT_EQ(read, std::vector<std::int32_t>(c.arguments));
  }
}

// These commands are no queries, so the completion query behind them on the same line gives the
// sender an answer to wait for.
TEST(ScpiRequest, ACommandAndItsCompletionQueryOnOneLine) {
  const struct {
    Operation operation;
    std::initializer_list<std::int32_t> arguments;
    const char* line;
  } cases[] = {
      {Operation::CloseDevice, {}, "DEV:CLOS;*OPC?"},
      {Operation::OutputAnalog, {1, 200}, "ANAL:OUTP 1,200;*OPC?"},
      {Operation::SwitchDigital, {3, 1}, "DIG:OUTP 3,1;*OPC?"},
      {Operation::ResetCounter, {2}, "COUN:RES 2;*OPC?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = ScpiRequest(c.operation, c.arguments) + kScpiSeparator +
                             ScpiRequest(Operation::OperationComplete);
    EXPECT_EQ(line, c.line);
    const std::vector<ScpiUnit> units = ReadScpiLine(line);
    ASSERT_EQ(units.size(), 2u);
    // The units keep the order of the line, the command first and its query second.
    EXPECT_EQ(units[0].error, ScpiError::None);
    EXPECT_EQ(units[0].operation, c.operation);
    EXPECT_EQ(units[1].error, ScpiError::None);
    EXPECT_EQ(units[1].operation, Operation::OperationComplete);
  }
}

}  // namespace
