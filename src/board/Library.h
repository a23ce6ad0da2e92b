#pragma once
// The device library, loaded at run time: its seven functions resolved by name. A library
// that cannot be loaded, or lacks one of the seven, is refused whole with the loader's
// reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "device/Karvolt.h"
#include "device/KarvoltExtensions.h"

namespace board {

// The seven entry points, typed from the device boundary so that the compiler checks them.
struct Functions {
    decltype(&::GetDevices) GetDevices = nullptr;
    decltype(&::QueryDeviceInfo) QueryDeviceInfo = nullptr;
    decltype(&::ResolveDeviceIndex) ResolveDeviceIndex = nullptr;
    decltype(&::DACDirect) DACDirect = nullptr;
    decltype(&::DACSetBoardRange) DACSetBoardRange = nullptr;
    decltype(&::DACSetChannelCal) DACSetChannelCal = nullptr;
    decltype(&::GenericVendorRead) GenericVendorRead = nullptr;
};

// The library could not be loaded: the file as asked for and the loader's reason.
class LoadError : public std::runtime_error {
  public:
    LoadError(std::string file, std::string reason);
    const std::string& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string file_;
    std::string reason_;
};

class Library {
  public:
    // Loads `file` (a path, or a bare name that the system loader searches for) and
    // resolves all seven functions at once. Throws LoadError.
    static std::shared_ptr<Library> Open(const std::string& file);
    // A library made of given functions (tests wrap the real ones with it).
    Library(Functions functions, std::string file);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const Functions& Fn() const { return fn_; }
    // The pause after a calibration call: the board's kSettleMs, or less where the library
    // exports the optional DACSettleMs (src/device/KarvoltExtensions.h) and asks for less.
    uint32_t SettleMs() const;
    const std::string& File() const { return file_; }

  private:
    Functions fn_;
    std::string file_;
    void* handle_ = nullptr;
    decltype(&::DACSettleMs) settleMs_ = nullptr;  // optional: nullptr when not exported
};

// The library the process works with: set once at start, by the program or the tool.
void UseLibrary(std::shared_ptr<Library> library);
// Throws std::logic_error when none was set.
Library& Loaded();
bool HasLibrary();

// Where the simulated board lives relative to the folder of the running program:
// <folder>/../lib/praxen-abscal/sim/libKarvolt.so, in the build tree as in every install;
// on Windows <folder>\sim\Karvolt.dll: a folder of its own, since the safe search for the
// maker's Karvolt.dll looks in the program's folder first.
std::string SimulatedLibraryPath(const std::string& programFolder);
// The maker's library, as the system loader finds it.
// Where it belongs, for the sentence that says it is missing.
#ifdef _WIN32
inline constexpr char kSystemLibraryName[] = "Karvolt.dll";
inline constexpr char kSystemLibraryPlace[] =
    "in the Windows system folder (System32), where the maker's installer puts it";
#else
inline constexpr char kSystemLibraryName[] = "libKarvolt.so";
inline constexpr char kSystemLibraryPlace[] = "where the system's loader finds it";
#endif
// The environment variable that names a library file.
inline constexpr char kLibraryEnvironment[] = "PRAXEN_DEVICE_LIBRARY";

// Which library to load, first match wins: the option's path; the environment's; the
// simulated board when asked for; else the maker's library through the system loader.
// The simulated board is never taken in place of a missing maker's library.
struct LibraryChoice {
    enum class Source { Option, Environment, Simulated, System };
    std::string file;
    Source source = Source::System;
};
LibraryChoice ChooseLibrary(const std::optional<std::string>& optionPath, bool simulate,
                            const char* environmentPath, const std::string& programFolder);

}  // namespace board
