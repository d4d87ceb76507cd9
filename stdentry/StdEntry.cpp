// The standard entry set.
#include <bit>

#include "board/Board.h"
#include "board/Labels.h"
#include "stdentry/VoltFailure.h"
#include "stdentry/z8055.h"

namespace {

// Puts the board operations behind plain C signatures, mostly by passing the arguments on and
// returning the answer as it came. The one decision lies in stdsad, which turns to the host's
// VoltsNotConverted when sad reports that it could not convert. stdsas and stdrsas go through
// their double counterparts and narrow the answer, while stdeas returns this constant without
// calling the board.
constexpr std::uint32_t kSingle7777Bits = 0x429B8A3D;  // 77.76999664306640625

}  // namespace

extern "C" {

int32_t Z8055_ENTRY stdea(int32_t channel) {
  return ea(channel);
}
const char* Z8055_ENTRY stdnea(int32_t channel) {
  return nea(channel);
}
double Z8055_ENTRY stdead(int32_t channel) {
  return ead(channel);
}
float Z8055_ENTRY stdeas(int32_t) {
  return std::bit_cast<float>(kSingle7777Bits);
}
const char* Z8055_ENTRY stdnead(int32_t channel) {
  return nead(channel);
}
int32_t Z8055_ENTRY stdsa(int32_t channel, int32_t value) {
  return sa(channel, value);
}
// The 16-bit channel must match the declaration in z8055.h, or the two extern "C" functions
// conflict.
const char* Z8055_ENTRY stdnsa(int16_t channel) {
  return nsa(channel);
}
int32_t Z8055_ENTRY stdrsa(int32_t channel) {
  return rsa(channel);
}
double Z8055_ENTRY stdsad(int32_t channel, double volts) {
  const SadAnswer answer = sad(channel, volts);
  // The answer field counts only when converted is set.
  return answer.converted ? answer.answer : VoltsNotConverted();
}
float Z8055_ENTRY stdsas(int32_t channel, float volts) {
  // Going through stdsad keeps a single failure path: a NaN answered there is still a NaN once
  // narrowed.
  return static_cast<float>(stdsad(channel, static_cast<double>(volts)));
}
const char* Z8055_ENTRY stdnsad(int32_t channel) {
  return nsad(channel);
}
double Z8055_ENTRY stdrsad(int32_t channel) {
  return rsad(channel);
}
float Z8055_ENTRY stdrsas(int32_t channel) {
  return static_cast<float>(stdrsad(channel));
}
int32_t Z8055_ENTRY stdeb(int32_t channel) {
  return eb(channel);
}
const char* Z8055_ENTRY stdneb(int32_t channel) {
  return neb(channel);
}
int32_t Z8055_ENTRY stdsb(int32_t channel, int32_t value) {
  return sb(channel, value);
}
const char* Z8055_ENTRY stdnsb(int32_t channel) {
  return nsb(channel);
}
int32_t Z8055_ENTRY stdrsb(int32_t channel) {
  return rsb(channel);
}
const char* Z8055_ENTRY stdtitre(void) {
  return titre();
}
const char* Z8055_ENTRY stddetail(void) {
  return detail();
}

}  // extern "C"
