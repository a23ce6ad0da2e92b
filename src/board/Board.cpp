/*
 * Wraps the device-library calls for one board, which holds only a library pointer and its device
 * index; calls go through lib_->Fn() and their raw results become a Status. ScanSlots tests each
 * slot's bit in the GetDevices mask and queries only the slots that are present. PrepareRange
 * drives the outputs with Drive before switching with SetRange. The calibration writes pause
 * through Settle afterwards, and ReadCalWord and ReadCalWords both build on the single vendor read
 * in ReadCalMemory.
 */
#include "board/Board.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "board/Protocol.h"
#include "platform/Platform.h"

namespace board {
namespace {
constexpr unsigned kBitsPerByte = 8;
}  // namespace

bool SlotInfo::Compatible() const {
    return present && IsCompatibleProductId(info.productId);
}

std::vector<SlotInfo> ScanSlots(const Library& library) {
    const uint32_t mask = library.Fn().GetDevices();
    std::vector<SlotInfo> slots;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        SlotInfo line;
        line.slot = slot;
        line.present = (mask & (1u << slot)) != 0;
        // Absent slots keep the default BoardInfo: productId 0, an empty name and a default
        // Status.
        if (line.present) line.info = Board(library, slot).Query();
        slots.push_back(std::move(line));
    }
    return slots;
}

uint32_t ResolveBoard(const Library& library) {
    return library.Fn().ResolveDeviceIndex(kResolveSelector);
}

Status Board::QueryProductId(uint32_t& productId) const {
    productId = 0;
    return Status(
        lib_->Fn().QueryDeviceInfo(device_, &productId, nullptr, nullptr, nullptr, nullptr));
}

BoardInfo Board::Query() const {
    // Defined values first, so that a failed query shows no stale or undefined entry.
    BoardInfo info;
    uint32_t nameSize = kNameBufferSize;
    std::array<char, kNameBufferSize> name{};
    info.status = Status(lib_->Fn().QueryDeviceInfo(device_, &info.productId, &nameSize,
                                                    name.data(), nullptr, nullptr));
    // The name is what the library wrote: never past the buffer, never its unwritten zeros.
    const size_t length =
        std::min<size_t>({nameSize, kNameBufferSize, strnlen(name.data(), name.size())});
    // With nameSize 40 and the first zero at index 12, 12 characters are kept.
    info.name.assign(name.data(), length);
    return info;
}

Status Board::PrepareRange(bool bipolar, std::optional<uint32_t>* refusedChannel) const {
    const uint16_t zero = bipolar ? kBipolarZeroCode : kUnipolarZeroCode;
    Status first;
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        const Status status = Drive(channel, zero);
        // Only the first refusal is kept, and the loop goes on, so the later outputs are still
        // driven to the zero code.
        if (first.Ok() && !status.Ok()) {
            first = status;
            if (refusedChannel != nullptr) *refusedChannel = channel;
        }
    }
    // The range is switched even after a refusal; its own status is returned only when every
    // output took its code.
    const Status range = SetRange(bipolar);
    return first.Ok() ? range : first;
}

Status Board::SetRange(bool bipolar) const {
    return Status(lib_->Fn().DACSetBoardRange(device_, bipolar ? kRangeBipolar : kRangeUnipolar));
}

Status Board::Drive(uint32_t channel, uint16_t code) const {
    return Status(lib_->Fn().DACDirect(device_, channel, code));
}

Status Board::ClearCalibration(uint32_t channel) const {
    const Status status(lib_->Fn().DACSetChannelCal(device_, channel, kIdentityCal));
    Settle(*lib_);
    return status;
}

Status Board::UploadTable(uint32_t channel, const std::string& tableFile) const {
    const Status status(lib_->Fn().DACSetChannelCal(device_, channel, tableFile.c_str()));
    Settle(*lib_);
    return status;
}

Status Board::ReadCalMemory(uint32_t byteAddress, uint32_t& dataSize, void* data) const {
    const VendorAddress address = CalVendorAddress(byteAddress);
    return Status(lib_->Fn().GenericVendorRead(device_, kReadCalRequest, address.value,
                                               address.index, &dataSize, data));
}

Status Board::ReadCalWord(uint32_t channel, uint32_t entry, uint16_t& word) const {
    uint32_t dataSize = kBytesPerEntry;
    // Preset with the word's own bytes, low byte first, so bytes the library leaves unwritten
    // decode back to the caller's value.
    std::array<uint8_t, kBytesPerEntry> data{static_cast<uint8_t>(word & 0xFF),
                                             static_cast<uint8_t>(word >> kBitsPerByte)};
    const Status status = ReadCalMemory(CalByteAddress(channel, entry), dataSize, data.data());
    word = static_cast<uint16_t>(data[0] | (data[1] << kBitsPerByte));
    return status;
}

Status Board::ReadCalWords(uint32_t channel, uint32_t first, std::span<uint16_t> out,
                           uint32_t& chunkBytes) const {
    // Rounds down to whole two-byte entries, at least one: 7 becomes 6, and 0 or 1 becomes 2.
    chunkBytes = std::max(chunkBytes, kBytesPerEntry) / kBytesPerEntry * kBytesPerEntry;
    std::vector<uint8_t> buffer;
    size_t done = 0;
    while (done < out.size()) {
        const auto left = static_cast<uint32_t>((out.size() - done) * kBytesPerEntry);
        const uint32_t asked = std::min(chunkBytes, left);
        buffer.assign(asked, 0);
        uint32_t got = asked;
        const Status status = ReadCalMemory(
            CalByteAddress(channel, first + static_cast<uint32_t>(done)), got, buffer.data());
        // A short or refused chunk is dropped entirely and retried from the same entry, so `done`
        // only counts fully read entries.
        if (!status.Ok() || got != asked) {
            if (chunkBytes == kBytesPerEntry)
                return status.Ok() ? Status(kShortReadStatus) : status;
            chunkBytes /= 2;
            // Halving keeps whole entries: 6 becomes 3, which rounds down to 2.
            chunkBytes = std::max(chunkBytes / kBytesPerEntry * kBytesPerEntry, kBytesPerEntry);
            continue;
        }
        for (uint32_t i = 0; i < asked / kBytesPerEntry; ++i)
            out[done + i] =
                static_cast<uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << kBitsPerByte));
        // The size that worked is kept for the rest of the reading and never grows back.
        done += asked / kBytesPerEntry;
    }
    return Status();
}

void Settle(const Library& library) {
    platform::Sleep(library.SettleMs());
}

}  // namespace board
