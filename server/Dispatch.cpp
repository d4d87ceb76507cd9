// What each command of z8055-server's clients does.
#include "server/Dispatch.h"

#include <algorithm>
#include <iterator>

#include "device/Channels.h"

namespace {

std::string Number(int value) {
  return std::to_string(value);
}

// Outputs off and counters reset, inside the client's sequence or as one of its own.
void ResetBoard(const Call& call) {
  const Z8055DeviceFunctions& device = call.device;
  // Outside a sequence no device is open for this client, so the reset opens device 0 and closes
  // it again below. Inside one it uses the device already open and leaves it open, since the
  // client's sequence goes on after the reset.
  if (!call.inSequence) device.OpenDevice(0);
  for (int i = 0; i < kDigitalOutputs; ++i) device.ClearDigitalChannel(i + kFirstChannel);
  for (int i = 0; i < kAnalogOutputs; ++i) device.OutputAnalogChannel(i + kFirstChannel, 0);
  for (int i = 0; i < kCounters; ++i) device.ResetCounter(i + kFirstChannel);
  if (!call.inSequence) device.CloseDevice();
}

// A command does something and answers nothing; a query answers, from the device library or
// from the server.
struct Action {
  Operation operation;
  Sequence sequence;
  void (*does)(const Call& call);            // null for a query
  std::string (*answers)(const Call& call);  // null for a command
};

// Each row sets exactly one of `does` and `answers`. The lambdas capture nothing, which is what
// lets them become plain function pointers in a constant table; whatever a row needs has to come
// through Call.
constexpr Action kActions[] = {
    {Operation::Identify, Sequence::Unchanged, nullptr,
     [](const Call& call) { return kScpiIdentity + call.version; }},
    {Operation::Reset, Sequence::Unchanged, ResetBoard, nullptr},
    {Operation::ClearStatus, Sequence::Unchanged, [](const Call& call) { call.errors.Clear(); },
     nullptr},
    {Operation::OperationComplete, Sequence::Unchanged, nullptr,
     [](const Call&) { return std::string("1"); }},
    {Operation::NextError, Sequence::Unchanged, nullptr,
     [](const Call& call) { return call.errors.Next(); }},
    {Operation::OpenDevice, Sequence::Begins, nullptr,
     [](const Call& call) { return Number(call.device.OpenDevice(call.arguments[0])); }},
    {Operation::CloseDevice, Sequence::Ends, [](const Call& call) { call.device.CloseDevice(); },
     nullptr},
    {Operation::ReadAnalog, Sequence::Unchanged, nullptr,
     [](const Call& call) { return Number(call.device.ReadAnalogChannel(call.arguments[0])); }},
    {Operation::OutputAnalog, Sequence::Unchanged,
     [](const Call& call) {
       call.device.OutputAnalogChannel(call.arguments[0], call.arguments[1]);
     },
     nullptr},
    {Operation::ReadDigital, Sequence::Unchanged, nullptr,
     [](const Call& call) { return Number(call.device.ReadDigitalChannel(call.arguments[0])); }},
    {Operation::SwitchDigital, Sequence::Unchanged,
     [](const Call& call) {
       // Picks the function first and calls it once: 1 switches the channel on, any other value
       // switches it off.
       const auto change =
           call.arguments[1] == 1 ? call.device.SetDigitalChannel : call.device.ClearDigitalChannel;
       change(call.arguments[0]);
     },
     nullptr},
    {Operation::ReadCounter, Sequence::Unchanged, nullptr,
     [](const Call& call) { return Number(call.device.ReadCounter(call.arguments[0])); }},
    {Operation::ResetCounter, Sequence::Unchanged,
     [](const Call& call) { call.device.ResetCounter(call.arguments[0]); }, nullptr},
};

}  // namespace

// Looks the row up by operation, so the order of the table does not matter here. The result of the
// search is used without a check against the end, so a new Operation needs its row before it can
// be dispatched.
Outcome Dispatch(Operation operation, const Call& call) {
  // Every operation has a row.
  const Action& action =
      *std::find_if(std::begin(kActions), std::end(kActions),
                    [operation](const Action& each) { return each.operation == operation; });
  if (action.does != nullptr) action.does(call);
  // The change of sequence comes from the row alone, not from what the device library returned:
  // OpenDevice reports Begins whatever number it answers, and acting on that is left to the
  // caller.
  Outcome outcome{std::nullopt, action.sequence};
  if (action.answers != nullptr) outcome.answer = action.answers(call);
  return outcome;
}
