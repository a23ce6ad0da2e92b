#pragma once
// Text between the program's UTF-8 (paths, names, messages) and the UTF-16 of the W
// functions. The program's manifest makes UTF-8 the process's code page too, so the device
// library's 8-bit paths and the C library's are the same UTF-8. Windows only (Win32Text.cpp).

#ifdef _WIN32

#include <string>

namespace platform {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace platform

#endif
