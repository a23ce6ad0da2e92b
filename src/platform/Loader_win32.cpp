// DLLs with LoadLibraryExW: an exact path as it is given, a bare name through the safe
// search (the program's folder and the system's, never the current folder); each function
// by its plain name, else as a 32-bit compiler decorates a stdcall one.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/Loader.h"
#include "platform/Win32Text.h"

namespace platform {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::streamoff kPeOffsetField = 0x3C;
// The longest path the W functions take (with longPathAware, past MAX_PATH).
constexpr size_t kLongestPath = 32768;

bool HasFolder(const std::string& file) {
    return file.find_first_of("\\/:") != std::string::npos;
}

// The machine a PE file is built for, from its COFF header; nothing when it is no PE file.
std::optional<uint16_t> MachineOf(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    uint16_t dos = 0;
    uint32_t offset = 0, signature = 0;
    uint16_t machine = 0;
    if (!in.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos != kDosMagic) return {};
    if (!in.seekg(kPeOffsetField) || !in.read(reinterpret_cast<char*>(&offset), sizeof offset))
        return {};
    if (!in.seekg(offset) || !in.read(reinterpret_cast<char*>(&signature), sizeof signature) ||
        signature != kPeSignature || !in.read(reinterpret_cast<char*>(&machine), sizeof machine))
        return {};
    return machine;
}

std::string MachineName(uint16_t machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386:
            return "32-bit (x86)";
        case IMAGE_FILE_MACHINE_AMD64:
            return "64-bit (x64)";
        case 0xAA64:  // IMAGE_FILE_MACHINE_ARM64
            return "ARM64";
        default:
            return "machine type 0x" + [&] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", machine);
                return std::string(hex);
            }();
    }
}

constexpr uint16_t kThisMachine =
#if defined(_M_X64) || defined(__x86_64__)
    IMAGE_FILE_MACHINE_AMD64;
#else
    IMAGE_FILE_MACHINE_I386;
#endif

// The one sentence for a DLL built for another machine than this program.
std::optional<std::string> MachineMismatch(const std::wstring& path) {
    const std::optional<uint16_t> machine = MachineOf(path);
    if (!machine || *machine == kThisMachine) return std::nullopt;
    return "it is a " + MachineName(*machine) + " DLL, and this program is " +
           MachineName(kThisMachine) + ", which can load only a DLL of its own kind";
}

// The system's sentence for `error`; a "%1" in it (the file it could not take) becomes the
// file's name.
std::string SystemText(DWORD error, const std::string& file) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 && text != nullptr ? platform::Narrow({text, length}) : "";
    if (text != nullptr) ::LocalFree(text);
    for (size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at))
        reason.replace(at, 2, file), at += file.size();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "system error";
    return reason + " (error " + std::to_string(error) + ")";
}

// The folders that the safe search takes a bare name from, in its order: the program's
// own, then the system's.
std::vector<std::wstring> SearchFolders() {
    std::vector<std::wstring> folders;
    std::wstring program(kLongestPath, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    program.resize(length);
    if (const size_t slash = program.find_last_of(L"\\/"); slash != std::wstring::npos)
        folders.push_back(program.substr(0, slash));
    wchar_t system[MAX_PATH];
    const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
    if (systemLength > 0 && systemLength < MAX_PATH) folders.emplace_back(system, systemLength);
    return folders;
}

// The DLL of a bare name that the search would meet first, when it is one of another machine.
std::optional<std::string> SearchedMachineMismatch(const std::wstring& name) {
    for (const std::wstring& folder : SearchFolders()) {
        const std::wstring path = folder + L"\\" + name;
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        return MachineMismatch(path);
    }
    return std::nullopt;
}

}  // namespace

void* LoadModule(const std::string& file) {
    std::wstring path = platform::Wide(file);
    DWORD flags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (HasFolder(file)) {
        // An exact path, made absolute so that no search applies; the DLL's own folder
        // serves its dependencies.
        std::wstring full(kLongestPath, L'\0');
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length > 0 && length < full.size()) path.assign(full.data(), length);
        flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
        if (const std::optional<std::string> mismatch = MachineMismatch(path))
            throw LoadFailure(*mismatch, true);
    }
    // No error box from the system for a missing dependency: the program says it.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, flags);
    const DWORD error = ::GetLastError();
    ::SetErrorMode(previous);
    if (module == nullptr) {
        // Whichever folder of the search holds it, a DLL of another machine is told so.
        if (!HasFolder(file))
            if (const std::optional<std::string> mismatch = SearchedMachineMismatch(path))
                throw LoadFailure(*mismatch, true);
        throw LoadFailure(SystemText(error, file), false);
    }
    return reinterpret_cast<void*>(module);
}

void* FindFunction(void* module, const char* name, size_t argumentBytes) {
    const HMODULE library = static_cast<HMODULE>(module);
    const std::string stdcall = std::string(name) + "@" + std::to_string(argumentBytes);
    // Plain (x64, or a 32-bit DLL linked with --kill-at), as MSVC decorates stdcall, as
    // mingw does.
    for (const std::string& candidate : {std::string(name), "_" + stdcall, stdcall})
        if (const FARPROC found = ::GetProcAddress(library, candidate.c_str()))
            return reinterpret_cast<void*>(found);
    return nullptr;
}

std::string MissingFunctionReason(const char* name) {
    return std::string("it exports no function ") + name;
}

void UnloadModule(void* module) {
    ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string ThisMachineName() {
    return MachineName(kThisMachine);
}

}  // namespace platform
