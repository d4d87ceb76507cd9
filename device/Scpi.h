// The board's SCPI commands, one table that z8055-server reads requests with and the network
// client writes them with: one command per function of the device library, and the common
// ones every instrument has. A line holds one or more commands separated by ';'; a header's
// keywords may be written in their short form (the capitals of the long one) or long form, in
// any case, and one that does not begin with ':' or '*' is looked for first below the keyword
// of the command before it on the line, then from the top:
//   *IDN?                    identification: maker, model, serial 0, version
//   *RST                     outputs off, counters reset
//   *CLS                     the error queue emptied
//   *OPC?                    1, once everything before it on the line is done
//   SYSTem:ERRor[:NEXT]?     the oldest error, as <code>,"<text>"; 0,"No error" when none
//   DEVice:OPEN? ADDRESS     OpenDevice(ADDRESS)'s answer
//   DEVice:CLOSe             CloseDevice()
//   ANALog:INPut? N          ReadAnalogChannel(N)
//   ANALog:OUTPut N,VALUE    OutputAnalogChannel(N, VALUE)
//   DIGital:INPut? N         ReadDigitalChannel(N)
//   DIGital:OUTPut N,0|1     SetDigitalChannel(N) for 1, ClearDigitalChannel(N) for 0
//   COUNter? N               ReadCounter(N)
//   COUNter:RESet N          ResetCounter(N)
// A channel command's node and its channels are those of device/Channels.h. Channel and
// counter numbers count from 1, as the device library's; one the board does not have is
// refused (-222). Values are any 32-bit integer, passed on as given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

enum class Operation {
  Identify,
  Reset,
  ClearStatus,
  OperationComplete,
  NextError,
  OpenDevice,
  CloseDevice,
  ReadAnalog,
  OutputAnalog,
  ReadDigital,
  SwitchDigital,
  ReadCounter,
  ResetCounter,
};

// What separates the commands of a line, and their answers.
inline constexpr char kScpiSeparator = ';';

// How the server's answer to *IDN? begins: maker, then model; the firmware field is 0 and the
// server's version follows.
inline constexpr char kScpiIdentity[] = "Davoveve,Z8055,0,";

// The standard error codes the server reports.
enum class ScpiError : int {
  None = 0,
  Command = -100,              // not a command at all
  DataType = -104,             // a parameter that is not a 32-bit integer
  ParameterNotAllowed = -108,  // more parameters than the command takes
  MissingParameter = -109,
  UndefinedHeader = -113,  // well formed, but no such command
  DataOutOfRange = -222,   // a channel or counter the board does not have; a switch not 0|1
  QueueOverflow = -350,
};

// Its standard text: "Undefined header".
const char* ErrorText(ScpiError error);

// One command of a line, read: what to do with which arguments, or why it is refused.
struct ScpiUnit {
  Operation operation = Operation::Identify;
  std::int32_t arguments[2] = {};
  ScpiError error = ScpiError::None;
};

// The commands of one line, in order (empty commands between ';' are passed over).
std::vector<ScpiUnit> ReadScpiLine(std::string_view line);

// Whether the operation calls the device library.
bool UsesDevice(Operation operation);

// The request a client sends for `operation` with its arguments (as many as the command
// takes), without the line's end: the short form of the header, '?' for a query, then the
// arguments after a space, separated by ','. ScpiRequest(Operation::ReadAnalog, {1}) is
// "ANAL:INP? 1", ScpiRequest(Operation::SwitchDigital, {3, 1}) "DIG:OUTP 3,1",
// ScpiRequest(Operation::CloseDevice) "DEV:CLOS". Of two headers that name one operation, the
// first: "SYST:ERR?". ReadScpiLine reads it back as `operation` with these arguments.
std::string ScpiRequest(Operation operation, std::initializer_list<std::int32_t> arguments = {});
