// The seven functions of the device library, on the simulated bench. Each call opens the
// bench under its lock, does its work and lets go: nothing is kept between calls that
// another process could change. No exception leaves a C function.

#include <chrono>
#include <cstring>
#include <thread>

#include "Bench.h"
#include "BoardModel.h"
#include "CalFile.h"
#include "Output.h"
#include "Session.h"
#include "Status.h"
#include "device/Karvolt.h"
#include "device/KarvoltExtensions.h"

namespace {

using praxensim::Fault;
using praxensim::store::Bench;
using praxensim::store::Board;
namespace model = praxensim::model;
namespace status = praxensim::status;

// The protocol's numbers, kept here on purpose apart from the program's board layer
// (src/board/Protocol.h): the simulated board is written from the protocol, not from
// the program's code, so that each checks the other.
constexpr uint32_t kResolveOnlyBoard = static_cast<uint32_t>(-3);
constexpr uint8_t kReadCalMemory = 0xB5;
constexpr uint32_t kRangeUnipolar = 0;
constexpr uint32_t kRangeBipolar = 1;
constexpr const char* kIdentityName = ":1TO1:";
constexpr uint32_t kMemoryWords = model::kChannelsInMemory * model::kEntriesPerChannel;
constexpr unsigned kWordAddressShift = 16;
constexpr unsigned kByteBits = 8;

uint64_t Set(const void* p) {
    return p != nullptr ? 1 : 0;
}

// Runs one call against the bench and records it in the call log.
template <typename Body>
uint32_t Logged(const char* function, std::vector<uint64_t> args, std::string text, Body body) {
    uint32_t result = status::kBenchFailure;
    try {
        result = body();
    } catch (...) {
        result = status::kBenchFailure;
    }
    praxensim::session::Record({function, std::move(args), std::move(text), result});
    return result;
}

// The board at `device` if it can be talked to, else why not.
const Board* Reachable(const Bench& bench, uint32_t device, uint32_t& why) {
    if (device >= model::kSlots || !bench.state().boards[device] ||
        bench.state().boards[device]->Unplugged()) {
        why = status::kDeviceNotConnected;
        return nullptr;
    }
    return &*bench.state().boards[device];
}

Bench OpenBench() {
    return Bench(praxensim::session::CurrentDir());
}

}  // namespace

extern "C" {

uint32_t GetDevices(void) {
    uint32_t mask = 0;
    try {
        const Bench bench = OpenBench();
        for (uint32_t slot = 0; slot < model::kSlots; ++slot) {
            const auto& b = bench.state().boards[slot];
            if (b && !b->Unplugged()) mask |= 1u << slot;
        }
    } catch (...) {
        mask = 0;  // no bench, no boards
    }
    praxensim::session::Record({"GetDevices", {}, {}, mask});
    return mask;
}

uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, uint32_t* pNameSize, char* pName,
                         uint32_t* pDIOBytes, uint32_t* pCounters) {
    return Logged(
        "QueryDeviceInfo",
        {DeviceIndex, Set(pPID), Set(pNameSize), Set(pName), Set(pDIOBytes), Set(pCounters)}, {},
        [&]() -> uint32_t {
            const Bench bench = OpenBench();
            uint32_t why = 0;
            const Board* b = Reachable(bench, DeviceIndex, why);
            if (!b) return why;
            if (b->Has(Fault::QueryFails)) return status::kGeneralFailure;
            if (pPID) *pPID = b->productId;
            // The name fills at most the buffer the caller declares; without a
            // size there is no buffer we may write to.
            if (pNameSize) {
                const uint32_t n =
                    std::min<uint32_t>(*pNameSize, static_cast<uint32_t>(b->name.size()));
                if (pName) {
                    std::memcpy(pName, b->name.data(), n);
                    if (n < *pNameSize) pName[n] = '\0';
                }
                *pNameSize = n;
            }
            if (pDIOBytes) *pDIOBytes = 0;  // no digital lines on these boards
            if (pCounters) *pCounters = 0;
            return status::kSuccess;
        });
}

uint32_t ResolveDeviceIndex(uint32_t Selector) {
    uint32_t result = status::kNoDevice;
    try {
        const Bench bench = OpenBench();
        if (Selector == kResolveOnlyBoard) {
            int found = 0;
            for (uint32_t slot = 0; slot < model::kSlots; ++slot) {
                const auto& b = bench.state().boards[slot];
                if (b && !b->Unplugged() && model::IsFamily(b->productId)) {
                    ++found;
                    result = slot;
                }
            }
            if (found != 1) result = status::kNoDevice;
        } else if (Selector < model::kSlots) {
            result = Selector;  // an explicit slot stands for itself
        }
    } catch (...) {
        result = status::kNoDevice;
    }
    praxensim::session::Record({"ResolveDeviceIndex", {Selector}, {}, result});
    return result;
}

uint32_t DACDirect(uint32_t DeviceIndex, uint32_t Channel, uint16_t Counts) {
    return Logged("DACDirect", {DeviceIndex, Channel, Counts}, {}, [&]() -> uint32_t {
        Bench bench = OpenBench();
        uint32_t why = 0;
        const Board* b = Reachable(bench, DeviceIndex, why);
        if (!b) return why;
        if (Channel >= model::kChannelsInMemory) return status::kInvalidParameter;
        if (Channel >= static_cast<uint32_t>(b->Channels()))
            return status::kSuccess;  // nothing there to drive
        uint16_t raw = 0;
        bench.ReadEntries(DeviceIndex, Channel, Counts, 1, &raw);
        auto outputs = bench.ReadOutputs(DeviceIndex);
        if (outputs[Channel] != raw) {
            praxensim::store::NoteMove(bench, *b, DeviceIndex, Channel);
            outputs[Channel] = raw;
            bench.StoreOutputs(DeviceIndex, outputs);
        }
        return status::kSuccess;
    });
}

uint32_t DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeCode) {
    return Logged("DACSetBoardRange", {DeviceIndex, RangeCode}, {}, [&]() -> uint32_t {
        Bench bench = OpenBench();
        uint32_t why = 0;
        if (!Reachable(bench, DeviceIndex, why)) return why;
        if (RangeCode != kRangeUnipolar && RangeCode != kRangeBipolar)
            return status::kInvalidParameter;
        auto& b = *bench.state().boards[DeviceIndex];
        if (b.bipolar != (RangeCode == kRangeBipolar)) {
            b.bipolar = RangeCode == kRangeBipolar;
            bench.SaveState();
        }
        return status::kSuccess;
    });
}

uint32_t DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel, const char* CalFileName) {
    return Logged("DACSetChannelCal", {DeviceIndex, Channel, Set(CalFileName)},
                  CalFileName ? CalFileName : "", [&]() -> uint32_t {
                      if (!CalFileName || Channel >= model::kChannelsInMemory)
                          return status::kInvalidParameter;
                      const bool identity = std::strcmp(CalFileName, kIdentityName) == 0;
                      std::vector<uint16_t> table;
                      if (identity) {
                          table = model::IdentityTable();
                      } else {
                          // Read whole before anything else: the caller replaces the file right
                          // after.
                          auto read = praxensim::calfile::Read(CalFileName);
                          if (read.error == praxensim::calfile::ReadError::Unreadable)
                              return status::kFileNotFound;
                          if (read.error == praxensim::calfile::ReadError::Malformed)
                              return status::kInvalidData;
                          table = std::move(read.table);
                      }
                      uint32_t uploadMs = 0;
                      {
                          Bench bench = OpenBench();
                          uint32_t why = 0;
                          const Board* b = Reachable(bench, DeviceIndex, why);
                          if (!b) return why;
                          if (b->Has(identity ? Fault::ClearFails : Fault::UploadFails))
                              return status::kGeneralFailure;
                          if (!identity && b->Has(Fault::FlipsWord))
                              table[praxensim::kFlippedEntry] ^= 1u;
                          bench.StoreTable(DeviceIndex, Channel, table);
                          uploadMs = identity ? 0 : bench.state().uploadMs;
                      }
                      // The transfer to the board takes its time; the bench is not held meanwhile.
                      std::this_thread::sleep_for(std::chrono::milliseconds(uploadMs));
                      return status::kSuccess;
                  });
}

uint32_t GenericVendorRead(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                           uint32_t* pDataSize, void* pData) {
    return Logged(
        "GenericVendorRead", {DeviceIndex, Request, Value, Index, Set(pDataSize), Set(pData)}, {},
        [&]() -> uint32_t {
            const Bench bench = OpenBench();
            uint32_t why = 0;
            if (!Reachable(bench, DeviceIndex, why)) return why;
            if (bench.state().boards[DeviceIndex]->Has(Fault::ReadFails))
                return status::kGeneralFailure;
            if (Request != kReadCalMemory) return status::kNotSupported;
            if (!pDataSize) return status::kInvalidParameter;
            const uint32_t word = (static_cast<uint32_t>(Index) << kWordAddressShift) | Value;
            if (word >= kMemoryWords) return status::kInvalidAddress;
            const uint64_t available =
                static_cast<uint64_t>(kMemoryWords - word) * sizeof(uint16_t);
            const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(*pDataSize, available));
            if (bytes > 0 && !pData) return status::kInvalidParameter;
            // A read may run on into the next channel's table: the memory is one flat space.
            auto* out = static_cast<unsigned char*>(pData);
            uint32_t done = 0;
            while (done < bytes) {
                const uint32_t at = word + done / 2;
                const uint32_t channel = at / model::kEntriesPerChannel;
                const uint32_t first = at % model::kEntriesPerChannel;
                const uint32_t wordsWanted = (bytes - done + 1) / 2;
                const uint32_t words = std::min(wordsWanted, model::kEntriesPerChannel - first);
                std::vector<uint16_t> entries(words);
                bench.ReadEntries(DeviceIndex, channel, first, words, entries.data());
                for (uint32_t i = 0; i < words && done < bytes; ++i) {
                    out[done++] = static_cast<unsigned char>(entries[i]);
                    if (done < bytes)
                        out[done++] = static_cast<unsigned char>(entries[i] >> kByteBits);
                }
            }
            *pDataSize = bytes;
            return status::kSuccess;
        });
}

// Not one of the seven but the optional extension: how long the program must pause after a
// calibration call, the bench's settle-ms. A bench that cannot be read asks for the board's
// full pause.
uint32_t DACSettleMs(void) {
    try {
        return OpenBench().state().settleMs;
    } catch (...) {
        return praxensim::limits::kBoardSettleMs;
    }
}

}  // extern "C"
