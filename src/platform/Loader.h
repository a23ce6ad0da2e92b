#pragma once
// Loading a shared library at run time and finding its functions, one implementation per
// system (Loader_posix.cpp: dlopen; Loader_win32.cpp: LoadLibraryExW with the safe search:
// an exact path as it is given, a bare name from the program's folder and the system's,
// never the current folder). The board's device library and the VISA library load so.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {

// A library that could not be loaded: the loader's reason, and whether it is a library
// built for another machine than this program (its sentence names both).
class LoadFailure : public std::runtime_error {
  public:
    LoadFailure(std::string reason, bool otherMachine)
        : std::runtime_error(reason), reason_(std::move(reason)), otherMachine_(otherMachine) {}
    const std::string& Reason() const { return reason_; }
    bool OtherMachine() const { return otherMachine_; }

  private:
    std::string reason_;
    bool otherMachine_;
};

// Loads `file` (a path, or a bare name for the system's search). Throws LoadFailure.
void* LoadModule(const std::string& file);
// The function `name`; on Windows, where it is not found by its plain name, as a 32-bit
// compiler decorates a stdcall function whose arguments take `argumentBytes` on the stack
// (_Name@N, Name@N). nullptr when the library has none.
void* FindFunction(void* module, const char* name, size_t argumentBytes);
// Why FindFunction found nothing, for the load error.
std::string MissingFunctionReason(const char* name);
void UnloadModule(void* module);
// This program's machine in words ("64-bit (x64)"), for the sentence of a library of another.
std::string ThisMachineName();

// The bytes that the arguments of `Function` take on a 32-bit x86 stack, as a decorated
// stdcall name counts them: every argument takes at least 4 bytes, a pointer 4.
template <typename T>
constexpr size_t StackBytes() {
    constexpr size_t size = std::is_pointer_v<T> ? 4 : sizeof(T);
    return (size + 3) / 4 * 4;
}
template <typename Function>
struct ArgumentBytes;
template <typename Result, typename... Arguments>
struct ArgumentBytes<Result (*)(Arguments...)> {
    static constexpr size_t value = (size_t{0} + ... + StackBytes<Arguments>());
};

}  // namespace platform
