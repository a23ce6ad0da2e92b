#pragma once
// The few POSIX calls that the shared tests use for their folders and environment, on
// Windows (forced into those tests' builds there): mkdtemp, setenv, unsetenv.

#include <direct.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

inline char* mkdtemp(char* pattern) {
    const size_t length = std::strlen(pattern) + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* name = static_cast<char*>(::_alloca(length));
        std::memcpy(name, pattern, length);
        if (::_mktemp_s(name, length) != 0) return nullptr;
        if (::_mkdir(name) == 0) {
            std::memcpy(pattern, name, length);
            return pattern;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
    return ::_putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return ::_putenv_s(name, "");
}
