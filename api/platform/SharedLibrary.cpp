/*
 * Forwards to dlopen, dlsym and dlclose. Null modules are answered with null or ignored, and a
 * failed load keeps dlerror's reason.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace vkvx::platform {

void* loadLibrary(const std::string& path, std::string* error)
{
    // RTLD_NOW reports unresolved symbols at load rather than at the first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown loader error";
    }
    return module;
}

void* librarySymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void unloadLibrary(void* module)
{
    if (module) {
        dlclose(module);
    }
}

}  // namespace vkvx::platform
