// libVKVXSAL.so.1 loaded with dlopen by its bare name, as another program
// loads it, and its functions looked up with dlsym.
#pragma once

#include <dlfcn.h>

#include "vkvx/vkvxsal.h"

// Every SAL_ entry point the tests call, as an X-macro list: the same list declares the pointer
// fields and drives their dlsym lookups, so a name added here is both declared and looked up.
#define SAL_TEST_FUNCTIONS(X) \
    X(SAL_GetBindStatus)      \
    X(SAL_GetDeviceCount)     \
    X(SAL_GetDeviceInfo)      \
    X(SAL_OpenDevice)         \
    X(SAL_CloseDevice)        \
    X(SAL_CleanUp)            \
    X(SAL_GetDeviceCaps)      \
    X(SAL_DeviceInfo)         \
    X(SAL_AllocateFrameBuffers) \
    X(SAL_AllocateAudioBuffers) \
    X(SAL_FreeFrameBuffers)   \
    X(SAL_SetOption)          \
    X(SAL_StartCapture)       \
    X(SAL_StopCapture)        \
    X(SAL_GetFrame)           \
    X(SAL_GetFrameInfo)       \
    X(SAL_GetAudioInfo)       \
    X(SAL_GetVideoTimingData) \
    X(SAL_CreateDataMapping)  \
    X(SAL_DeleteDataMapping)  \
    X(SAL_Remap)              \
    X(SAL_EnumOperationModes)

// The pointers are typed with decltype of the declarations in vkvx/vkvxsal.h, so calls through
// them are checked against those signatures at compile time.
struct SalLibrary {
    void* handle = nullptr;
    const int32_t* version = nullptr;
    const char* productDisplayName = nullptr;
    const char* deviceSupportText = nullptr;
#define SAL_TEST_POINTER(name) decltype(&::name) name = nullptr;
    SAL_TEST_FUNCTIONS(SAL_TEST_POINTER)
#undef SAL_TEST_POINTER

    // Loads the wrapper; false (and nothing usable) when dlopen or a lookup fails.
    bool load()
    {
        // RTLD_LOCAL keeps the wrapper's symbols out of the global lookup scope, and the bare name
        // lets the search path (LD_LIBRARY_PATH in the probe) pick the file.
        handle = dlopen("libVKVXSAL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return false;
        }
        // A failed lookup clears all but does not stop the rest, so every pointer that resolves is
        // still set.
        bool all = true;
#define SAL_TEST_LOOKUP(name)                                               \
    name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    all = all && name != nullptr;
        SAL_TEST_FUNCTIONS(SAL_TEST_LOOKUP)
#undef SAL_TEST_LOOKUP
        version = static_cast<const int32_t*>(dlsym(handle, "_SAL_Version"));
        productDisplayName = static_cast<const char*>(dlsym(handle, "_SAL_ProductDisplayName"));
        deviceSupportText = static_cast<const char*>(dlsym(handle, "_SAL_DeviceSupportText"));
        // On failure the handle stays open and whatever resolved stays set.
        return all && version && productDisplayName && deviceSupportText;
    }
};
