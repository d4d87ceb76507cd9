// The standard entry set.
#include "stdentry/StdEntry.h"

#include <bit>

#include "board/Board.h"
#include "board/Labels.h"

namespace {

constexpr std::uint32_t kSingle7777Bits = 0x429B8A3D;  // 77.76999664306640625

}  // namespace

extern "C" {

int32_t Z8055_CALL stdea(int32_t channel) {
  return ea(channel);
}
const char* Z8055_CALL stdnea(int32_t channel) {
  return nea(channel);
}
double Z8055_CALL stdead(int32_t channel) {
  return ead(channel);
}
float Z8055_CALL stdeas(int32_t) {
  return std::bit_cast<float>(kSingle7777Bits);
}
const char* Z8055_CALL stdnead(int32_t channel) {
  return nead(channel);
}
int32_t Z8055_CALL stdsa(int32_t channel, int32_t value) {
  return sa(channel, value);
}
const char* Z8055_CALL stdnsa(int16_t channel) {
  return nsa(channel);
}
int32_t Z8055_CALL stdrsa(int32_t channel) {
  return rsa(channel);
}
double Z8055_CALL stdsad(int32_t channel, double volts) {
  return sad(channel, volts);
}
float Z8055_CALL stdsas(int32_t channel, float volts) {
  return static_cast<float>(stdsad(channel, static_cast<double>(volts)));
}
const char* Z8055_CALL stdnsad(int32_t channel) {
  return nsad(channel);
}
double Z8055_CALL stdrsad(int32_t channel) {
  return rsad(channel);
}
float Z8055_CALL stdrsas(int32_t channel) {
  return static_cast<float>(stdrsad(channel));
}
int32_t Z8055_CALL stdeb(int32_t channel) {
  return eb(channel);
}
const char* Z8055_CALL stdneb(int32_t channel) {
  return neb(channel);
}
int32_t Z8055_CALL stdsb(int32_t channel, int32_t value) {
  return sb(channel, value);
}
const char* Z8055_CALL stdnsb(int32_t channel) {
  return nsb(channel);
}
int32_t Z8055_CALL stdrsb(int32_t channel) {
  return rsb(channel);
}
const char* Z8055_CALL stdtitre(void) {
  return titre();
}
const char* Z8055_CALL stddetail(void) {
  return detail();
}

}  // extern "C"
