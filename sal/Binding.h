// Loading of the API library: the only calls of libVKVXSAL.so onto the
// system's shared-library loader.
#pragma once

#include <string>

namespace sal {

// Loads the library file (a bare name goes through the system's normal
// search); null when it cannot be loaded.
void* loadLibrary(const char* file);
// The path of the file the loader mapped for handle; empty when unknown.
std::string loadedPath(void* handle);
// The address of the exported symbol name, or null.
void* lookup(void* handle, const char* name);
void unloadLibrary(void* handle);

}  // namespace sal
