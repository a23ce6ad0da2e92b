/*
 * Loads the device library through the platform loader, resolves its seven required functions by
 * name and argument size, and looks up the optional settle-time function. Any failure becomes a
 * LoadError that carries the file and the reason. Open returns a shared Library that owns the
 * module handle and unloads it when destroyed. UseLibrary stores one process-wide instance that
 * Loaded and HasLibrary read, and Loaded throws until it is set. ChooseLibrary picks the file to
 * open in this order: the option's path, a non-empty environment value, the simulated path, then
 * the system name.
 */
#include "board/Library.h"

#include <algorithm>
#include <utility>

#include "board/Protocol.h"
#include "platform/Loader.h"

namespace board {
namespace {

// The process-wide library, empty until UseLibrary sets it.
std::shared_ptr<Library> current;

// The loader's reason as the device library's: one of another machine says what to install.
void* Load(const std::string& file) {
    try {
        return platform::LoadModule(file);
    } catch (const platform::LoadFailure& failure) {
        // A failure the loader lays to another machine's kind of library gets this machine's name
        // and the library name added, so the message says what to install.
        if (!failure.OtherMachine()) throw LoadError(file, failure.Reason());
        throw LoadError(file, failure.Reason() + ": install the board maker's " +
                                  platform::ThisMachineName() + " " + kSystemLibraryName);
    }
}

template <typename Pointer>
void Resolve(void* handle, const char* name, Pointer& out, const std::string& file) {
    // The argument byte count lets FindFunction match a decorated 32-bit name such as Name@N; for
    // QueryDeviceInfo, N is 24, as the static assertion below checks.
    void* symbol = platform::FindFunction(handle, name, platform::ArgumentBytes<Pointer>::value);
    if (symbol == nullptr) {
        std::string reason = platform::MissingFunctionReason(name);
        // No Library owns the handle yet, so it is unloaded here, or the module would stay loaded
        // after the throw.
        platform::UnloadModule(handle);
        throw LoadError(file, reason);
    }
    out = reinterpret_cast<Pointer>(symbol);
}

// The sizes that the decorated names of a 32-bit library carry.
static_assert(platform::ArgumentBytes<decltype(&::QueryDeviceInfo)>::value == 24);
static_assert(platform::ArgumentBytes<decltype(&::DACDirect)>::value == 12);
static_assert(platform::ArgumentBytes<decltype(&::GenericVendorRead)>::value == 24);

}  // namespace

LoadError::LoadError(std::string file, std::string reason)
    : std::runtime_error("Cannot load the device library " + file + ": " + reason),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

std::shared_ptr<Library> Library::Open(const std::string& file) {
    void* handle = Load(file);
    Functions fn;
    Resolve(handle, "GetDevices", fn.GetDevices, file);
    Resolve(handle, "QueryDeviceInfo", fn.QueryDeviceInfo, file);
    Resolve(handle, "ResolveDeviceIndex", fn.ResolveDeviceIndex, file);
    Resolve(handle, "DACDirect", fn.DACDirect, file);
    Resolve(handle, "DACSetBoardRange", fn.DACSetBoardRange, file);
    Resolve(handle, "DACSetChannelCal", fn.DACSetChannelCal, file);
    Resolve(handle, "GenericVendorRead", fn.GenericVendorRead, file);
    auto library = std::make_shared<Library>(fn, file);
    // The handle is set only here, so a Library built directly from given functions keeps a null
    // handle and its destructor unloads nothing.
    library->handle_ = handle;
    // Optional: a library without it gets the board's full pause.
    library->settleMs_ = reinterpret_cast<decltype(&::DACSettleMs)>(platform::FindFunction(
        handle, "DACSettleMs", platform::ArgumentBytes<decltype(&::DACSettleMs)>::value));
    return library;
}

Library::Library(Functions functions, std::string file) : fn_(functions), file_(std::move(file)) {}

uint32_t Library::SettleMs() const {
    // The library's request is capped at kSettleMs (1000): an answer of 250 gives 250, and an
    // answer of 5000 gives 1000.
    return settleMs_ != nullptr ? std::min(settleMs_(), kSettleMs) : kSettleMs;
}

Library::~Library() {
    if (handle_ != nullptr) platform::UnloadModule(handle_);
}

void UseLibrary(std::shared_ptr<Library> library) {
    current = std::move(library);
}

Library& Loaded() {
    if (!current) throw std::logic_error("no device library has been loaded");
    return *current;
}

bool HasLibrary() {
    return static_cast<bool>(current);
}

std::string SimulatedLibraryPath(const std::string& programFolder) {
#ifdef _WIN32
    return programFolder + "\\sim\\" + kSystemLibraryName;
#else
    return programFolder + "/../lib/praxen-abscal/sim/libKarvolt.so";
#endif
}

LibraryChoice ChooseLibrary(const std::optional<std::string>& optionPath, bool simulate,
                            const char* environmentPath, const std::string& programFolder) {
    using Source = LibraryChoice::Source;
    if (optionPath) return {*optionPath, Source::Option};
    // An empty environment value counts as unset and falls through to the next choice.
    if (environmentPath != nullptr && *environmentPath != '\0')
        return {environmentPath, Source::Environment};
    if (simulate) return {SimulatedLibraryPath(programFolder), Source::Simulated};
    // A bare name, so the system loader's own search finds the file.
    return {kSystemLibraryName, Source::System};
}

}  // namespace board
