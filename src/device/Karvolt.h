/* The seven functions of the board's device library that the program uses.
   Results are 32-bit status codes, 0 = success, where a function has one.
   Kept as the library declares them, not in the project's style. */
/* clang-format off */
#ifndef PRAXEN_KARVOLT_H
#define PRAXEN_KARVOLT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t GetDevices(void);
uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID, uint32_t *pNameSize, char *pName,
                         uint32_t *pDIOBytes, uint32_t *pCounters);
uint32_t ResolveDeviceIndex(uint32_t Selector); /* the program passes (uint32_t)-3 */
uint32_t DACDirect(uint32_t DeviceIndex, uint32_t Channel, uint16_t Counts);
uint32_t DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeCode);
uint32_t DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel, const char *CalFileName);
uint32_t GenericVendorRead(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                           uint32_t *pDataSize, void *pData);

#ifdef __cplusplus
}
#endif

#endif
