// A meter through an installed VISA library (visa64.dll on Windows, libvisa.so on Linux),
// loaded at run time: the resource string goes to viOpen as it stands, so that whatever
// the library reaches (USB, GPIB, LAN) is reached. $PRAXEN_VISA_LIBRARY names another
// library file (tests put a stand-in of their own there). Deadlines are the session's
// timeout attribute, set before each read and write; after a timeout viClear empties the
// meter's output queue, and a lost session is opened anew.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "meter/FdLink.h"
#include "meter/LineFraming.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"
#include "meter/Visa.h"
#include "platform/Loader.h"

namespace meter::detail {
namespace {

using namespace visa;

constexpr uint32_t kOpenTimeoutMs = 2000;
constexpr size_t kReadChunk = 4096;
constexpr unsigned char kLineEnd = '\n';

#ifdef _WIN32
constexpr char kVisaLibrary[] = "visa64.dll";
#else
constexpr char kVisaLibrary[] = "libvisa.so";
#endif
constexpr char kVisaLibraryEnvironment[] = "PRAXEN_VISA_LIBRARY";

struct VisaFunctions {
    OpenDefaultRMFn viOpenDefaultRM = nullptr;
    OpenFn viOpen = nullptr;
    CloseFn viClose = nullptr;
    WriteFn viWrite = nullptr;
    ReadFn viRead = nullptr;
    SetAttributeFn viSetAttribute = nullptr;
    ClearFn viClear = nullptr;
};

[[noreturn]] void Unusable(const std::string& file, const std::string& why) {
    throw MeterError(MeterError::Kind::LinkLost, "cannot use the VISA library " + file + ": " +
                                                     why +
                                                     " (install a VISA library, or name one with " +
                                                     kVisaLibraryEnvironment + ")");
}

// Loaded once and kept: a VISA library is not made to be unloaded while it runs.
class VisaLibrary {
  public:
    static const VisaLibrary& Get() {
        static std::mutex mutex;
        static std::unique_ptr<VisaLibrary> library;
        std::lock_guard lock(mutex);
        if (!library) library.reset(new VisaLibrary());
        return *library;
    }
    const VisaFunctions& Fn() const { return fn_; }

  private:
    VisaLibrary() {
        const char* chosen = std::getenv(kVisaLibraryEnvironment);
        file_ = chosen != nullptr && *chosen != '\0' ? chosen : kVisaLibrary;
        try {
            handle_ = platform::LoadModule(file_);
        } catch (const platform::LoadFailure& failure) {
            Unusable(file_, failure.Reason());
        }
        Resolve("viOpenDefaultRM", fn_.viOpenDefaultRM);
        Resolve("viOpen", fn_.viOpen);
        Resolve("viClose", fn_.viClose);
        Resolve("viWrite", fn_.viWrite);
        Resolve("viRead", fn_.viRead);
        Resolve("viSetAttribute", fn_.viSetAttribute);
        Resolve("viClear", fn_.viClear);
    }

    template <typename Pointer>
    void Resolve(const char* name, Pointer& out) {
        void* symbol = platform::FindFunction(handle_, name, 0);
        if (symbol == nullptr) Unusable(file_, platform::MissingFunctionReason(name));
        out = reinterpret_cast<Pointer>(symbol);
    }

    std::string file_;
    void* handle_ = nullptr;
    VisaFunctions fn_;
};

std::string StatusText(ViStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

class VisaTransport final : public Transport {
  public:
    explicit VisaTransport(std::string resource)
        : fn_(VisaLibrary::Get().Fn()), resource_(std::move(resource)) {
        if (const ViStatus s = fn_.viOpenDefaultRM(&manager_); s < kSuccess)
            Fail("cannot open the VISA resource manager", s);
        Open();
    }
    ~VisaTransport() override {
        if (session_ != 0) fn_.viClose(session_);
        if (manager_ != 0) fn_.viClose(manager_);
    }
    VisaTransport(const VisaTransport&) = delete;
    VisaTransport& operator=(const VisaTransport&) = delete;

    void Send(std::string_view message, Clock::time_point deadline) override {
        SetTimeout(deadline);
        std::string bytes(message);
        bytes += '\n';
        uint32_t written = 0;
        const ViStatus s =
            fn_.viWrite(session_, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()), &written);
        if (s == kErrorTimeout)
            throw MeterError(MeterError::Kind::Timeout, "the command could not be sent in time");
        if (s < kSuccess || written != bytes.size()) Fail("cannot send to " + resource_, s);
    }

    std::string Receive(Clock::time_point deadline) override {
        std::string reply;
        for (;;) {
            SetTimeout(deadline);
            unsigned char chunk[kReadChunk];
            uint32_t got = 0;
            const ViStatus s = fn_.viRead(session_, chunk, sizeof chunk, &got);
            reply.append(reinterpret_cast<const char*>(chunk), got);
            if (s == kErrorTimeout)
                throw MeterError(
                    MeterError::Kind::Timeout,
                    reply.empty() ? "no reply in time" : "the reply was not finished in time");
            if (s < kSuccess) Fail("the link to " + resource_ + " failed", s);
            if (reply.size() > kMaxReplyBytes)
                throw MeterError(MeterError::Kind::Garbage,
                                 "a reply of over 64 KiB without a line end");
            // More to come only when the buffer was filled before the message ended.
            if (s != kSuccessMaxCount) break;
        }
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
        return reply;
    }

    void Recover(Clock::time_point) override {
        if (session_ != 0 && fn_.viClear(session_) >= kSuccess) return;
        if (session_ != 0) fn_.viClose(session_);
        session_ = 0;
        Open();
    }

  private:
    [[noreturn]] void Fail(const std::string& what, ViStatus s) {
        throw MeterError(MeterError::Kind::LinkLost,
                         what + ": VISA status " + StatusText(s) +
                             (s == kErrorConnectionLost ? " (the connection was lost)" : ""));
    }

    void Open() {
        const ViStatus s =
            fn_.viOpen(manager_, resource_.c_str(), kNoLock, kOpenTimeoutMs, &session_);
        if (s < kSuccess)
            Fail(s == kErrorNoResource ? "no VISA resource " + resource_
                                       : "cannot open " + resource_,
                 s);
        // A raw socket or a serial line has no end-of-message of its own, and VISA leaves
        // the termination character off there: a read would end only at the timeout.
        if (ByteStream()) {
            if (const ViStatus t = fn_.viSetAttribute(session_, kAttrTermChar, kLineEnd);
                t < kSuccess)
                Fail("cannot set the termination character of " + resource_, t);
            if (const ViStatus t = fn_.viSetAttribute(session_, kAttrTermCharOn, 1); t < kSuccess)
                Fail("cannot enable the termination character of " + resource_, t);
        }
    }

    bool ByteStream() const {
        std::string upper = resource_;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return upper.starts_with("ASRL") || upper.ends_with("::SOCKET");
    }

    void SetTimeout(Clock::time_point deadline) {
        // 0 would mean "immediately" to VISA; a passed deadline still gets one try.
        const auto ms = static_cast<uintptr_t>(std::max(1, RemainingMs(deadline)));
        if (const ViStatus s = fn_.viSetAttribute(session_, kAttrTimeout, ms); s < kSuccess)
            Fail("cannot set the timeout of " + resource_, s);
    }

    const VisaFunctions& fn_;
    std::string resource_;
    ViSession manager_ = 0;
    ViSession session_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenVisa(const std::string& resource) {
    return std::make_unique<VisaTransport>(resource);
}

}  // namespace meter::detail
