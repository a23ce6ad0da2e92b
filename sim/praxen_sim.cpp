// praxen-sim: the bench tool of the simulated board. It works on the same bench as the
// library (PRAXEN_SIM_DIR, else ${XDG_STATE_HOME:-~/.local/state}/praxen-sim), through
// the library's control interface.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Limits.h"
#include "MeterServer.h"
#include "SimControl.h"
#include "device/Karvolt.h"

namespace {

using namespace praxensim;

// Exit statuses: `main` turns a `UsageError` into 2 and any other `std::exception` into 1, so a
// board refusing an output (a `runtime_error`) exits 1, not 2.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The last table index; `Table` compares entries 0 to this inclusive, 65536 in all, so the counter
// there must be wider than 16 bits or `i <= kMaxCode` could never become false.
constexpr uint32_t kMaxCode = 0xFFFF;
// Applied by `Watch` only between rounds, never before the first, so `--count 1` prints at once.
constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;

constexpr const char* kUsage = R"(Usage: praxen-sim COMMAND [ARGUMENTS]

The bench tool of the simulated Praxen board. The bench is the folder
$PRAXEN_SIM_DIR, else ${XDG_STATE_HOME:-~/.local/state}/praxen-sim; it is made on
first use with one 16-channel board (product ID 0x8070) in slot 0.

Commands:
  boards                     List the boards, their range, faults and the bench settings.
  add SLOT PRODUCT_ID [--name NAME] [--full-scale 10|5] [--seed SEED]
                             Put a board in SLOT (0 to 31). PRODUCT_ID is 16-bit hex,
                             like 0x8070 or 8070; 0x8070 to 0x807F are the family (16, 12, 8
                             or 4 channels). The full scale is the board's jumper (10 V
                             unless told). The seed fixes the board's errors (default:
                             from the slot).
  remove SLOT                Take the board out of SLOT; its stored tables go with it.
  reset                      Back to the default bench (one board, no faults, default
                             settings).
  meter [SLOT:]CHANNEL       Print the DC volts a 6 1/2-digit voltmeter reads on that
                             output now, like +9.999870 V. SLOT defaults to 0.
  meter --watch [--count N]  Print every output of every board, refreshed every half
                             second until interrupted, or N times.
  output [SLOT:]CHANNEL CODE Drive the output to CODE (hex, like 0x8000) through the
                             stored calibration, as the program does, and print the raw
                             code it lands on.
  table SLOT CHANNEL         Print the stored calibration table's end points (entries
                             0x0000 and 0xFFFF) and whether it is the identity.
  fault SLOT KIND on|off     Switch a fault of a board on or off. KIND: query (device
                             queries fail), read (calibration-memory reads fail), clear
                             (":1TO1:" is refused), upload (table files are refused),
                             unplugged (the board is gone from the bus), flip
                             (uploads store entry 0x1234 with a bit flipped).
  set noise SIGMA_VOLTS      The meter's noise, a gaussian sigma in volts (0 = off).
  set bow COUNTS             A nonlinearity: each output departs from a straight line by
                             at most COUNTS raw codes and not at all at its ends, in a
                             bow or S-shape of its own (0 = off).
  set drift PPM_PER_YEAR     Ageing: each channel's gain and offset move by this many ppm
                             (of the output, of full scale) a year since the bench was
                             made, each in a direction of its own (0 = off).
  set upload-ms MS           How long a table upload takes (default 150).
  set settle-ms MS           The pause the library tells the program to take after a
                             calibration call, 0 to 1000 (default 1000, the board's).

The simulated SCPI meter:
  serve-meter [--port N] [--time-scale S] [--idle-seconds N] [--personality KEY]
              [--prologix ADDRESS]
                             Run a 6 1/2-digit SCPI meter on 127.0.0.1, port N (default
                             5025; 0 picks a free one), in the foreground. The first
                             line it prints is "port N". Its reading is the output its
                             leads are on, with the bench's noise (the sigma at NPLC 1,
                             falling with the square root of NPLC). S divides the
                             integration time (NPLC / 50 Hz, twice with autozero). It
                             stops after N seconds (default 600) without a connection,
                             and says so on standard error. KEY is the family it passes
                             for, with that family's *IDN? and commands: sim (its own
                             identity, 34401A-style commands; the default), 34401a,
                             truevolt, 34470a, keithley-2000, keithley-2002,
                             keithley-dmm, rigol-dm3000, siglent-sdm, 3458a. With
                             --prologix the port is a
                             Prologix-style GPIB adapter with the meter at GPIB
                             address ADDRESS (0 to 30): "++" commands, "++read eoi".
  leads [[SLOT:]CHANNEL]     Put the meter's leads on that output (ROUT:CLOS (@101) to
                             (@116) moves them over the leads' board as a scanner
                             would); without an argument print where they are.
  meter-fault KIND on|off [VALUE]
                             Switch a meter fault on or off. KIND: silent (no answer),
                             garbage (junk for a reading), close (the connection closed
                             at a reading), split (replies in two segments), slow (every
                             reply 3 s late), wrong (readings off by VALUE volts, default
                             0.01), lag (readings follow each new code the board drives
                             with a time constant of VALUE ms, default 200).
  help, --help               This text.
  --version                  The version.

Bad arguments give a message and exit status 2, and change nothing.
)";

// Marks bad arguments. It derives from `runtime_error`, so `main` must catch it before
// `std::exception`; the other order would give it exit status 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the whole of `s` as an unsigned number in `base`. It rejects empty text, trailing
// characters ("12x"), a sign ("-1" and "+1", which `from_chars` does not take for unsigned types)
// and values too large for `T` ("70000" as `uint16_t` gives `result_out_of_range`).
template <typename T>
std::optional<T> ParseUnsigned(std::string_view s, int base) {
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Decimal only, so "0x1" is refused. The range check is `limits::SlotOk`'s.
uint32_t ParseSlot(std::string_view s) {
    const auto v = ParseUnsigned<uint32_t>(s, kDecimalBase);
    if (!v || !limits::SlotOk(*v))
        throw UsageError("the slot must be a number from 0 to 31, not '" + std::string(s) + "'");
    return *v;
}

uint32_t ParseChannel(std::string_view s) {
    const auto v = ParseUnsigned<uint32_t>(s, kDecimalBase);
    if (!v || !limits::ChannelOk(*v))
        throw UsageError("the channel must be a number from 0 to 15, not '" + std::string(s) + "'");
    return *v;
}

// Hex with or without a "0x"/"0X" prefix, so "8070" and "0x8070" both give 0x8070. A bare "0x"
// leaves nothing and is refused. More than 8 digits is refused before parsing, and
// `limits::ProductIdOk` decides the range.
uint32_t ParseProductId(std::string_view s) {
    std::string_view digits = s;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    constexpr size_t kMaxDigits = 8;
    const auto v =
        digits.size() <= kMaxDigits ? ParseUnsigned<uint32_t>(digits, kHexBase) : std::nullopt;
    if (!v || !limits::ProductIdOk(*v))
        throw UsageError(
            "the product ID must be hexadecimal from 0x0000 to 0xFFFF, like 0x8070, "
            "not '" +
            std::string(s) + "'");
    return *v;
}

// `from_chars` for `double` accepts "inf" and "nan", hence the `isfinite` test. It takes no
// leading '+' or blanks, so "+0.5" is refused.
double ParseFinite(std::string_view s, const std::string& what) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v))
        throw UsageError(what + " must be a number, not '" + std::string(s) + "'");
    return v;
}

// At least four uppercase hex digits, more if needed: 0x12345 prints as "0x12345". 16 bytes hold
// any 32-bit value.
std::string Hex4(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Always signed, six decimals: 9.99987 prints "+9.999870 V", and -0.5 prints "-0.500000 V".
std::string FormatVolts(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.6f V", v);
    return buf;
}

// Requires exactly `count` arguments, no fewer and no more; `usage` follows "praxen-sim " in the
// message.
void NeedArgs(std::span<const std::string> args, size_t count, const char* usage) {
    if (args.size() != count) throw UsageError(std::string("usage: praxen-sim ") + usage);
}

// Scans a fresh `Boards()` list on every call and returns a copy of the matching entry. This
// lookup precedes the file's own `Boards(span)` overload, so the call here reaches
// `praxensim::Boards`.
std::optional<BoardInfo> FindBoard(uint32_t slot) {
    for (auto& b : Boards())
        if (b.slot == slot) return b;
    return std::nullopt;
}

// Used before acting so that a missing board gives a usage error (exit 2) naming the slot.
BoardInfo NeedBoard(uint32_t slot) {
    auto b = FindBoard(slot);
    if (!b) throw UsageError("there is no board in slot " + std::to_string(slot));
    return *b;
}

// Inside this namespace the unqualified name `Boards` is this function, so the bench's list must
// be called as `praxensim::Boards()`.
int Boards(std::span<const std::string> args) {
    NeedArgs(args, 0, "boards");
    const auto boards = praxensim::Boards();
    if (boards.empty()) std::cout << "no boards\n";
    for (const auto& b : boards) {
        std::string faults;
        for (Fault f : b.faults) faults += (faults.empty() ? "" : ", ") + std::string(FaultName(f));
        std::cout << "slot " << b.slot << ": " << Hex4(b.productId) << " \"" << b.name << "\", "
                  << b.channels << " channels, " << (b.bipolar ? "bipolar +/-" : "unipolar 0 to ")
                  << b.fullScaleVolts << " V, faults: " << (faults.empty() ? "none" : faults)
                  << "\n";
    }
    // Bench settings print on one line after all boards, also when there are none.
    const auto s = Settings();
    std::cout << "noise " << s.noiseSigmaVolts << " V, bow " << s.bowCounts << " counts, upload "
              << s.uploadMs << " ms, settle " << s.settleMs << " ms, drift " << s.driftPpmPerYear
              << " ppm a year\n";
    const auto m = MeterState();
    std::string faults;
    // Faults are comma-joined; `wrong` and `lag` also show their value, e.g. "wrong 0.010000 V".
    for (MeterFault f : m.faults) {
        faults += (faults.empty() ? "" : ", ") + std::string(MeterFaultName(f));
        if (f == MeterFault::Wrong) faults += " " + std::to_string(m.wrongOffsetVolts) + " V";
        if (f == MeterFault::Lag) faults += " " + std::to_string(m.lagMs) + " ms";
    }
    std::cout << "meter: leads " << m.leadsSlot << ":" << m.leadsChannel
              << ", faults: " << (faults.empty() ? "none" : faults) << "\n";
    return kExitOk;
}

// Options come in name/value pairs, and a repeated option keeps its last value. Every argument is
// checked before `AddBoard`, so a bad option changes nothing.
int Add(std::span<const std::string> args) {
    constexpr const char* kAddUsage =
        "add SLOT PRODUCT_ID [--name NAME] [--full-scale 10|5] [--seed SEED]";
    if (args.size() < 2) throw UsageError(std::string("usage: praxen-sim ") + kAddUsage);
    const uint32_t slot = ParseSlot(args[0]);
    const uint32_t pid = ParseProductId(args[1]);
    std::string name;
    int fullScale = 10;
    // 0 stands for "no --seed given" and is passed on as is; a given seed must satisfy
    // `limits::SeedOk`.
    uint32_t seed = 0;
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw UsageError("'" + args[i] + "' needs a value");
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--name") {
            if (!limits::NameOk(val))
                throw UsageError("the name must be 1 to 255 bytes without control characters");
            name = val;
        } else if (opt == "--full-scale") {
            const auto v = ParseUnsigned<int>(val, kDecimalBase);
            if (!v || !limits::FullScaleOk(*v))
                throw UsageError("the full scale is 10 or 5 (volts), not '" + val + "'");
            fullScale = *v;
        } else if (opt == "--seed") {
            const auto v = ParseUnsigned<uint32_t>(val, kDecimalBase);
            if (!v || !limits::SeedOk(*v))
                throw UsageError("the seed must be a number from 1 to 4294967295");
            seed = *v;
        } else {
            throw UsageError("unknown option '" + opt + "' (usage: praxen-sim " + kAddUsage + ")");
        }
    }
    // Checked first so that an occupied slot gets its own message rather than the generic one
    // below.
    if (FindBoard(slot))
        throw UsageError("slot " + std::to_string(slot) + " already holds a board");
    if (!AddBoard(slot, pid, name, fullScale, seed))
        throw UsageError("the board cannot be added to slot " + std::to_string(slot));
    return kExitOk;
}

int Remove(std::span<const std::string> args) {
    NeedArgs(args, 1, "remove SLOT");
    const uint32_t slot = ParseSlot(args[0]);
    if (!RemoveBoard(slot)) throw UsageError("there is no board in slot " + std::to_string(slot));
    return kExitOk;
}

int Reset(std::span<const std::string> args) {
    NeedArgs(args, 0, "reset");
    ResetBench();
    return kExitOk;
}

// Without `--count` it loops until interrupted. `--count` must be the only option and come with a
// value of 1 or more.
int Watch(std::span<const std::string> args) {
    std::optional<unsigned long> count;
    if (args.size() == 2 && args[0] == "--count") {
        count = ParseUnsigned<unsigned long>(args[1], kDecimalBase);
        if (!count || *count == 0) throw UsageError("the count must be a number from 1 up");
    } else if (!args.empty()) {
        throw UsageError("usage: praxen-sim meter --watch [--count N]");
    }
    for (unsigned long n = 0; !count || n < *count; ++n) {
        if (n > 0) std::this_thread::sleep_for(kWatchInterval);
        std::cout << "--\n";
        // The board list is read again each round, so boards added or removed meanwhile show up;
        // an output for which `MeterVolts` gives nothing is skipped without a line.
        for (const auto& b : praxensim::Boards()) {
            for (uint32_t ch = 0; ch < static_cast<uint32_t>(b.channels); ++ch) {
                const auto v = MeterVolts(b.slot, ch);
                if (v) std::cout << b.slot << ":" << ch << "\t" << FormatVolts(*v) << "\n";
            }
        }
        std::cout.flush();
    }
    return kExitOk;
}

// A validated output: the slot holds a board, and the channel is below that board's channel count.
struct Output {
    uint32_t slot = 0;
    uint32_t channel = 0;
};

// [SLOT:]CHANNEL, naming an output the board has.
Output ParseOutput(std::string_view where) {
    // Without a colon the slot is 0, so "5" means 0:5 and "3:5" means slot 3, channel 5. An
    // 8-channel board in slot 0 rejects "0:12" even though 12 passes `ParseChannel`.
    const size_t colon = where.find(':');
    const uint32_t slot = colon == std::string_view::npos ? 0 : ParseSlot(where.substr(0, colon));
    const uint32_t channel =
        ParseChannel(colon == std::string_view::npos ? where : where.substr(colon + 1));
    const BoardInfo b = NeedBoard(slot);
    if (channel >= static_cast<uint32_t>(b.channels))
        throw UsageError("the board in slot " + std::to_string(slot) + " has " +
                         std::to_string(b.channels) + " channels; there is no output " +
                         std::to_string(channel));
    return {slot, channel};
}

int Meter(std::span<const std::string> args) {
    // "--watch" must be the first argument; the rest go to `Watch`.
    if (!args.empty() && args[0] == "--watch") return Watch(args.subspan(1));
    NeedArgs(args, 1, "meter [SLOT:]CHANNEL  or  praxen-sim meter --watch [--count N]");
    const Output o = ParseOutput(args[0]);
    const auto v = MeterVolts(o.slot, o.channel);
    if (!v) throw UsageError("there is no output " + args[0]);
    std::cout << FormatVolts(*v) << "\n";
    return kExitOk;
}

// Status from `DACDirect` other than 0 is reported as a failure (exit 1), not as a usage error.
// The printed raw code falls back to 0x0000 when `RawOutput` has none.
int OutputCommand(std::span<const std::string> args) {
    NeedArgs(args, 2, "output [SLOT:]CHANNEL CODE");
    const Output o = ParseOutput(args[0]);
    std::string_view digits = args[1];
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    // With the prefix stripped, at most 4 hex digits, so "0x10000" is refused before parsing;
    // `uint16_t` parsing also rejects overflow.
    constexpr size_t kMaxDigits = 4;
    const auto code =
        digits.size() <= kMaxDigits ? ParseUnsigned<uint16_t>(digits, kHexBase) : std::nullopt;
    if (!code)
        throw UsageError("the code must be hexadecimal from 0x0000 to 0xFFFF, not '" + args[1] +
                         "'");
    const uint32_t status = DACDirect(o.slot, o.channel, *code);
    if (status != 0)
        throw std::runtime_error("the board in slot " + std::to_string(o.slot) +
                                 " refused the output (status " + std::to_string(status) + ")");
    const auto raw = RawOutput(o.slot, o.channel);
    std::cout << "slot " << o.slot << " channel " << o.channel << ": code " << Hex4(*code)
              << ", raw " << Hex4(raw.value_or(0)) << "\n";
    return kExitOk;
}

int Table(std::span<const std::string> args) {
    NeedArgs(args, 2, "table SLOT CHANNEL");
    const uint32_t slot = ParseSlot(args[0]);
    const uint32_t channel = ParseChannel(args[1]);
    // Checked before reading the table so a missing board gets the usual message. An empty
    // `StoredTable` result is reported the same way.
    NeedBoard(slot);
    const auto table = StoredTable(slot, channel);
    if (!table) throw UsageError("there is no board in slot " + std::to_string(slot));
    bool identity = true;
    // Stops at the first entry that differs from its index. `i` is 32-bit so that the loop ends
    // after 0xFFFF.
    for (uint32_t i = 0; i <= kMaxCode && identity; ++i) identity = (*table)[i] == i;
    std::cout << "slot " << slot << " channel " << channel << "\n"
              << "entry 0x0000: " << Hex4(table->front()) << "\n"
              << "entry 0xFFFF: " << Hex4(table->back()) << "\n"
              << "identity: " << (identity ? "yes" : "no") << "\n";
    return kExitOk;
}

// The fault name and on/off are both checked before the board is looked up, so a typo is reported
// even for an empty slot.
int FaultCommand(std::span<const std::string> args) {
    NeedArgs(args, 3, "fault SLOT query|read|clear|upload|unplugged|flip on|off");
    const uint32_t slot = ParseSlot(args[0]);
    const auto fault = FaultFromName(args[1]);
    if (!fault)
        throw UsageError("the fault is query, read, clear, upload, unplugged or flip, not '" +
                         args[1] + "'");
    if (args[2] != "on" && args[2] != "off")
        throw UsageError("say on or off, not '" + args[2] + "'");
    NeedBoard(slot);
    if (!SetFault(slot, *fault, args[2] == "on"))
        throw UsageError("there is no board in slot " + args[0]);
    return kExitOk;
}

// Noise, bow and drift are decimal numbers; upload-ms and settle-ms are whole numbers, so "1.5" is
// refused for them. Each setting's range is up to its `limits` check.
int SetCommand(std::span<const std::string> args) {
    NeedArgs(args, 2,
             "set noise SIGMA_VOLTS | set bow COUNTS | set upload-ms MS | set settle-ms MS | "
             "set drift PPM_PER_YEAR");
    const std::string& what = args[0];
    if (what == "noise") {
        const double v = ParseFinite(args[1], "the noise");
        if (!limits::NoiseOk(v)) throw UsageError("the noise must lie from 0 to 1 V");
        SetMeterNoise(v);
    } else if (what == "bow") {
        const double v = ParseFinite(args[1], "the bow");
        if (!limits::BowOk(v)) throw UsageError("the bow must lie from -10000 to 10000 counts");
        SetBowCounts(v);
    } else if (what == "drift") {
        const double v = ParseFinite(args[1], "the drift");
        if (!limits::DriftOk(v))
            throw UsageError("the drift must lie from -100000 to 100000 ppm a year");
        SetDriftPpmPerYear(v);
    } else if (what == "upload-ms") {
        const auto v = ParseUnsigned<uint32_t>(args[1], kDecimalBase);
        if (!v || !limits::UploadMsOk(*v))
            throw UsageError("the upload time must be a number of ms from 0 to 60000");
        SetUploadMs(*v);
    } else if (what == "settle-ms") {
        const auto v = ParseUnsigned<uint32_t>(args[1], kDecimalBase);
        if (!v || !limits::SettleMsOk(*v))
            throw UsageError("the settle time must be a number of ms from 0 to 1000");
        SetSettleMs(*v);
    } else {
        throw UsageError("set noise, bow, drift, upload-ms or settle-ms, not '" + what + "'");
    }
    return kExitOk;
}

// With no argument it only prints where the leads are. With one, the output must exist on a board
// before `SetLeads` is asked.
int Leads(std::span<const std::string> args) {
    if (args.empty()) {
        const auto m = MeterState();
        std::cout << "leads " << m.leadsSlot << ":" << m.leadsChannel << "\n";
        return kExitOk;
    }
    NeedArgs(args, 1, "leads [[SLOT:]CHANNEL]");
    const Output o = ParseOutput(args[0]);
    if (!SetLeads(o.slot, o.channel)) throw UsageError("there is no output " + args[0]);
    return kExitOk;
}

int MeterFaultCommand(std::span<const std::string> args) {
    constexpr const char* kKinds = "silent, garbage, close, split, slow, wrong or lag";
    constexpr double kDefaultWrongVolts = 0.01;
    constexpr double kDefaultLagMs = 200;
    // Two or three arguments: KIND, on|off and an optional value.
    if (args.size() < 2 || args.size() > 3)
        throw UsageError(
            "usage: praxen-sim meter-fault "
            "silent|garbage|close|split|slow|wrong|lag on|off [VALUE]");
    const auto fault = MeterFaultFromName(args[0]);
    if (!fault)
        throw UsageError(std::string("the meter fault is ") + kKinds + ", not '" + args[0] + "'");
    if (args[1] != "on" && args[1] != "off")
        throw UsageError("say on or off, not '" + args[1] + "'");
    const bool on = args[1] == "on";
    const bool lag = *fault == MeterFault::Lag;
    // Defaults: 200 ms for `lag` and 0.01 V for every other kind. The value is passed to
    // `SetMeterFault` even when switching off or when the fault takes none.
    double value = lag ? kDefaultLagMs : kDefaultWrongVolts;
    // A value is allowed only when switching `wrong` or `lag` on; `meter-fault wrong off 1` is
    // refused.
    if (args.size() == 3) {
        if ((*fault != MeterFault::Wrong && !lag) || !on)
            throw UsageError("only 'meter-fault wrong on' and 'meter-fault lag on' take a value");
        value = ParseFinite(args[2], lag ? "the lag" : "the offset");
        if (lag ? !limits::MeterLagOk(value) : !limits::MeterOffsetOk(value))
            throw UsageError(lag ? "the lag must be more than 0 and at most 600000 ms"
                                 : "the offset must lie from -100 to 100 V");
    }
    SetMeterFault(*fault, on, value);
    return kExitOk;
}

// Options come in name/value pairs, and a repeated option keeps its last value. Unset options keep
// `ServeOptions`'s defaults.
int ServeMeter(std::span<const std::string> args) {
    meter::ServeOptions o;
    constexpr double kMaxTimeScale = 1e6;
    constexpr unsigned kMaxIdleSeconds = 86400;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw UsageError("'" + args[i] + "' needs a value");
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--port") {
            // Port 0 is accepted; the usage text says it picks a free port. 65536 and above fail
            // the `uint16_t` parse.
            const auto v = ParseUnsigned<uint16_t>(val, kDecimalBase);
            if (!v) throw UsageError("the port must be a number from 0 to 65535");
            o.port = *v;
        } else if (opt == "--time-scale") {
            const double v = ParseFinite(val, "the time scale");
            if (!(v > 0 && v <= kMaxTimeScale))
                throw UsageError("the time scale must lie above 0, up to 1000000");
            o.timeScale = v;
        } else if (opt == "--personality") {
            // An unknown key gives a null result; the message lists every valid key from
            // `PersonalityKeys()`.
            o.personality = meter::FindPersonality(val);
            if (!o.personality)
                throw UsageError("the personality is one of " + meter::PersonalityKeys() +
                                 ", not '" + val + "'");
        } else if (opt == "--prologix") {
            const auto v = ParseUnsigned<unsigned>(val, kDecimalBase);
            constexpr unsigned kMostGpibAddress = 30;
            if (!v || *v > kMostGpibAddress)
                throw UsageError("the GPIB address must be a number from 0 to 30");
            // Stored as `int` because `ServeOptions` holds the address that way; only 0 to 30
            // reach it.
            o.gpibAddress = static_cast<int>(*v);
        } else if (opt == "--idle-seconds") {
            const auto v = ParseUnsigned<unsigned>(val, kDecimalBase);
            if (!v || *v == 0 || *v > kMaxIdleSeconds)
                throw UsageError("the idle time must be 1 to 86400 seconds");
            o.idleSeconds = *v;
        } else {
            throw UsageError("unknown option '" + opt +
                             "' (usage: praxen-sim serve-meter [--port N] [--time-scale S] "
                             "[--idle-seconds N] [--personality KEY] [--prologix ADDRESS])");
        }
    }
    // Called only to make the bench be read now, before `Serve` blocks; its result is discarded.
    MeterState();  // a damaged bench is told now, not at the first command
    meter::Serve(o, std::cout, std::cerr);
    return kExitOk;
}

// Help and version are handled before the command is known. A "--help" anywhere among the
// arguments then prints the usage and exits 0, even after an unknown command or as an option's
// value.
int Run(const std::vector<std::string>& argv) {
    if (argv.empty()) throw UsageError("no command given; 'praxen-sim --help' lists them");
    const std::string& command = argv[0];
    const std::span<const std::string> args(argv.begin() + 1, argv.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (command == "--version") {
        std::cout << "praxen-sim " << PRAXEN_VERSION << "\n";
        return kExitOk;
    }
    for (const auto& a : args) {
        if (a == "--help") {
            std::cout << kUsage;
            return kExitOk;
        }
    }
    if (command == "boards") return Boards(args);
    if (command == "add") return Add(args);
    if (command == "remove") return Remove(args);
    if (command == "reset") return Reset(args);
    if (command == "meter") return Meter(args);
    if (command == "output") return OutputCommand(args);
    if (command == "table") return Table(args);
    if (command == "fault") return FaultCommand(args);
    if (command == "set") return SetCommand(args);
    if (command == "leads") return Leads(args);
    if (command == "meter-fault") return MeterFaultCommand(args);
    if (command == "serve-meter") return ServeMeter(args);
    throw UsageError("unknown command '" + command + "'; 'praxen-sim --help' lists them");
}

}  // namespace

// `argv[0]`, the program's name, is dropped; the first element of the vector is the command.
int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "praxen-sim: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "praxen-sim: " << e.what() << "\n";
        return kExitFailed;
    }
}
