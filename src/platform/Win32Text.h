#pragma once
// Text between the system's 8-bit code page (paths, as the device library takes them) and
// the UTF-16 of the W functions. Windows only (Win32Text.cpp).

#ifdef _WIN32

#include <string>

namespace platform {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace platform

#endif
