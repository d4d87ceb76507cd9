// A recording device library for end-to-end tests: every call goes to the trace, answers are
// distinct per channel (or fixed through Z8055_FAKE_ANSWERS="ReadCounter=-5,OpenDevice=-1"),
// Z8055_FAKE_FAULT=read or =write makes a reading or a writing call touch an invalid
// address, and Z8055_FAKE_KEEP_OPEN=path makes OpenDevice open a file and keep it open, as
// a library holding its device would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/uZ8055.h"
#include "simboard/Trace.h"

namespace {

// An address no process maps: the first page. Read through a variable so that the compiler
// cannot see the address.
volatile std::uintptr_t g_invalidAddress = 0x10;

volatile int& InvalidCell() {
  return *reinterpret_cast<volatile int*>(g_invalidAddress);
}

int Answer(const char* function, int otherwise) {
  const char* answers = std::getenv("Z8055_FAKE_ANSWERS");
  if (answers == nullptr) return otherwise;
  const std::string list = std::string(",") + answers + ",";
  const std::string key = std::string(",") + function + "=";
  const auto at = list.find(key);
  if (at == std::string::npos) return otherwise;
  return std::atoi(list.c_str() + at + key.size());
}

bool FaultRequested(const char* kind) {
  const char* fault = std::getenv("Z8055_FAKE_FAULT");
  return fault != nullptr && std::strcmp(fault, kind) == 0;
}

}  // namespace

extern "C" {

Z8055_DEVICE_API int Z8055_CALL OpenDevice(int board) {
  static std::FILE* kept = nullptr;  // held for the life of the process
  if (const char* path = std::getenv("Z8055_FAKE_KEEP_OPEN"); path != nullptr && kept == nullptr) {
    kept = std::fopen(path, "ab");
  }
  return Traced("OpenDevice", {board}, Answer("OpenDevice", 0));
}
Z8055_DEVICE_API void Z8055_CALL CloseDevice(void) {
  TraceCall("CloseDevice", {});
}
Z8055_DEVICE_API int Z8055_CALL ReadAnalogChannel(int channel) {
  if (FaultRequested("read")) {
    TraceCall("ReadAnalogChannel", {channel});
    return InvalidCell();
  }
  return Traced("ReadAnalogChannel", {channel}, Answer("ReadAnalogChannel", 100 + channel));
}
Z8055_DEVICE_API int Z8055_CALL ReadCounter(int counter) {
  return Traced("ReadCounter", {counter}, Answer("ReadCounter", 1000 + counter));
}
Z8055_DEVICE_API void Z8055_CALL OutputAnalogChannel(int channel, int value) {
  TraceCall("OutputAnalogChannel", {channel, value});
  if (FaultRequested("write")) InvalidCell() = value;
}
Z8055_DEVICE_API int Z8055_CALL ReadDigitalChannel(int channel) {
  return Traced("ReadDigitalChannel", {channel}, Answer("ReadDigitalChannel", channel % 2));
}
Z8055_DEVICE_API void Z8055_CALL SetDigitalChannel(int channel) {
  TraceCall("SetDigitalChannel", {channel});
}
Z8055_DEVICE_API void Z8055_CALL ClearDigitalChannel(int channel) {
  TraceCall("ClearDigitalChannel", {channel});
}
// A library that lacks one of the nine functions, for the test that the program then
// does not start.
#ifndef Z8055_FAKE_WITHOUT_RESET_COUNTER
Z8055_DEVICE_API void Z8055_CALL ResetCounter(int counter) {
  TraceCall("ResetCounter", {counter});
}
#endif

}  // extern "C"
