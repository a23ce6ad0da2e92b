// A stand-in for the board maker's Karvolt.dll, as a lab has it in the system folder: one
// board in slot 0 under a name of its own, so that a test sees which library a program
// loaded. It drives nothing.
#include <cstring>

#include "device/Karvolt.h"

namespace {
constexpr uint32_t kSlot0 = 1;  // GetDevices' bit of slot 0
constexpr uint32_t kProductId = 0x8070;
constexpr char kName[] = "Maker stand-in";
constexpr uint32_t kFailure = 1;
}  // namespace

extern "C" {

__declspec(dllexport) uint32_t GetDevices(void) {
    return kSlot0;
}

__declspec(dllexport) uint32_t
    QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, uint32_t* pNameSize, char* pName,
                    uint32_t* pDIOBytes, uint32_t* pCounters) {
    if (DeviceIndex != 0) return kFailure;
    if (pPID != nullptr) *pPID = kProductId;
    if (pNameSize != nullptr && pName != nullptr) {
        const uint32_t size = *pNameSize < sizeof kName ? *pNameSize : sizeof kName;
        std::memcpy(pName, kName, size);
        *pNameSize = size;
    }
    if (pDIOBytes != nullptr) *pDIOBytes = 0;
    if (pCounters != nullptr) *pCounters = 0;
    return 0;
}

__declspec(dllexport) uint32_t ResolveDeviceIndex(uint32_t) {
    return 0;
}

__declspec(dllexport) uint32_t DACDirect(uint32_t, uint32_t, uint16_t) {
    return kFailure;
}

__declspec(dllexport) uint32_t DACSetBoardRange(uint32_t, uint32_t) {
    return kFailure;
}

__declspec(dllexport) uint32_t DACSetChannelCal(uint32_t, uint32_t, const char*) {
    return kFailure;
}

__declspec(dllexport) uint32_t
    GenericVendorRead(uint32_t, uint8_t, uint16_t, uint16_t, uint32_t*, void*) {
    return kFailure;
}
}
