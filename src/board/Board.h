#pragma once
// One board of the loaded device library, by its device index, and the slot scan. Every
// call of the seven functions that the program and the tool make goes through here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/Library.h"
#include "board/Status.h"

namespace board {

// What a query of a slot told.
struct BoardInfo {
    Status status;
    uint32_t productId = 0;  // 0 when the query failed
    std::string name;        // what the library wrote, never past its length or a zero
};

// One line of the 32-slot scan.
struct SlotInfo {
    uint32_t slot = 0;
    bool present = false;  // in the GetDevices mask
    BoardInfo info;        // queried only when present
    bool Compatible() const;
};
std::vector<SlotInfo> ScanSlots(const Library& library);

// The slot that the library resolves by itself (it may name no usable board).
uint32_t ResolveBoard(const Library& library);

class Board {
  public:
    Board(const Library& library, uint32_t device) : lib_(&library), device_(device) {}

    uint32_t Device() const { return device_; }

    // The product ID alone (no name asked for); `productId` is 0 unless the library set it.
    Status QueryProductId(uint32_t& productId) const;
    BoardInfo Query() const;

    // Drives all sixteen outputs to the range's 0 V code, then switches the range. The
    // status of the first refusal; `refusedChannel` (when given) is set to the first output
    // that refused its code, if one did.
    Status PrepareRange(bool bipolar, std::optional<uint32_t>* refusedChannel = nullptr) const;
    Status SetRange(bool bipolar) const;
    Status Drive(uint32_t channel, uint16_t code) const;

    // The two calibration calls; each is followed by the board's settle pause.
    Status ClearCalibration(uint32_t channel) const;
    Status UploadTable(uint32_t channel, const std::string& tableFile) const;

    // One vendor read of calibration memory at a byte address, as the library does it:
    // `dataSize` bytes asked for, and on return what it says it read.
    Status ReadCalMemory(uint32_t byteAddress, uint32_t& dataSize, void* data) const;
    // One entry; `word` keeps its value where the library leaves it unfilled.
    Status ReadCalWord(uint32_t channel, uint32_t entry, uint16_t& word) const;
    // Entries first..first+out.size()-1 of a channel, `chunkBytes` per call at first. When
    // the library refuses a read or gives fewer bytes than asked, the size is halved, down
    // to one word, and the reading goes on with the size that worked. `chunkBytes` ends as
    // the size in use. Fails only when a one-word read fails.
    Status ReadCalWords(uint32_t channel, uint32_t first, std::span<uint16_t> out,
                        uint32_t& chunkBytes) const;

  private:
    const Library* lib_;
    uint32_t device_;
};

// The pause after a calibration call (Library::SettleMs), through platform::Sleep.
void Settle(const Library& library);

}  // namespace board
