/* Functions that a device library may export beyond the seven of Karvolt.h. Each is
   optional: the program looks it up by name and does without it where it is missing. */
#ifndef PRAXEN_KARVOLT_EXTENSIONS_H
#define PRAXEN_KARVOLT_EXTENSIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How long, in ms, the board needs after a calibration call (DACSetChannelCal) before
   anything else is done. Without it the program pauses the board's full 1000 ms; it never
   pauses longer than that. */
uint32_t DACSettleMs(void);

#ifdef __cplusplus
}
#endif

#endif
