/* The board vendor's device library: the nine functions a program binds when it starts.
   Every device library offers them: the vendor's, our simulated board, the recording one of
   the tests. Channels, inputs, outputs and counters count from 1 (device/Channels.h has how
   many of each). No answer is ever tested: whatever the library answers is passed on or
   ignored. */
#ifndef Z8055_DEVICE_UZ8055_H
#define Z8055_DEVICE_UZ8055_H

#include "platform/Config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens board 0; answers the library's status (a board that is there answers 0). */
Z8055_DEVICE_API int Z8055_CALL OpenDevice(int board);
Z8055_DEVICE_API void Z8055_CALL CloseDevice(void);
/* Analog input 1 or 2: 0 to 255. */
Z8055_DEVICE_API int Z8055_CALL ReadAnalogChannel(int channel);
/* Counter 1 or 2. */
Z8055_DEVICE_API int Z8055_CALL ReadCounter(int counter);
/* Analog output 1 or 2, any value; the board takes 0 to 255. */
Z8055_DEVICE_API void Z8055_CALL OutputAnalogChannel(int channel, int value);
/* Digital input 1 to 5: a truth value of which only the low 8 bits count. */
Z8055_DEVICE_API int Z8055_CALL ReadDigitalChannel(int channel);
/* Digital output 1 to 8 on or off. */
Z8055_DEVICE_API void Z8055_CALL SetDigitalChannel(int channel);
Z8055_DEVICE_API void Z8055_CALL ClearDigitalChannel(int channel);
/* Counter 1 or 2 back to zero. */
Z8055_DEVICE_API void Z8055_CALL ResetCounter(int counter);

#ifdef __cplusplus
}
#endif

#endif
