/* The standard entry set: the board operations, labels and identification texts with plain
   signatures any language can call (32-bit integers, IEEE doubles and singles, pointers to
   NUL-terminated Windows-1252 text). Each entry forwards its arguments unchanged and answers
   what the operation answers, the same double bit for bit and the same text pointer, whose
   lifetime is the label operation's. No C++ type or exception crosses this surface, bar the
   run failure that sad raises for volts too large to convert. */
#ifndef Z8055_STDENTRY_STDENTRY_H
#define Z8055_STDENTRY_STDENTRY_H

#include <stdint.h>

#include "platform/Config.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t Z8055_CALL stdea(int32_t channel);
const char* Z8055_CALL stdnea(int32_t channel);
double Z8055_CALL stdead(int32_t channel);
/* The single nearest to 77.77 (bits 0x429B8A3D) for any channel; calls nothing. */
float Z8055_CALL stdeas(int32_t channel);
const char* Z8055_CALL stdnead(int32_t channel);
int32_t Z8055_CALL stdsa(int32_t channel, int32_t value);
const char* Z8055_CALL stdnsa(int16_t channel);
int32_t Z8055_CALL stdrsa(int32_t channel);
double Z8055_CALL stdsad(int32_t channel, double volts);
/* stdsad with the volts widened (exactly), answer narrowed to single, ties to even. */
float Z8055_CALL stdsas(int32_t channel, float volts);
const char* Z8055_CALL stdnsad(int32_t channel);
double Z8055_CALL stdrsad(int32_t channel);
/* stdrsad's answer narrowed to single, ties to even. */
float Z8055_CALL stdrsas(int32_t channel);
int32_t Z8055_CALL stdeb(int32_t channel);
const char* Z8055_CALL stdneb(int32_t channel);
int32_t Z8055_CALL stdsb(int32_t channel, int32_t value);
const char* Z8055_CALL stdnsb(int32_t channel);
int32_t Z8055_CALL stdrsb(int32_t channel);
const char* Z8055_CALL stdtitre(void);
const char* Z8055_CALL stddetail(void);

#ifdef __cplusplus
}
#endif

#endif
