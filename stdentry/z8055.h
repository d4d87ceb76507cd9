/* z8055.h: the standard entry set of the Davoveve Z8055 board driver.

   Twenty entries with plain signatures any language can call: 32-bit integers, IEEE doubles
   and singles, pointers to NUL-terminated Windows-1252 text. They read the board's inputs and
   counters, set its outputs, and answer the channels' French labels; channels count from 0.
   Each entry opens the board through the device library (libz8055d.so, Z8055d.dll) and closes
   it again within the call.

   In libz8055.so / z8055.dll the entries keep, for the life of the process, the value last
   written to each output, so stdrsa, stdrsad, stdrsas and stdrsb read back what stdsa,
   stdsad, stdsas and stdsb wrote. A returned text stays valid and unchanged until the same
   entry is called again. Call the entries from one thread at a time.

   On 32-bit Windows the entries use the stdcall convention and undecorated names. */
#ifndef Z8055_H
#define Z8055_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define Z8055_ENTRY __stdcall
#else
#define Z8055_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Channel 0, 1: analog input 1, 2 (0-255); 2, 3: counter 1, 2. Any other channel answers
   what the device library's OpenDevice answered. */
int32_t Z8055_ENTRY stdea(int32_t channel);
/* stdea as a double. */
double Z8055_ENTRY stdead(int32_t channel);
/* The single nearest to 77.77 (bits 0x429B8A3D) for any channel; touches nothing. */
float Z8055_ENTRY stdeas(int32_t channel);
/* Channel 0, 1: `value` to analog output 1, 2, unclamped; answers it. Else -777. */
int32_t Z8055_ENTRY stdsa(int32_t channel, int32_t value);
/* Channel 0, 1: 51 x volts, rounded half to even, to analog output 1, 2. Answers what
   OpenDevice answered. Volts whose code does not fit 64 bits (1.8085e17 V or more): the
   program z8055 ends its run with a failure report; the libraries send nothing, close the
   board and answer NaN. */
double Z8055_ENTRY stdsad(int32_t channel, double volts);
/* stdsad with single-precision volts; the answer narrowed to single. */
float Z8055_ENTRY stdsas(int32_t channel, float volts);
/* The value last written to analog output 1, 2 (channel 0, 1) in this process. Else -777. */
int32_t Z8055_ENTRY stdrsa(int32_t channel);
/* That value times 5 (a wrapping 32-bit product) divided by 255: volts. Else -777.0. */
double Z8055_ENTRY stdrsad(int32_t channel);
/* stdrsad narrowed to single. */
float Z8055_ENTRY stdrsas(int32_t channel);
/* Channel 0-4: digital input 1-5 as 1 or 0. Else what OpenDevice answered. */
int32_t Z8055_ENTRY stdeb(int32_t channel);
/* Channel 0-7: digital output 1-8 on when `value` is 1, else off; answers `value`.
   Channel 8, 9 with value 1: counter 1, 2 reset. Else what OpenDevice answered. */
int32_t Z8055_ENTRY stdsb(int32_t channel, int32_t value);
/* The value last given to digital output 1-8 (channel 0-7) in this process. Else -777. */
int32_t Z8055_ENTRY stdrsb(int32_t channel);

/* The French label of a channel, or "" for a channel the operation does not serve. */
const char* Z8055_ENTRY stdnea(int32_t channel);
const char* Z8055_ENTRY stdnead(int32_t channel);
const char* Z8055_ENTRY stdnsa(int16_t channel);
const char* Z8055_ENTRY stdnsad(int32_t channel);
const char* Z8055_ENTRY stdneb(int32_t channel);
const char* Z8055_ENTRY stdnsb(int32_t channel);
/* "Davoveve Z8055 " and "Davoveve Z8055 (USB) par Varnelle, le 30 ao\xFBt 2008". */
const char* Z8055_ENTRY stdtitre(void);
const char* Z8055_ENTRY stddetail(void);

#ifdef __cplusplus
}
#endif

#endif
