// A GPIB instrument through linux-gpib's library (libgpib.so.0), loaded at run time as the
// VISA library is: ibdev opens the instrument at board, primary and secondary address,
// ibwrt sends with EOI on the last byte, ibrd reads until the instrument's END (EOI), and
// after a timeout ibclr (the selected device clear) empties its output. Deadlines are
// ibtmo's, the smallest of its steps that holds the time left. $PRAXEN_GPIB_LIBRARY names
// another library file (tests put a stand-in of their own there). linux-gpib is Linux's.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "meter/FdLink.h"
#include "meter/Gpib.h"
#include "meter/LineFraming.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace meter::detail {
namespace {

using namespace gpib;

constexpr char kGpibLibrary[] = "libgpib.so.0";
constexpr char kGpibLibraryEnvironment[] = "PRAXEN_GPIB_LIBRARY";
constexpr size_t kReadChunk = 4096;
constexpr int kSendEoi = 1;
constexpr int kNoEos = 0;
constexpr int kOpenTimeoutCode = 12;  // T3s

struct GpibFunctions {
    IbdevFn ibdev = nullptr;
    IbwrtFn ibwrt = nullptr;
    IbrdFn ibrd = nullptr;
    IbclrFn ibclr = nullptr;
    IbtmoFn ibtmo = nullptr;
    IbonlFn ibonl = nullptr;
    volatile int* iberr = nullptr;    // why the last call failed
    volatile long* ibcntl = nullptr;  // how many bytes it moved
};

[[noreturn]] void Unusable(const std::string& file, const std::string& why) {
    throw MeterError(MeterError::Kind::LinkLost, "cannot use the GPIB library " + file + ": " +
                                                     why +
                                                     " (install linux-gpib, or name a library "
                                                     "with " +
                                                     kGpibLibraryEnvironment + ")");
}

// Loaded once and kept, as the VISA library is.
class GpibLibrary {
  public:
    static const GpibLibrary& Get() {
        static std::mutex mutex;
        static std::unique_ptr<GpibLibrary> library;
        std::lock_guard lock(mutex);
        if (!library) library.reset(new GpibLibrary());
        return *library;
    }
    const GpibFunctions& Fn() const { return fn_; }

  private:
    GpibLibrary() {
        const char* chosen = std::getenv(kGpibLibraryEnvironment);
        file_ = chosen != nullptr && *chosen != '\0' ? chosen : kGpibLibrary;
#ifdef _WIN32
        Unusable(file_, "linux-gpib is a library of Linux");
#else
        handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) Unusable(file_, ::dlerror());
#endif
        Resolve("ibdev", fn_.ibdev);
        Resolve("ibwrt", fn_.ibwrt);
        Resolve("ibrd", fn_.ibrd);
        Resolve("ibclr", fn_.ibclr);
        Resolve("ibtmo", fn_.ibtmo);
        Resolve("ibonl", fn_.ibonl);
        Resolve("iberr", fn_.iberr);
        Resolve("ibcntl", fn_.ibcntl);
    }

    template <typename Pointer>
    void Resolve(const char* name, Pointer& out) {
#ifdef _WIN32
        void* symbol = nullptr;
#else
        void* symbol = ::dlsym(handle_, name);
#endif
        if (symbol == nullptr) Unusable(file_, std::string("it exports no ") + name);
        out = reinterpret_cast<Pointer>(symbol);
    }

    std::string file_;
    void* handle_ = nullptr;
    GpibFunctions fn_;
};

// ibtmo's step for the time left: the smallest that holds it (a write, which cannot be
// taken up again), or the largest within it (a read, asked again while time is left).
int TimeoutCode(Clock::time_point deadline, bool withinDeadline) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration(1));
    int code = 1;
    for (size_t k = 1; k < std::size(kTimeoutLimits); ++k) {
        if (withinDeadline ? kTimeoutLimits[k] > left : kTimeoutLimits[k - 1] >= left) break;
        code = static_cast<int>(k);
    }
    return code;
}

class GpibTransport final : public Transport {
  public:
    explicit GpibTransport(const Resource& r)
        : fn_(GpibLibrary::Get().Fn()),
          board_(r.gpibBoard),
          pad_(r.gpibAddress),
          sad_(r.gpibSecondary),
          name_(r.ToString()) {
        Open();
    }
    ~GpibTransport() override {
        if (ud_ >= 0) fn_.ibonl(ud_, 0);
    }
    GpibTransport(const GpibTransport&) = delete;
    GpibTransport& operator=(const GpibTransport&) = delete;

    void Send(std::string_view message, Clock::time_point deadline) override {
        fn_.ibtmo(ud_, TimeoutCode(deadline, false));
        std::string bytes(message);
        bytes += '\n';
        const int status = fn_.ibwrt(ud_, bytes.data(), static_cast<long>(bytes.size()));
        if (status & kError) Fail("cannot send to", "the command could not be sent in time");
    }

    std::string Receive(Clock::time_point deadline) override {
        std::string reply;
        for (;;) {
            fn_.ibtmo(ud_, TimeoutCode(deadline, true));
            char chunk[kReadChunk];
            const int status = fn_.ibrd(ud_, chunk, sizeof chunk);
            const long moved = *fn_.ibcntl;
            reply.append(chunk, static_cast<size_t>(
                                    std::clamp<long>(moved, 0, static_cast<long>(kReadChunk))));
            if (status & kError)
                Fail("the link to",
                     reply.empty() ? "no reply in time" : "the reply was not finished in time");
            if (reply.size() > kMaxReplyBytes)
                throw MeterError(MeterError::Kind::Garbage,
                                 "a reply of over 64 KiB without an end");
            if (status & kEnd) break;
        }
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
        return reply;
    }

    void Recover(Clock::time_point deadline) override {
        fn_.ibtmo(ud_, TimeoutCode(deadline, false));
        if ((fn_.ibclr(ud_) & kError) == 0) return;
        fn_.ibonl(ud_, 0);
        Open();
    }

  private:
    // A timeout is told as one; a missing listener or a bus fault as a lost link.
    [[noreturn]] void Fail(const std::string& what, const std::string& onTimeout) {
        const int err = *fn_.iberr;
        if (err == kErrorAborted) throw MeterError(MeterError::Kind::Timeout, onTimeout);
        throw MeterError(MeterError::Kind::LinkLost,
                         what + " " + name_ + ": " +
                             (err == kErrorNoListener ? "no instrument listens at that address"
                                                      : "GPIB error " + std::to_string(err)));
    }

    void Open() {
        ud_ = fn_.ibdev(board_, pad_, sad_ < 0 ? kNoSecondary : kSecondaryBase + sad_,
                        kOpenTimeoutCode, kSendEoi, kNoEos);
        if (ud_ < 0)
            throw MeterError(MeterError::Kind::LinkLost,
                             "cannot open " + name_ + ": GPIB error " + std::to_string(*fn_.iberr));
    }

    const GpibFunctions& fn_;
    int board_, pad_, sad_;
    std::string name_;
    int ud_ = -1;
};

}  // namespace

std::unique_ptr<Transport> OpenGpib(const Resource& resource) {
    return std::make_unique<GpibTransport>(resource);
}

}  // namespace meter::detail
