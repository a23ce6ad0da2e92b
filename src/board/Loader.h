#pragma once
// Loading a shared library and finding its functions, one implementation per system
// (Loader_posix.cpp: dlopen; Loader_win32.cpp: LoadLibraryExW with the safe search).

#include <cstddef>
#include <string>
#include <type_traits>

namespace board::detail {

// Loads `file` (a path, or a bare name for the system's search). Throws LoadError.
void* LoadModule(const std::string& file);
// The function `name` whose arguments take `argumentBytes` on a 32-bit stack (the N of a
// stdcall name, Name@N); nullptr when the library has none.
void* FindFunction(void* module, const char* name, size_t argumentBytes);
// Why FindFunction found nothing, for the load error.
std::string MissingFunctionReason(const char* name);
void UnloadModule(void* module);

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

}  // namespace board::detail
