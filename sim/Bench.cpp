/*
 * Keeps a simulated bench in a folder: bench.conf is a text file with a header line, one line per
 * setting or board and an end line, and each board's folder holds its channels' calibration tables
 * and its last outputs and moves as little-endian binary files. A Bench takes an exclusive lock on
 * bench.lock before touching any of these, then either wipes them and saves defaults (Open::Reset)
 * or loads bench.conf, falling back to defaults when the file does not exist yet. Every write goes
 * through WriteWhole, which renames a finished temporary over the target, and every read checks
 * exact sizes, throwing BenchError on any damage.
 */
#include "Bench.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Limits.h"
#include "PosixIo.h"

namespace praxensim::store {
namespace {

namespace fs = std::filesystem;

// Names inside the bench folder; outputs and moves sit in each board's folder beside its cal-NN
// tables.
constexpr const char* kStateFile = "bench.conf";
constexpr const char* kLockFile = "bench.lock";
constexpr const char* kOutputsFile = "outputs";
constexpr const char* kMovesFile = "moved";
// Version 2 ends with a line of its own, so that a file cut short anywhere is seen as such.
constexpr std::string_view kHeader = "praxen-sim bench 2";
// LoadState requires this as the last line, so a file that ends early fails to load instead of
// passing for a complete bench.
constexpr std::string_view kTrailer = "end";
// The exact size a stored table file must have; ReadEntries rejects any other size.
constexpr size_t kTableBytes = model::kEntriesPerChannel * sizeof(uint16_t);
constexpr size_t kOutputsBytes = model::kChannelsInMemory * sizeof(uint16_t);
constexpr size_t kMoveBytes = 2 * sizeof(uint64_t);  // the volts' bits, the time
// The moves file holds one 16-byte record per channel in memory, in channel order.
constexpr size_t kMovesBytes = model::kChannelsInMemory * kMoveBytes;
// Used for the lock file and for every file WriteWhole makes.
constexpr mode_t kFileMode = 0644;
constexpr int kHexBase = 16;
constexpr unsigned kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

// The default `err` is read when Fail is called, before the message is built; callers that made
// other calls since the failure pass the errno they saved.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int err = errno) {
    throw BenchError(what + " " + path + ": " + std::strerror(err));
}

[[noreturn]] void Damaged(const std::string& path, int line, const std::string& why) {
    throw BenchError("the bench file " + path + " is damaged (line " + std::to_string(line) + ": " +
                     why + "); 'praxen-sim reset' starts a new bench");
}

// ToDisk syncs the temporary before the rename; No skips the sync for files whose loss in a crash
// does not matter.
enum class Flush { ToDisk, No };

// Writes the bytes to a new file beside `path`, flushes it to disk (unless told not to)
// and renames it over `path`: readers see the old file or the new one, never a part, and
// a link placed at `path` is replaced, not followed.
void WriteWhole(const std::string& path, const void* data, size_t size,
                Flush flush = Flush::ToDisk) {
    std::string temp = path + ".tmp-XXXXXX";
    UniqueFd fd(io::MakeTemp(temp));
    if (!fd) Fail("cannot create", temp);
    // errno is saved first because unlink may change it; the temporary is then removed so a
    // failure leaves only the old file at `path`.
    auto discard = [&](const char* what) {
        const int err = errno;
        ::unlink(temp.c_str());
        Fail(what, temp, err);
    };
    if (io::SetMode(fd.get(), kFileMode) != 0) discard("cannot set the mode of");
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // Short writes are continued and EINTR retried; a write of zero bytes gets ENOSPC so the
    // message carries a cause instead of a stale errno.
    while (done < size) {
        const ssize_t n = ::write(fd.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            discard("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // Syncing before the rename means that once the new name is visible, its content has already
    // been flushed.
    if (flush == Flush::ToDisk && io::Sync(fd.get()) != 0) discard("cannot flush");
    // A failed close counts as a failed write, so the rename never happens after it.
    if (!fd.Close()) discard("cannot close");
    if (io::Replace(temp, path) != 0) discard("cannot rename");
}

// Reads a whole file of exactly `size` bytes; false when it does not exist.
bool ReadExact(const std::string& path, void* data, size_t size) {
    // Any open error other than a missing file throws; only ENOENT means "not there".
    UniqueFd fd(::open(path.c_str(), O_RDONLY | io::kNoInherit));
    if (!fd) {
        if (errno == ENOENT) return false;
        Fail("cannot open", path);
    }
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read", path);
        // Reaching end of file before `size` bytes means the file was cut short.
        if (n == 0) throw BenchError("the bench file " + path + " is too short");
        done += static_cast<size_t>(n);
    }
    // A one-byte probe must return 0 (end of file); anything else is reported as too long.
    char extra = 0;
    if (::read(fd.get(), &extra, 1) != 0)
        throw BenchError("the bench file " + path + " is too long");
    return true;
}

// The whole file; nothing when it does not exist.
std::optional<std::string> ReadText(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | io::kNoInherit));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        Fail("cannot open", path);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read", path);
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Low byte first; `out` is resized to exactly two bytes per word, so any earlier content is
// replaced.
void PutWords(const uint16_t* words, size_t count, std::vector<unsigned char>& out) {
    out.resize(count * sizeof(uint16_t));
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<unsigned char>(words[i] & kByteMask);
        out[2 * i + 1] = static_cast<unsigned char>(words[i] >> kByteBits);
    }
}

// The inverse of PutWords: bytes 0x34, 0x12 give 0x1234.
uint16_t GetWord(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << kByteBits));
}

// Little-endian, as the words are.
void PutWord64(uint64_t v, unsigned char* p) {
    for (size_t i = 0; i < sizeof v; ++i)
        p[i] = static_cast<unsigned char>((v >> (kByteBits * i)) & kByteMask);
}

uint64_t GetWord64(const unsigned char* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof v; ++i) v |= static_cast<uint64_t>(p[i]) << (kByteBits * i);
    return v;
}

// std::to_chars without a format writes the shortest text that reads back to the same double, so
// SaveState and ParseDouble round-trip values exactly.
std::string FormatDouble(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Lowercase digits after "0x", e.g. 0x8070 gives "0x8070"; ParseNumber in base 16 requires that
// prefix.
std::string FormatHex(uint32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, kHexBase);
    return "0x" + std::string(buf, r.ptr);
}

// The whole string must be the number: no sign on unsigned types, no spaces, nothing trailing. In
// base 16 the "0x" is stripped first because from_chars does not accept it.
template <typename T>
std::optional<T> ParseNumber(std::string_view s, int base = 10) {
    if (base == kHexBase) {
        if (!s.starts_with("0x")) return std::nullopt;
        s.remove_prefix(2);
    }
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The empty check catches "" and also a bare "0x", which is empty once the prefix is removed.
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// from_chars accepts "inf" and "nan", so isfinite is what keeps them out of the settings.
std::optional<double> ParseDouble(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Each enum value is a bit index in a fault mask; this order is the order FormatFaults lists names
// in, and ParseFaults knows only the names listed here.
constexpr Fault kAllFaults[] = {Fault::QueryFails,  Fault::ReadFails, Fault::ClearFails,
                                Fault::UploadFails, Fault::Unplugged, Fault::FlipsWord};
constexpr MeterFault kAllMeterFaults[] = {
    MeterFault::Silent, MeterFault::Garbage, MeterFault::Close, MeterFault::Split,
    MeterFault::Slow,   MeterFault::Wrong,   MeterFault::Lag};

const char* NameOf(Fault f) {
    return FaultName(f);
}
const char* NameOf(MeterFault f) {
    return MeterFaultName(f);
}

// Fault bits as a list of names ("read,upload"), "-" for none.
template <typename F, size_t N>
std::string FormatFaults(uint32_t faults, const F (&all)[N]) {
    std::string s;
    for (F f : all) {
        if (!((faults >> static_cast<unsigned>(f)) & 1u)) continue;
        if (!s.empty()) s += ',';
        s += NameOf(f);
    }
    return s.empty() ? "-" : s;
}

// The inverse of FormatFaults: "-" gives 0, and each comma-separated name must match a listed
// fault exactly; one unknown name rejects the whole list, while a repeated name just sets its bit
// again.
template <typename F, size_t N>
std::optional<uint32_t> ParseFaults(std::string_view s, const F (&all)[N]) {
    if (s == "-") return 0u;
    uint32_t faults = 0;
    while (!s.empty()) {
        const size_t comma = s.find(',');
        const std::string_view name = s.substr(0, comma);
        bool known = false;
        for (F f : all) {
            if (name != NameOf(f)) continue;
            known = true;
            faults |= 1u << static_cast<unsigned>(f);
        }
        if (!known) return std::nullopt;
        s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    }
    return faults;
}

// SLOT:CHANNEL
std::optional<std::pair<uint32_t, uint32_t>> ParseLeads(std::string_view s) {
    // Both numbers are decimal and must pass the same slot and channel limits as a board line.
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto slot = ParseNumber<uint32_t>(s.substr(0, colon));
    const auto channel = ParseNumber<uint32_t>(s.substr(colon + 1));
    if (!slot || !channel || !limits::SlotOk(*slot) || !limits::ChannelOk(*channel))
        return std::nullopt;
    return std::pair{*slot, *channel};
}

// Splits at single spaces into at most `maxFields` fields; the last keeps the rest of the line,
// spaces included, so with 8 fields "board 0 0x8070 10 0x1 bipolar - PX-DA16 Simulated" gives the
// name "PX-DA16 Simulated". A line without a space is one field, and two spaces in a row give an
// empty field.
std::vector<std::string_view> SplitFields(std::string_view line, size_t maxFields) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < maxFields) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) break;
        fields.push_back(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    fields.push_back(line);
    return fields;
}

constexpr const char* kBipolar = "bipolar";
constexpr const char* kUnipolar = "unipolar";
// board SLOT PRODUCT_ID FULL_SCALE SEED RANGE FAULTS NAME...
constexpr size_t kBoardFields = 8;

}  // namespace

// The fault's enum value is its bit index in `faults`.
void Board::Set(Fault f, bool on) {
    const uint32_t bit = 1u << static_cast<unsigned>(f);
    faults = on ? (faults | bit) : (faults & ~bit);
}

// Family boards are named by their channel count (16 channels give "PX-DA16 Simulated"); any other
// id by its hex digits without "0x" (0x1234 gives "PX-1234 Simulated").
std::string DefaultName(uint32_t productId) {
    if (model::IsFamily(productId))
        return "PX-DA" + std::to_string(model::ChannelCount(productId)) + " Simulated";
    return "PX-" + FormatHex(productId).substr(2) + " Simulated";
}

// One default board in slot 0 and the time of making set to now; every other setting keeps State's
// own default.
State DefaultState(uint32_t uploadMs) {
    State s;
    s.uploadMs = uploadMs;
    s.madeSeconds = static_cast<int64_t>(std::time(nullptr));
    Board b;
    b.productId = kDefaultProductId;
    b.name = DefaultName(kDefaultProductId);
    b.seed = model::SeedForSlot(0);
    s.boards[0] = b;
    return s;
}

// The folder is created first so the lock file can be opened; the lock is taken before any bench
// file is read or written, and lock_ keeps its descriptor open for the Bench's lifetime.
Bench::Bench(std::string dir, Open mode, uint32_t resetUploadMs) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(io::FsPath(dir_), ec);
    if (ec) throw BenchError("cannot create the bench folder " + dir_ + ": " + ec.message());
    const std::string lockPath = dir_ + "/" + kLockFile;
    lock_ = UniqueFd(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | io::kNoInherit | io::kNoFollow, kFileMode));
    if (!lock_) Fail("cannot open", lockPath);
    // The lock call blocks until the lock is free; only a signal interruption is retried, and any
    // other error throws.
    while (io::LockExclusive(lock_.get()) != 0) {
        if (errno != EINTR) Fail("cannot lock", lockPath);
    }
    if (mode == Open::Reset) {
        ResetFiles();
        state_ = DefaultState(resetUploadMs);
        SaveState();
        return;
    }
    LoadState();
}

// Parses into a local State and assigns state_ only at the end, so a throw from Damaged leaves
// state_ as it was.
void Bench::LoadState() {
    const std::string path = dir_ + "/" + kStateFile;
    const std::optional<std::string> text = ReadText(path);
    if (!text) {  // first use
        ResetFiles();
        state_ = DefaultState(kDefaultUploadMs);
        SaveState();
        return;
    }
    // Every value passes the limits praxen-sim's arguments pass; a file cut short (even
    // to nothing) lacks its trailer. Either is damage, never a fresh bench.
    State s;
    int lineNo = 0;
    size_t pos = 0;
    bool ended = false;
    // Required settings each have a bit here; the optional ones have their own flags below and may
    // be absent.
    uint32_t seen = 0;  // bit per setting line, each needed exactly once
    bool settleSeen = false;
    bool lagSeen = false;
    bool driftSeen = false;
    bool madeSeen = false;
    auto once = [&](uint32_t bit) {
        if (seen & bit) Damaged(path, lineNo, "a setting given twice");
        seen |= bit;
    };
    // kAllSettings is the sum of the six required bits; a new required setting needs its own bit
    // and a larger kAllSettings, or every file would load as missing a setting.
    enum : uint32_t {
        kNoise = 1,
        kBow = 2,
        kUpload = 4,
        kLeads = 8,
        kMeterFaults = 16,
        kMeterOffset = 32,
        kAllSettings = 63
    };
    // Every line, the last included, must end in '\n'; text after the final newline is treated as
    // a cut-off line.
    while (pos < text->size()) {
        const size_t end = text->find('\n', pos);
        if (end == std::string::npos) Damaged(path, lineNo + 1, "the last line is cut short");
        const std::string_view line(text->data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (ended) Damaged(path, lineNo, "more after the end");
        if (lineNo == 1) {
            if (line != kHeader) Damaged(path, lineNo, "not a bench file of this version");
            continue;
        }
        if (line == kTrailer) {
            ended = true;
            continue;
        }
        // Setting lines must split into exactly two fields, so "noise 1e-6 x" gives three and is
        // rejected as bad noise.
        const auto f = SplitFields(line, kBoardFields);
        if (f[0] == "noise" || f[0] == "bow") {
            const bool noise = f[0] == "noise";
            once(noise ? kNoise : kBow);
            // Both values are parsed the same way; only the limit they must pass differs.
            const auto v = f.size() == 2 ? ParseDouble(f[1]) : std::nullopt;
            if (!v || !(noise ? limits::NoiseOk(*v) : limits::BowOk(*v)))
                Damaged(path, lineNo, "bad " + std::string(f[0]));
            (noise ? s.noiseSigmaVolts : s.bowCounts) = *v;
        } else if (f[0] == "upload-ms") {
            once(kUpload);
            const auto v = f.size() == 2 ? ParseNumber<uint32_t>(f[1]) : std::nullopt;
            if (!v || !limits::UploadMsOk(*v)) Damaged(path, lineNo, "bad upload time");
            s.uploadMs = *v;
        } else if (f[0] == "settle-ms") {
            // Optional: a bench written before it existed keeps the board's full pause.
            if (settleSeen) Damaged(path, lineNo, "a setting given twice");
            settleSeen = true;
            const auto v = f.size() == 2 ? ParseNumber<uint32_t>(f[1]) : std::nullopt;
            if (!v || !limits::SettleMsOk(*v)) Damaged(path, lineNo, "bad settle time");
            s.settleMs = *v;
        } else if (f[0] == "drift" || f[0] == "made") {
            // Optional: a bench written before they existed does not drift.
            const bool drift = f[0] == "drift";
            bool& seenOnce = drift ? driftSeen : madeSeen;
            if (seenOnce) Damaged(path, lineNo, "a setting given twice");
            seenOnce = true;
            if (drift) {
                const auto v = f.size() == 2 ? ParseDouble(f[1]) : std::nullopt;
                if (!v || !limits::DriftOk(*v)) Damaged(path, lineNo, "bad drift");
                s.driftPpmPerYear = *v;
            } else {
                const auto v = f.size() == 2 ? ParseNumber<int64_t>(f[1]) : std::nullopt;
                if (!v || *v < 0) Damaged(path, lineNo, "bad time of making");
                s.madeSeconds = *v;
            }
        } else if (f[0] == "leads") {
            once(kLeads);
            const auto v = f.size() == 2 ? ParseLeads(f[1]) : std::nullopt;
            if (!v) Damaged(path, lineNo, "bad leads");
            s.meter.leadsSlot = v->first;
            s.meter.leadsChannel = v->second;
        } else if (f[0] == "meter-faults") {
            once(kMeterFaults);
            const auto v = f.size() == 2 ? ParseFaults(f[1], kAllMeterFaults) : std::nullopt;
            if (!v) Damaged(path, lineNo, "bad meter faults");
            s.meter.faults = *v;
        } else if (f[0] == "meter-lag-ms") {
            // Optional: a bench written before it existed has no lag.
            if (lagSeen) Damaged(path, lineNo, "a setting given twice");
            lagSeen = true;
            const auto v = f.size() == 2 ? ParseDouble(f[1]) : std::nullopt;
            // Zero, meaning no lag, is accepted even where the limits range would not include it.
            if (!v || !(*v == 0 || limits::MeterLagOk(*v))) Damaged(path, lineNo, "bad meter lag");
            s.meter.lagMs = *v;
        } else if (f[0] == "meter-offset") {
            once(kMeterOffset);
            const auto v = f.size() == 2 ? ParseDouble(f[1]) : std::nullopt;
            if (!v || !limits::MeterOffsetOk(*v)) Damaged(path, lineNo, "bad meter offset");
            s.meter.wrongOffsetVolts = *v;
        } else if (f[0] == "board" && f.size() == kBoardFields) {
            const auto slot = ParseNumber<uint32_t>(f[1]);
            const auto pid = ParseNumber<uint32_t>(f[2], kHexBase);
            const auto fsv = ParseNumber<int>(f[3]);
            const auto seed = ParseNumber<uint32_t>(f[4], kHexBase);
            const auto faults = ParseFaults(f[6], kAllFaults);
            const bool rangeOk = f[5] == kBipolar || f[5] == kUnipolar;
            // SlotOk is tested before s.boards is indexed, and an occupied slot rejects the line,
            // so each slot appears at most once.
            if (!slot || !limits::SlotOk(*slot) || s.boards[*slot] || !pid || !fsv ||
                !limits::FullScaleOk(*fsv) || !seed || !limits::SeedOk(*seed) || !faults ||
                !rangeOk || !limits::NameOk(f[7]))
                Damaged(path, lineNo, "bad board");
            s.boards[*slot] =
                Board{*pid, std::string(f[7]), *fsv, *seed, f[5] == kBipolar, *faults};
        } else {
            Damaged(path, lineNo, "unknown entry");
        }
    }
    // Only an empty file leaves lineNo at 0, since every line read counts.
    if (lineNo == 0) Damaged(path, 1, "the file is empty");
    if (!ended) Damaged(path, lineNo, "the file is cut short");
    if (seen != kAllSettings) Damaged(path, lineNo, "a setting is missing");
    // A bench from before the time of making was kept: its age starts now.
    if (!madeSeen) s.madeSeconds = static_cast<int64_t>(std::time(nullptr));
    state_ = std::move(s);
}

// Writes every setting, the optional ones included, in a fixed order, then the boards in slot
// order and the trailer, so a saved file always loads with all settings seen exactly once.
void Bench::SaveState() {
    std::string text(kHeader);
    text += "\nnoise " + FormatDouble(state_.noiseSigmaVolts) + "\nbow " +
            FormatDouble(state_.bowCounts) + "\nupload-ms " + std::to_string(state_.uploadMs) +
            "\nsettle-ms " + std::to_string(state_.settleMs) + "\ndrift " +
            FormatDouble(state_.driftPpmPerYear) + "\nmade " + std::to_string(state_.madeSeconds) +
            "\nleads " + std::to_string(state_.meter.leadsSlot) + ":" +
            std::to_string(state_.meter.leadsChannel) + "\nmeter-faults " +
            FormatFaults(state_.meter.faults, kAllMeterFaults) + "\nmeter-offset " +
            FormatDouble(state_.meter.wrongOffsetVolts) + "\nmeter-lag-ms " +
            FormatDouble(state_.meter.lagMs) + "\n";
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) {
        const auto& b = state_.boards[slot];
        if (!b) continue;
        text += "board " + std::to_string(slot) + " " + FormatHex(b->productId) + " " +
                std::to_string(b->fullScaleVolts) + " " + FormatHex(b->seed) + " " +
                (b->bipolar ? kBipolar : kUnipolar) + " " + FormatFaults(b->faults, kAllFaults) +
                " " + b->name + "\n";
    }
    text += std::string(kTrailer) + "\n";
    WriteWhole(dir_ + "/" + kStateFile, text.data(), text.size());
}

// Slot 3 gives "board-03" under the bench folder.
std::string Bench::BoardDir(uint32_t slot) const {
    char name[16];
    std::snprintf(name, sizeof name, "board-%02u", slot);
    return dir_ + "/" + name;
}

// Channel 7 of slot 3 gives ".../board-03/cal-07".
std::string Bench::TablePath(uint32_t slot, uint32_t channel) const {
    char name[16];
    std::snprintf(name, sizeof name, "/cal-%02u", channel);
    return BoardDir(slot) + name;
}

std::vector<uint16_t> Bench::Table(uint32_t slot, uint32_t channel) const {
    std::vector<uint16_t> table(model::kEntriesPerChannel);
    ReadEntries(slot, channel, 0, model::kEntriesPerChannel, table.data());
    return table;
}

// With no stored file, the entries are computed from the board's factory end points for its seed
// and this channel, which requires the slot to hold a board. A stored file must be exactly
// kTableBytes long, and entries are read from byte offset first × 2, so first 100 starts at byte
// 200.
void Bench::ReadEntries(uint32_t slot, uint32_t channel, uint32_t first, uint32_t count,
                        uint16_t* out) const {
    const std::string path = TablePath(slot, channel);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | io::kNoInherit));
    if (!fd) {
        if (errno != ENOENT) Fail("cannot open", path);
        const auto& b = *state_.boards[slot];
        const auto ends = model::FactoryEndPoints(b.seed, channel);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = model::LinearEntry(ends.low, ends.high, first + i);
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail("cannot examine", path);
    if (static_cast<size_t>(st.st_size) != kTableBytes)
        throw BenchError("the stored table " + path + " has the wrong size");
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * sizeof(uint16_t));
    size_t done = 0;
    const int64_t offset = static_cast<int64_t>(first) * static_cast<int64_t>(sizeof(uint16_t));
    while (done < bytes.size()) {
        const long n = io::ReadAt(fd.get(), bytes.data() + done, bytes.size() - done,
                                  offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file inside the requested range is reported as EIO.
        if (n <= 0) Fail("cannot read", path, n == 0 ? EIO : errno);
        done += static_cast<size_t>(n);
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = GetWord(&bytes[2 * static_cast<size_t>(i)]);
}

// ReadEntries accepts only files of kTableBytes, so `table` must hold kEntriesPerChannel entries;
// the write is flushed to disk because this is calibration memory.
void Bench::StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table) {
    std::error_code ec;
    fs::create_directories(io::FsPath(BoardDir(slot)), ec);
    if (ec) throw BenchError("cannot create " + BoardDir(slot) + ": " + ec.message());
    std::vector<unsigned char> bytes;
    PutWords(table.data(), table.size(), bytes);
    WriteWhole(TablePath(slot, channel), bytes.data(), bytes.size());
}

// A missing file gives all zeros; a file of the wrong length throws from ReadExact.
Outputs Bench::ReadOutputs(uint32_t slot) const {
    Outputs outputs{};  // a board never driven sits at raw code 0
    std::array<unsigned char, kOutputsBytes> bytes{};
    if (!ReadExact(BoardDir(slot) + "/" + kOutputsFile, bytes.data(), bytes.size())) return outputs;
    for (size_t i = 0; i < outputs.size(); ++i) outputs[i] = GetWord(&bytes[2 * i]);
    return outputs;
}

void Bench::StoreOutputs(uint32_t slot, const Outputs& outputs) {
    std::error_code ec;
    fs::create_directories(io::FsPath(BoardDir(slot)), ec);
    if (ec) throw BenchError("cannot create " + BoardDir(slot) + ": " + ec.message());
    std::vector<unsigned char> bytes;
    PutWords(outputs.data(), outputs.size(), bytes);
    // The outputs are not calibration: losing the last one in a crash is harmless, a torn
    // file is not (rename keeps it whole), so no flush to disk on every DACDirect.
    WriteWhole(BoardDir(slot) + "/" + kOutputsFile, bytes.data(), bytes.size(), Flush::No);
}

// A missing file leaves every move value-initialised.
Moves Bench::ReadMoves(uint32_t slot) const {
    Moves moves{};
    std::array<unsigned char, kMovesBytes> bytes{};
    if (!ReadExact(BoardDir(slot) + "/" + kMovesFile, bytes.data(), bytes.size())) return moves;
    for (size_t i = 0; i < moves.size(); ++i) {
        // bit_cast restores the exact double that StoreMoves wrote, bit for bit.
        moves[i].fromVolts = std::bit_cast<double>(GetWord64(&bytes[kMoveBytes * i]));
        moves[i].atMs = static_cast<int64_t>(GetWord64(&bytes[kMoveBytes * i + sizeof(uint64_t)]));
    }
    return moves;
}

// Written without a flush, for the same reason as the outputs.
void Bench::StoreMoves(uint32_t slot, const Moves& moves) {
    std::error_code ec;
    fs::create_directories(io::FsPath(BoardDir(slot)), ec);
    if (ec) throw BenchError("cannot create " + BoardDir(slot) + ": " + ec.message());
    std::array<unsigned char, kMovesBytes> bytes{};
    for (size_t i = 0; i < moves.size(); ++i) {
        PutWord64(std::bit_cast<uint64_t>(moves[i].fromVolts), &bytes[kMoveBytes * i]);
        PutWord64(static_cast<uint64_t>(moves[i].atMs), &bytes[kMoveBytes * i + sizeof(uint64_t)]);
    }
    WriteWhole(BoardDir(slot) + "/" + kMovesFile, bytes.data(), bytes.size(), Flush::No);
}

// remove_all on a folder that does not exist is not an error, so a slot never used can be cleared.
void Bench::RemoveBoardFiles(uint32_t slot) {
    std::error_code ec;
    fs::remove_all(io::FsPath(BoardDir(slot)), ec);
    if (ec) throw BenchError("cannot remove " + BoardDir(slot) + ": " + ec.message());
}

void Bench::ResetFiles() {
    // Only what a bench holds: a folder pointed at by mistake keeps everything else.
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) RemoveBoardFiles(slot);
    std::error_code ec;
    // A missing state file is not an error either; bench.lock is left in place, since this Bench
    // holds it.
    fs::remove(io::FsPath(dir_ + "/" + kStateFile), ec);
    if (ec) throw BenchError("cannot remove " + dir_ + "/" + kStateFile + ": " + ec.message());
}

}  // namespace praxensim::store
