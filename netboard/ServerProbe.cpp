// Probing a z8055-server.
#include "netboard/ServerProbe.h"

#include <algorithm>

#include "device/Scpi.h"
#include "netboard/ServerLink.h"

namespace {

struct VerdictName {
  ServerVerdict verdict;
  const char* words;
};
constexpr VerdictName kVerdictNames[] = {
    {ServerVerdict::Answers, "answers"},         {ServerVerdict::Malformed, "malformed address"},
    {ServerVerdict::NoSuchHost, "no such host"}, {ServerVerdict::Refused, "refused"},
    {ServerVerdict::NoAnswer, "no answer"},      {ServerVerdict::NotZ8055, "not a z8055 server"},
};

// What a failed connection says of the server.
ServerVerdict ConnectVerdict(LinkFault fault) {
  switch (fault) {
    case LinkFault::NoSuchHost:
      return ServerVerdict::NoSuchHost;
    case LinkFault::Refused:
      return ServerVerdict::Refused;
    default:
      return ServerVerdict::NoAnswer;
  }
}

}  // namespace

ServerProbe ProbeServer(std::string_view address, const std::function<bool()>& stopped) {
  const AddressReading reading = ReadServerAddress(address);
  if (!reading.address) return {ServerVerdict::Malformed, reading.why};
  try {
    ServerLink link(stopped);
    if (const LinkFailure failed = link.Connect(*reading.address)) {
      return {ConnectVerdict(failed.fault), failed.text};
    }
    const std::string request = ScpiRequest(Operation::Identify);
    std::string answer;
    if (const LinkFailure failed = link.Ask(request, reading.address->connect, answer)) {
      const bool gaveUp = failed.fault == LinkFault::Stopped;
      return {gaveUp ? ServerVerdict::NoAnswer : ServerVerdict::NotZ8055, failed.text};
    }
    // The identity is shown on terminals and pages as it came: a byte that is not printable
    // text (an escape sequence, a NUL) is not what a z8055-server sends.
    if (!answer.starts_with(kScpiIdentity) ||
        !std::all_of(answer.begin(), answer.end(),
                     [](char byte) { return byte >= ' ' && byte <= '~'; })) {
      return {ServerVerdict::NotZ8055, request + " answered " + Quoted(answer)};
    }
    return {ServerVerdict::Answers, answer};
  } catch (const std::exception& error) {  // out of memory, or no thread for the resolver
    return {ServerVerdict::NoAnswer, error.what()};
  }
}

const char* VerdictWords(ServerVerdict verdict) {
  for (const VerdictName& name : kVerdictNames) {
    if (name.verdict == verdict) return name.words;
  }
  return "";
}
