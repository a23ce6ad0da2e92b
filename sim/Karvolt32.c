/* A 32-bit device library: one of the seven functions is enough, for the program must
   refuse it by its machine type before it looks for any. Built with the 32-bit compiler. */
#include "device/Karvolt.h"

__declspec(dllexport) uint32_t GetDevices(void) {
    return 0;
}
