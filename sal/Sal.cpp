// libVKVXSAL.so: binds libVKVX.so.1 when it is loaded, initialises it,
// forwards each SAL_ call to the matching VKVX_ export and translates a fixed
// set of statuses into its own range -10000 to -10007.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Binding.h"
#include "Entries.h"
#include "VersionNote.h"
#include "vkvx/vkvxsal.h"

extern "C" {
const int32_t _SAL_Version = 1;
const char _SAL_ProductDisplayName[] = "KVX Devices";
const char _SAL_DeviceSupportText[] = "KVX-E, KVX-F, KVX-Pxx";
}

namespace {

constexpr const char* kApiLibraryName = "libVKVX.so.1";
constexpr const char* kApiFallbackFolder = "/opt/vantrel/shared/";

enum EntryIndex : int {
#define SAL_INDEX(name, optional) k_##name,
    SAL_API_ENTRIES(SAL_INDEX)
#undef SAL_INDEX
        kEntryCount
};

struct EntryName {
    const char* name;
    bool optional;
};

constexpr EntryName kEntries[kEntryCount] = {
#define SAL_NAME(name, optional) {#name, optional != 0},
    SAL_API_ENTRIES(SAL_NAME)
#undef SAL_NAME
};

// Binding state: one for the process, set at load and cleared at unload.
struct BindingState {
    void* handle = nullptr;
    void* entries[kEntryCount] = {};
    int initialised = 0;
    vkvx::VersionNumbers version;
    char lastMissing[64] = {};
    int missingCount = 0;
    int32_t result = VKVX_ERROR_NOT_INITIALIZED;  // before the bind has run
};
BindingState g_bind;

// The bound entry `name`, typed as the export of <vkvx/vkvx.h> it stands for.
#define SAL_ENTRY(name) reinterpret_cast<decltype(&::name)>(g_bind.entries[k_##name])

// The status of the bound entry called with args, or -5 when nothing is bound.
#define SAL_FORWARD(name, ...) (g_bind.initialised == 1 ? SAL_ENTRY(name)(__VA_ARGS__) : VKVX_ERROR_NOT_INITIALIZED)

int32_t translate(int32_t status)
{
    switch (status) {
    case VKVX_ERROR_ENUMERATION_ERROR:
        return SAL_ERROR_ENUMERATION_ERROR;
    case VKVX_ERROR_CREATE_FILE:
        return SAL_ERROR_CREATE_FILE;
    case VKVX_ERROR_USB_IO:
        return SAL_ERROR_USB_IO;
    case VKVX_ERROR_DRIVER_ENTRY_POINT:
    case VKVX_ERROR_NOT_SUPPORTED:
        return SAL_ERROR_NOT_SUPPORTED;
    case VKVX_ERROR_OPEN_FAILED:
        return SAL_ERROR_OPEN_FAILED;
    case VKVX_ERROR_DEVICE_NOT_RECOGNIZED:
        return SAL_ERROR_DEVICE_NOT_RECOGNIZED;
    case VKVX_ERROR_CONFIGURATION:
        return SAL_ERROR_CONFIGURATION;
    case VKVX_ERROR_INVALID_PARAMETER:
        return SAL_ERROR_INVALID_PARAMETER;
    default:
        return status;
    }
}

void unbind()
{
    sal::unloadLibrary(g_bind.handle);
    g_bind.handle = nullptr;
    g_bind.initialised = 0;
    for (void*& entry : g_bind.entries) {
        entry = nullptr;
    }
}

void noteMissing(const char* name)
{
    ++g_bind.missingCount;
    std::memset(g_bind.lastMissing, 0, sizeof g_bind.lastMissing);
    std::strncpy(g_bind.lastMissing, name, sizeof g_bind.lastMissing - 1);
}

// Loads, version-checks and binds the API library, then initialises it; the
// bind result (major * 65536 + minor, or a negative status).
int32_t bind()
{
    g_bind.handle = sal::loadLibrary(kApiLibraryName);
    if (!g_bind.handle) {
        const std::string fallback = std::string(kApiFallbackFolder) + kApiLibraryName;
        g_bind.handle = sal::loadLibrary(fallback.c_str());
    }
    if (!g_bind.handle) {
        return VKVX_ERROR_LOAD_LIBRARY;
    }

    // The version from the note in the file the loader mapped.
    const std::string file = sal::loadedPath(g_bind.handle);
    if (file.empty() || !vkvx::readVersionNote(file.c_str(), g_bind.version)) {
        unbind();
        return VKVX_ERROR_VERSION;
    }
    if (g_bind.version.major != 1 || g_bind.version.minor == 0) {
        unbind();
        return VKVX_ERROR_VERSION;
    }

    for (int i = 0; i < kEntryCount; ++i) {
        g_bind.entries[i] = sal::lookup(g_bind.handle, kEntries[i].name);
        if (!g_bind.entries[i] && !kEntries[i].optional) {
            noteMissing(kEntries[i].name);
        }
    }
    if (g_bind.missingCount != 0) {
        unbind();
        return VKVX_ERROR_FUNCTION_NOT_FOUND;
    }

    g_bind.initialised = 1;
    const int32_t status = SAL_ENTRY(VKVX_Initialize)();
    if (status < 0) {
        // Nothing was initialised: nothing to clean up at unload.
        unbind();
        return status;
    }
    return static_cast<int32_t>(g_bind.version.major) * 65536 + g_bind.version.minor;
}

// Cleans the API library up and unloads it: at unload of the wrapper, before
// anything of the API library is torn down.
void salUnload()
{
    if (g_bind.initialised == 1) {
        if (SAL_ENTRY(VKVX_CleanUp)() < 0) {
            // The API library refused its clean-up: it stays loaded.
            g_bind.initialised = 0;
            return;
        }
    }
    unbind();
}

bool g_unloadRegistered = false;

__attribute__((constructor)) void salLoad()
{
    g_bind.result = bind();
    // Registered after the API library has initialised (and registered its
    // own exit handlers), so that it runs first at process exit, before the
    // API library's static objects are destroyed; dlclose of the wrapper runs
    // it too, as it runs every exit handler registered by the wrapper.
    g_unloadRegistered = std::atexit(salUnload) == 0;
}

__attribute__((destructor)) void salDestroy()
{
    if (!g_unloadRegistered) {
        salUnload();
    }
}

// The device records of an enumeration of n devices, or an empty list when
// they cannot be held.
std::vector<VKVX_DEVICE_INFO> deviceRecords(int32_t n)
{
    try {
        return std::vector<VKVX_DEVICE_INFO>(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

extern "C" {

int32_t SAL_GetBindStatus(char* missing, int32_t length)
{
    if (missing && length > 0) {
        const size_t n = std::min(std::strlen(g_bind.lastMissing), static_cast<size_t>(length) - 1);
        std::memcpy(missing, g_bind.lastMissing, n);
        missing[n] = 0;
    }
    return g_bind.result;
}

int32_t SAL_GetDeviceCount(void)
{
    return SAL_FORWARD(VKVX_EnumDevices, nullptr, 0);
}

int32_t SAL_GetDeviceInfo(int32_t index, char* text, int32_t length)
{
    const int32_t n = SAL_GetDeviceCount();
    if (n < 0) {
        return n;
    }
    if (index < 0 || index >= n) {
        return VKVX_ERROR_ENUMERATION_ERROR;
    }
    if (!text || length < 1) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    std::vector<VKVX_DEVICE_INFO> records = deviceRecords(n);
    if (records.empty()) {
        return VKVX_ERROR_OUT_OF_MEMORY;
    }
    const int32_t status = SAL_FORWARD(VKVX_EnumDevices, records.data(), n);
    if (status < 0) {
        return status;
    }
    if (index >= status) {
        // The device went away between the count and the enumeration.
        return VKVX_ERROR_ENUMERATION_ERROR;
    }
    const VKVX_DEVICE_INFO& r = records[static_cast<size_t>(index)];
    const int descriptionLength = static_cast<int>(strnlen(r.Description, sizeof r.Description));
    const int serialLength = static_cast<int>(strnlen(r.SerialNumber, sizeof r.SerialNumber));
    char formatted[sizeof r.Description + sizeof r.SerialNumber + 4];
    const int written = std::snprintf(formatted, sizeof formatted, "%.*s [%.*s]", descriptionLength, r.Description,
                                      serialLength, r.SerialNumber);
    if (written >= 0 && static_cast<int64_t>(written) < static_cast<int64_t>(length) - 1) {
        std::memcpy(text, formatted, static_cast<size_t>(written) + 1);
    } else {
        text[0] = 0;
    }
    return status;
}

VKVX_HANDLE SAL_OpenDevice(int32_t index)
{
    const int32_t n = SAL_GetDeviceCount();
    if (index < 0 || index >= n) {
        return nullptr;
    }
    std::vector<VKVX_DEVICE_INFO> records = deviceRecords(n);
    if (records.empty()) {
        return nullptr;
    }
    const int32_t status = SAL_FORWARD(VKVX_EnumDevices, records.data(), n);
    if (status <= 0 || index >= status) {
        return nullptr;
    }
    int32_t openStatus = 0;
    return SAL_ENTRY(VKVX_OpenDevice)(&records[static_cast<size_t>(index)], 0, &openStatus);
}

int32_t SAL_CloseDevice(VKVX_HANDLE device)
{
    return SAL_FORWARD(VKVX_CloseDevice, device);
}

int32_t SAL_CleanUp(void)
{
    return SAL_FORWARD(VKVX_CleanUp);
}

int32_t SAL_GetDeviceCaps(VKVX_HANDLE device, uint32_t* caps, int32_t capacity)
{
    return translate(SAL_FORWARD(VKVX_GetDeviceCaps, device, caps, capacity));
}

int32_t SAL_DeviceInfo(VKVX_HANDLE device, VKVX_DEVICE_INFO* info)
{
    return translate(SAL_FORWARD(VKVX_DeviceInfo, device, info));
}

int32_t SAL_AllocateFrameBuffers(VKVX_HANDLE device, VKVX_FRAME* frames, int32_t count)
{
    return translate(SAL_FORWARD(VKVX_AllocateFrameBuffers, device, frames, count));
}

int32_t SAL_AllocateAudioBuffers(VKVX_HANDLE device, VKVX_FRAME* frames, int32_t count)
{
    return translate(SAL_FORWARD(VKVX_AllocateAudioBuffers, device, frames, count));
}

int32_t SAL_FreeFrameBuffers(VKVX_HANDLE device, VKVX_FRAME* frames, int32_t count)
{
    return translate(SAL_FORWARD(VKVX_FreeFrameBuffers, device, frames, count));
}

int32_t SAL_SetOption(VKVX_HANDLE device, int32_t id, int32_t value)
{
    return translate(SAL_FORWARD(VKVX_SetOption, device, id, value));
}

int32_t SAL_StartCapture(VKVX_HANDLE device)
{
    return translate(SAL_FORWARD(VKVX_StartCapture, device));
}

int32_t SAL_StopCapture(VKVX_HANDLE device)
{
    return translate(SAL_FORWARD(VKVX_StopCapture, device));
}

int32_t SAL_GetFrame(VKVX_HANDLE device, VKVX_FRAME* frame)
{
    return translate(SAL_FORWARD(VKVX_GetFrame, device, frame));
}

int32_t SAL_GetFrameInfo(VKVX_HANDLE device, VKVX_FRAME_INFO* info)
{
    return translate(SAL_FORWARD(VKVX_GetFrameInfo, device, info));
}

int32_t SAL_GetAudioInfo(VKVX_HANDLE device, VKVX_AUDIO_INFO* info)
{
    return translate(SAL_FORWARD(VKVX_GetAudioInfo, device, info));
}

int32_t SAL_GetVideoTimingData(VKVX_HANDLE device, int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity)
{
    return translate(SAL_FORWARD(VKVX_GetVideoTimingData, device, selector, data, capacity));
}

int32_t SAL_CreateDataMapping(const int32_t* layout, VKVX_DATA_MAPPING* mapping)
{
    return translate(SAL_FORWARD(VKVX_CreateDataMapping, layout, mapping));
}

int32_t SAL_DeleteDataMapping(VKVX_DATA_MAPPING* mapping)
{
    return translate(SAL_FORWARD(VKVX_DeleteDataMapping, mapping));
}

int32_t SAL_Remap(const VKVX_FRAME* source, VKVX_FRAME* destination, const VKVX_DATA_MAPPING* mapping)
{
    return translate(SAL_FORWARD(VKVX_Remap, source, destination, mapping));
}

int32_t SAL_EnumOperationModes(const VKVX_DEVICE_INFO* info, VKVX_OPERATION_MODE* modes, int32_t capacity)
{
    return translate(SAL_FORWARD(VKVX_EnumOperationModes, info, modes, capacity));
}

}  // extern "C"
