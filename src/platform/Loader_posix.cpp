// Shared libraries with dlopen: one name per function, undecorated.

#include <dlfcn.h>

#include "platform/Loader.h"

namespace platform {
namespace {

std::string LoaderReason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

void* LoadModule(const std::string& file) {
    // RTLD_NOW: a missing dependency shows now, not in the middle of a calibration.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw LoadFailure(LoaderReason(), false);
    return handle;
}

void* FindFunction(void* module, const char* name, size_t) {
    dlerror();
    return dlsym(module, name);
}

std::string MissingFunctionReason(const char* name) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : std::string("undefined symbol: ") + name;
}

void UnloadModule(void* module) {
    dlclose(module);
}

std::string ThisMachineName() {
    return sizeof(void*) == 8 ? "64-bit" : "32-bit";
}

}  // namespace platform
