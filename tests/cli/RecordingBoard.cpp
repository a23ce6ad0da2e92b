// A device library that has no board and notes every call, and its own loading, in the
// file $PRAXEN_RECORD_CALLS: a test sees whether a command touched the board at all.
#include <cstdio>
#include <cstdlib>

#include "device/Karvolt.h"

namespace {

constexpr uint32_t kNoBoard = 1167;
constexpr uint32_t kNoSlot = 0xFFFFFFFF;

void Note(const char* call) {
    const char* path = std::getenv("PRAXEN_RECORD_CALLS");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", call);
        std::fclose(file);
    }
}

[[gnu::constructor]] void Loaded() {
    Note("loaded");
}

}  // namespace

extern "C" {

uint32_t GetDevices(void) {
    Note("GetDevices");
    return 0;
}

uint32_t QueryDeviceInfo(uint32_t, uint32_t*, uint32_t*, char*, uint32_t*, uint32_t*) {
    Note("QueryDeviceInfo");
    return kNoBoard;
}

uint32_t ResolveDeviceIndex(uint32_t) {
    Note("ResolveDeviceIndex");
    return kNoSlot;
}

uint32_t DACDirect(uint32_t, uint32_t, uint16_t) {
    Note("DACDirect");
    return kNoBoard;
}

uint32_t DACSetBoardRange(uint32_t, uint32_t) {
    Note("DACSetBoardRange");
    return kNoBoard;
}

uint32_t DACSetChannelCal(uint32_t, uint32_t, const char*) {
    Note("DACSetChannelCal");
    return kNoBoard;
}

uint32_t GenericVendorRead(uint32_t, uint8_t, uint16_t, uint16_t, uint32_t*, void*) {
    Note("GenericVendorRead");
    return kNoBoard;
}

}  // extern "C"
