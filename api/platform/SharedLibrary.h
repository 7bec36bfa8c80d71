// Loading shared libraries at run time: plugins, libX11 for the video views and
// the simulated instruments.  The one place that calls the dynamic loader.
#pragma once

#include <string>

namespace vkvx::platform {

// Loads the library at path (a bare name goes through the normal search) with
// its symbols bound now and kept local.  Returns the module, or null with
// *error (when given) set to the loader's reason.
void* loadLibrary(const std::string& path, std::string* error = nullptr);

// The address of name in module, or null when the module does not define it.
void* librarySymbol(void* module, const char* name);

// Typed form of librarySymbol for function pointers.
template <class Fn>
Fn libraryFunction(void* module, const char* name)
{
    return reinterpret_cast<Fn>(librarySymbol(module, name));
}

// Unloads a module that loadLibrary returned; null is ignored.
void unloadLibrary(void* module);

}  // namespace vkvx::platform
