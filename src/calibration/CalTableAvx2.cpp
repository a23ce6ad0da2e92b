// FillCalTable sixteen lines (112 bytes, seven 16-byte stores) at a time with AVX2.
//
// Lane j of a 16-bit vector follows line i0 + j. The entry is Low +- q with
// q = (step * i + 32767) div 65535, kept as quotient q and remainder r so that moving on
// by sixteen lines is additions and one compare. The four hex digits of each entry are
// looked up with a byte shuffle, and seven more shuffles lay the 16 lines' digits out
// between the "$" and CR LF of their lines.
#include "CalTableFill.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PRAXEN_HAVE_AVX2_KERNEL 1
#include <immintrin.h>
#endif

#include <array>

namespace calibration::detail {

#if PRAXEN_HAVE_AVX2_KERNEL
namespace {

constexpr uint32_t kDivisor = kCalTableLines - 1;  // 65535
constexpr uint32_t kHalf = kDivisor / 2;
constexpr int kLinesPerBlock = 16;
constexpr int kBlockBytes = kLinesPerBlock * kCalLineBytes;  // 112
constexpr int kChunk = 16;                                   // bytes per store
constexpr int kChunksPerBlock = 7;
constexpr int kLinesPerSource = 4;
constexpr uint8_t kZero = 0x80;  // a shuffle index that yields 0
static_assert(kCalTableLines % kLinesPerBlock == 0 && kBlockBytes == kChunksPerBlock * kChunk);

// After the digit lookup and the byte interleave, a source register holds four lines,
// four bytes each, in the digit order 2, 3, 0, 1 (digit 0 the most significant).
constexpr std::array<int, 4> kDigitSlot = {2, 3, 0, 1};

using Bytes16 = std::array<uint8_t, kChunk>;

// Shuffle indices that fill chunk `chunk` of a block from a source register whose first
// line is `firstLine`; bytes that are not digits come out 0.
constexpr Bytes16 DigitMask(int chunk, int firstLine) {
    Bytes16 mask{};
    for (int b = 0; b < kChunk; ++b) {
        const int p = chunk * kChunk + b;
        const int line = p / kCalLineBytes;
        const int pos = p % kCalLineBytes;
        const bool digit = pos >= 1 && pos <= 4;
        mask[b] =
            digit ? static_cast<uint8_t>(kLinesPerSource * (line - firstLine) + kDigitSlot[pos - 1])
                  : kZero;
    }
    return mask;
}

// True when every digit of the chunk lies in the four lines of the source.
constexpr bool Covers(int chunk, int firstLine) {
    for (int b = 0; b < kChunk; ++b) {
        const int p = chunk * kChunk + b;
        const int line = p / kCalLineBytes;
        const int pos = p % kCalLineBytes;
        if (pos >= 1 && pos <= 4 && (line < firstLine || line >= firstLine + kLinesPerSource)) {
            return false;
        }
    }
    return true;
}

// The "$", CR and LF bytes of a chunk, 0 where digits go.
constexpr Bytes16 FrameBytes(int chunk) {
    Bytes16 frame{};
    for (int b = 0; b < kChunk; ++b) {
        const int pos = (chunk * kChunk + b) % kCalLineBytes;
        frame[b] = pos == 0 ? '$' : pos == 5 ? '\r' : pos == 6 ? '\n' : 0;
    }
    return frame;
}

// Which source feeds which chunk. The low 128-bit halves hold lines 0..7, the high halves
// lines 8..15, so one 256-bit shuffle makes two chunks that lie 64 bytes (9 lines + 1 byte)
// apart: chunks 0 and 4, 2 and 6, and from the sources shifted by two lines, 1 and 5.
// Chunk 3 takes lines 6..9 from both halves and is made on its own.
struct ChunkSource {
    int chunk;
    int firstLine;
};
constexpr ChunkSource kPairs[3][2] = {{{0, 0}, {4, 8}}, {{2, 4}, {6, 12}}, {{1, 2}, {5, 10}}};
constexpr ChunkSource kSingle = {3, 6};

constexpr bool AllCovered() {
    for (const auto& pair : kPairs) {
        for (const auto& s : pair) {
            if (!Covers(s.chunk, s.firstLine)) return false;
        }
    }
    return Covers(kSingle.chunk, kSingle.firstLine);
}
static_assert(AllCovered(), "every digit of a block has its source");

struct alignas(32) Pair32 {
    uint8_t bytes[2 * kChunk];
};

constexpr Pair32 PairOf(const Bytes16& low, const Bytes16& high) {
    Pair32 pair{};
    for (int b = 0; b < kChunk; ++b) {
        pair.bytes[b] = low[b];
        pair.bytes[kChunk + b] = high[b];
    }
    return pair;
}

constexpr Pair32 kPairMasks[3] = {
    PairOf(DigitMask(0, 0), DigitMask(4, 8)),
    PairOf(DigitMask(2, 4), DigitMask(6, 12)),
    PairOf(DigitMask(1, 2), DigitMask(5, 10)),
};
constexpr Pair32 kPairFrames[3] = {
    PairOf(FrameBytes(0), FrameBytes(4)),
    PairOf(FrameBytes(2), FrameBytes(6)),
    PairOf(FrameBytes(1), FrameBytes(5)),
};
alignas(16) constexpr Bytes16 kSingleMask = DigitMask(3, 6);
alignas(16) constexpr Bytes16 kSingleFrame = FrameBytes(3);
constexpr Pair32 kHexDigitPair =
    PairOf({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'},
           {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'});

bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <bool kFalling>
__attribute__((target("avx2"))) void FillBlocks(uint32_t base, uint32_t step, char* out) {
    alignas(32) uint16_t quotients[kLinesPerBlock];
    alignas(32) uint16_t remainders[kLinesPerBlock];
    for (int j = 0; j < kLinesPerBlock; ++j) {
        const uint32_t scaled = step * static_cast<uint32_t>(j) + kHalf;
        quotients[j] = static_cast<uint16_t>(scaled / kDivisor);
        remainders[j] = static_cast<uint16_t>(scaled % kDivisor);
    }
    __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(quotients));
    __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(remainders));
    // Sixteen lines on: step * 16 = 65535 * whole + part.
    const uint32_t advance = step * kLinesPerBlock;
    const __m256i whole = _mm256_set1_epi16(static_cast<short>(advance / kDivisor));
    const __m256i part = _mm256_set1_epi16(static_cast<short>(advance % kDivisor));
    // r + part carries past 65534 exactly when r >= 65535 - part.
    const __m256i carryFrom = _mm256_set1_epi16(static_cast<short>(kDivisor - advance % kDivisor));
    const __m256i baseVec = _mm256_set1_epi16(static_cast<short>(base));
    const __m256i nibbles = _mm256_set1_epi16(0x0F0F);
    const __m256i hexDigits =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kHexDigitPair.bytes));
    const __m256i mask0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairMasks[0].bytes));
    const __m256i mask1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairMasks[1].bytes));
    const __m256i mask2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairMasks[2].bytes));
    const __m256i frame0 =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairFrames[0].bytes));
    const __m256i frame1 =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairFrames[1].bytes));
    const __m256i frame2 =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairFrames[2].bytes));
    const __m128i mask3 = _mm_load_si128(reinterpret_cast<const __m128i*>(kSingleMask.data()));
    const __m128i frame3 = _mm_load_si128(reinterpret_cast<const __m128i*>(kSingleFrame.data()));

    for (char* block = out; block != out + kCalTableBytes; block += kBlockBytes) {
        const __m256i count =
            kFalling ? _mm256_sub_epi16(baseVec, q) : _mm256_add_epi16(baseVec, q);

        // Each byte of the count gives two digits; interleaved they land in kDigitSlot order.
        const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(count, 4), nibbles);
        const __m256i lowNibbles = _mm256_and_si256(count, nibbles);
        const __m256i highDigits = _mm256_shuffle_epi8(hexDigits, highNibbles);
        const __m256i lowDigits = _mm256_shuffle_epi8(hexDigits, lowNibbles);
        const __m256i lines0to3and8to11 = _mm256_unpacklo_epi8(highDigits, lowDigits);
        const __m256i lines4to7and12to15 = _mm256_unpackhi_epi8(highDigits, lowDigits);
        const __m256i lines2to5and10to13 =
            _mm256_alignr_epi8(lines4to7and12to15, lines0to3and8to11, 8);

        const __m256i chunks04 =
            _mm256_or_si256(_mm256_shuffle_epi8(lines0to3and8to11, mask0), frame0);
        const __m256i chunks26 =
            _mm256_or_si256(_mm256_shuffle_epi8(lines4to7and12to15, mask1), frame1);
        const __m256i chunks15 =
            _mm256_or_si256(_mm256_shuffle_epi8(lines2to5and10to13, mask2), frame2);
        const __m128i lines6to9 = _mm_alignr_epi8(_mm256_extracti128_si256(lines0to3and8to11, 1),
                                                  _mm256_castsi256_si128(lines4to7and12to15), 8);
        const __m128i chunk3 = _mm_or_si128(_mm_shuffle_epi8(lines6to9, mask3), frame3);

        auto* chunks = reinterpret_cast<__m128i*>(block);
        _mm_storeu_si128(chunks + 0, _mm256_castsi256_si128(chunks04));
        _mm_storeu_si128(chunks + 1, _mm256_castsi256_si128(chunks15));
        _mm_storeu_si128(chunks + 2, _mm256_castsi256_si128(chunks26));
        _mm_storeu_si128(chunks + 3, chunk3);
        _mm_storeu_si128(chunks + 4, _mm256_extracti128_si256(chunks04, 1));
        _mm_storeu_si128(chunks + 5, _mm256_extracti128_si256(chunks15, 1));
        _mm_storeu_si128(chunks + 6, _mm256_extracti128_si256(chunks26, 1));

        // q += whole + carry, r = r + part - 65535 * carry (mod 2^16 that is + 1).
        const __m256i carry = _mm256_cmpeq_epi16(_mm256_max_epu16(r, carryFrom), r);
        r = _mm256_sub_epi16(_mm256_add_epi16(r, part), carry);
        q = _mm256_sub_epi16(_mm256_add_epi16(q, whole), carry);
    }
}

}  // namespace
#endif

bool FillCalTableAvx2(int32_t low, int32_t high, std::span<char, kCalTableBytes> out) {
#if PRAXEN_HAVE_AVX2_KERNEL
    if (!CpuHasAvx2()) return false;
    const auto base = static_cast<uint32_t>(low);
    if (high < low) {
        FillBlocks<true>(base, static_cast<uint32_t>(low - high), out.data());
    } else {
        FillBlocks<false>(base, static_cast<uint32_t>(high - low), out.data());
    }
    return true;
#else
    (void)low;
    (void)high;
    (void)out;
    return false;
#endif
}

}  // namespace calibration::detail
