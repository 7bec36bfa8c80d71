/*
 * Wraps the system's dynamic loader (dlopen, dlinfo, dlsym, dlclose), treating a null handle as
 * "nothing loaded".
 */
#include "Binding.h"

#include <dlfcn.h>
#include <link.h>

namespace sal {

void* loadLibrary(const char* file)
{
    // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps the
    // library's symbols out of later lookups.
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

std::string loadedPath(void* handle)
{
    struct link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0]) {
        return {};
    }
    return map->l_name;
}

void* lookup(void* handle, const char* name)
{
    return handle ? dlsym(handle, name) : nullptr;
}

void unloadLibrary(void* handle)
{
    if (handle) {
        dlclose(handle);
    }
}

}  // namespace sal
