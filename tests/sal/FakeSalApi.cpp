// A scripted stand-in for libVKVX.so.1 under the SAL wrapper: two devices,
// handles that are open or not, and the results of the forwarded entries;
// every call is counted and its arguments kept.  VKVX_Initialize answers the
// status in FAKE_VKVX_INIT_STATUS when it is set, else 1.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeSal.h"
#include "vkvx/vkvx.h"

// C linkage with default visibility exports each function under its plain name, so dlsym finds the
// control functions and the wrapper binds the VKVX_ entries here.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the three maps and the shrink and last-open state; g_open is read and written outside
// this lock.
std::mutex g_mutex;
// Per entry name: the call count, the scripted result, and the arguments of the latest call only.
std::map<std::string, int32_t> g_counts;
std::map<std::string, int32_t> g_results;
std::map<std::string, std::vector<uintptr_t>> g_args;
// -1 means no shrink is pending; any value ≥ 0 replaces the count of the next enumeration that has
// a buffer, and is used only once.
int32_t g_shrink = -1;
std::string g_lastSerial;
int32_t g_lastMode = -1;
// Handles are the addresses of these two chars and their contents are never read; index i pairs
// with kSerials[i], and FakeSal_Reset leaves g_open as it is.
char g_handles[2];
bool g_open[2] = {false, false};

const char* const kDescriptions[2] = {"Fake Capture A", "Fake Capture B"};
const char* const kSerials[2] = {"FA001", "FB002"};

uintptr_t asInt(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Going through uint32_t keeps negatives 32-bit, so -1 is stored as 0xFFFFFFFF rather than
// sign-extended to 64 bits.
uintptr_t asInt(int32_t v) { return static_cast<uintptr_t>(static_cast<uint32_t>(v)); }

// Counts the call, keeps its arguments; the scripted result or fallback.
int32_t called(const char* entry, std::initializer_list<uintptr_t> args, int32_t fallback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The call is counted and its arguments kept even when a scripted result replaces the
    // behaviour, and each call's arguments overwrite the previous ones.
    ++g_counts[entry];
    g_args[entry] = std::vector<uintptr_t>(args);
    auto it = g_results.find(entry);
    return it == g_results.end() ? fallback : it->second;
}

int openIndex(VKVX_HANDLE h)
{
    for (int i = 0; i < 2; ++i) {
        // Null, foreign pointers and closed handles all give -1.
        if (h == &g_handles[i] && g_open[i]) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// ---- control ----------------------------------------------------------

FAKE_EXPORT void FakeSal_Reset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts.clear();
    g_results.clear();
    g_args.clear();
    g_shrink = -1;
    g_lastSerial.clear();
    g_lastMode = -1;
}

FAKE_EXPORT void FakeSal_SetResult(const char* entry, int32_t result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results[entry] = result;
}

FAKE_EXPORT int32_t FakeSal_Count(const char* entry)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_counts.find(entry);
    return it == g_counts.end() ? 0 : it->second;
}

FAKE_EXPORT int32_t FakeSal_LastArgs(const char* entry, uintptr_t* args, int32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // operator[] inserts an empty vector for an entry never called, so that case returns 0; the
    // full count is returned even when capacity is smaller, letting the caller detect that args
    // were cut short.
    const std::vector<uintptr_t>& a = g_args[entry];
    for (size_t i = 0; i < a.size() && i < static_cast<size_t>(capacity); ++i) {
        args[i] = a[i];
    }
    return static_cast<int32_t>(a.size());
}

FAKE_EXPORT void FakeSal_ShrinkNextEnumeration(int32_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_shrink = n;
}

FAKE_EXPORT int32_t FakeSal_LastOpen(char* serial, int32_t length)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (serial && length > 0) {
        // Copies at most length-1 characters and always ends with a NUL, so a long serial is cut
        // short.
        std::strncpy(serial, g_lastSerial.c_str(), static_cast<size_t>(length) - 1);
        serial[length - 1] = 0;
    }
    return g_lastMode;
}

// ---- entries ----------------------------------------------------------

FAKE_EXPORT int32_t VKVX_Initialize(void)
{
    const char* status = std::getenv("FAKE_VKVX_INIT_STATUS");
    // A non-numeric environment value makes atoi return 0, and a result scripted with
    // FakeSal_SetResult overrides both the environment and the default.
    return called("VKVX_Initialize", {}, status ? std::atoi(status) : 1);
}

FAKE_EXPORT int32_t VKVX_CleanUp(void) { return called("VKVX_CleanUp", {}, 0); }

FAKE_EXPORT int32_t VKVX_EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    // The fallback 2 is the device count; a negative result, or a null buffer, is returned without
    // filling anything, so a null buffer yields only the count.
    int32_t r = called("VKVX_EnumDevices", {asInt(devices), asInt(capacity)}, 2);
    if (r < 0 || !devices) {
        return r;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The shrink is used only on a call with a buffer and a result ≥ 0, then cleared.
    if (g_shrink >= 0) {
        r = g_shrink;
        g_shrink = -1;
    }
    // Fills at most the smallest of r, capacity and 2 entries but returns r: a scripted 5 with
    // capacity 3 fills 2 and returns 5.
    for (int32_t i = 0; i < r && i < capacity && i < 2; ++i) {
        VKVX_DEVICE_INFO d{};
        d.DeviceType = VKVX_DEVICE_TYPE(VKVX_PRODUCT_DUMMY);
        std::strncpy(d.Description, kDescriptions[i], sizeof d.Description - 1);
        std::strncpy(d.SerialNumber, kSerials[i], sizeof d.SerialNumber - 1);
        devices[i] = d;
    }
    return r;
}

FAKE_EXPORT VKVX_HANDLE VKVX_OpenDevice(const VKVX_DEVICE_INFO* info, int32_t mode, int32_t* status)
{
    const int32_t r = called("VKVX_OpenDevice", {asInt(info), asInt(mode), asInt(status)}, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    // strnlen stops at the field's size, because the serial field is not required to end with a
    // NUL.
    g_lastSerial = info ? std::string(info->SerialNumber, strnlen(info->SerialNumber, sizeof info->SerialNumber)) : "";
    g_lastMode = mode;
    // The loop runs only when r is 0, so a nonzero scripted result fails at once with that status;
    // an unknown serial reports invalid parameter.
    for (int i = 0; i < 2 && r == 0; ++i) {
        if (g_lastSerial == kSerials[i]) {
            g_open[i] = true;
            *status = 0;
            return &g_handles[i];
        }
    }
    *status = r != 0 ? r : VKVX_ERROR_INVALID_PARAMETER;
    return nullptr;
}

FAKE_EXPORT int32_t VKVX_CloseDevice(VKVX_HANDLE device)
{
    const int i = openIndex(device);
    // An unknown or closed handle falls back to invalid handle; a nonzero scripted result leaves
    // an open handle open.
    const int32_t r = called("VKVX_CloseDevice", {asInt(device)}, i < 0 ? VKVX_ERROR_INVALID_HANDLE : 0);
    if (i >= 0 && r == 0) {
        g_open[i] = false;
    }
    return r;
}

// An option for a handle that is not open: -12; colour mode (3) outside 0..4: -8.
FAKE_EXPORT int32_t VKVX_SetOption(VKVX_HANDLE device, int32_t id, int32_t value)
{
    int32_t fallback = 0;
    if (openIndex(device) < 0) {
        fallback = VKVX_ERROR_INVALID_HANDLE;
    } else if (id == VKVX_OPTION_COLOUR_MODE && (value < 0 || value > 4)) {
        fallback = VKVX_ERROR_INVALID_PARAMETER;
    }
    // A scripted result replaces the handle and range checks made above.
    return called("VKVX_SetOption", {asInt(device), asInt(id), asInt(value)}, fallback);
}

// Generates an exported entry that only counts the call, keeps its arguments and returns the
// scripted result or 0; it never writes through any of its pointers.
#define FAKE_ENTRY(name, params, ...) \
    FAKE_EXPORT int32_t name params { return called(#name, {__VA_ARGS__}, 0); }

FAKE_ENTRY(VKVX_GetDeviceCaps, (VKVX_HANDLE d, uint32_t* caps, int32_t capacity), asInt(d), asInt(caps),
           asInt(capacity))
FAKE_ENTRY(VKVX_DeviceInfo, (VKVX_HANDLE d, VKVX_DEVICE_INFO* info), asInt(d), asInt(info))
FAKE_ENTRY(VKVX_AllocateFrameBuffers, (VKVX_HANDLE d, VKVX_FRAME* f, int32_t n), asInt(d), asInt(f), asInt(n))
FAKE_ENTRY(VKVX_AllocateAudioBuffers, (VKVX_HANDLE d, VKVX_FRAME* f, int32_t n), asInt(d), asInt(f), asInt(n))
FAKE_ENTRY(VKVX_FreeFrameBuffers, (VKVX_HANDLE d, VKVX_FRAME* f, int32_t n), asInt(d), asInt(f), asInt(n))
FAKE_ENTRY(VKVX_StartCapture, (VKVX_HANDLE d), asInt(d))
FAKE_ENTRY(VKVX_StopCapture, (VKVX_HANDLE d), asInt(d))
FAKE_ENTRY(VKVX_GetFrame, (VKVX_HANDLE d, VKVX_FRAME* f), asInt(d), asInt(f))
FAKE_ENTRY(VKVX_GetFrameInfo, (VKVX_HANDLE d, VKVX_FRAME_INFO* i), asInt(d), asInt(i))
FAKE_ENTRY(VKVX_GetAudioInfo, (VKVX_HANDLE d, VKVX_AUDIO_INFO* i), asInt(d), asInt(i))
FAKE_ENTRY(VKVX_GetVideoTimingData, (VKVX_HANDLE d, int32_t s, VKVX_TIMING_DATA* t, int32_t n), asInt(d),
           asInt(s), asInt(t), asInt(n))
FAKE_ENTRY(VKVX_CreateDataMapping, (const int32_t* layout, VKVX_DATA_MAPPING* m), asInt(layout), asInt(m))
FAKE_ENTRY(VKVX_DeleteDataMapping, (VKVX_DATA_MAPPING * m), asInt(m))
FAKE_ENTRY(VKVX_Remap, (const VKVX_FRAME* s, VKVX_FRAME* d, const VKVX_DATA_MAPPING* m), asInt(s), asInt(d),
           asInt(m))
FAKE_ENTRY(VKVX_EnumOperationModes, (const VKVX_DEVICE_INFO* i, VKVX_OPERATION_MODE* m, int32_t n), asInt(i),
           asInt(m), asInt(n))
