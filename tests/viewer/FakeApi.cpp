// A scripted stand-in for libVKVX.so.1: the device list, the operation modes
// and the results of the entries the viewer's workflow calls, chosen by a
// scenario; every call is counted.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "FakeApi.h"
#include "vkvx/vkvx.h"

// C linkage with default visibility exports each entry under its plain name, as the viewer looks
// them up, even when the build hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the state below. Helpers that lock it themselves (count, resultOf) are called before an
// entry takes the lock, because std::mutex is not recursive.
std::mutex g_mutex;
// Chooses the device list and the operation modes; only FakeApi_Reset changes it.
int32_t g_scenario = kFakeNoDevices;
// Calls per entry name, and scripted results per entry name; an entry missing from g_results uses
// the fallback given to resultOf.
std::map<std::string, int32_t> g_counts;
std::map<std::string, int32_t> g_results;
// VKVX_SetOption arguments as a flat list of id, value pairs in call order.
std::vector<int32_t> g_options;
int32_t g_lastOpenMode = -1;
// Its address is the handle returned by every successful open, so all open devices share one
// handle.
int g_handleTag = 0;
// Static storage, so the NextSlave pointers handed out by VKVX_EnumDevices stay valid after
// devices() returns.
VKVX_DEVICE_INFO g_slaves[2];
// Frames: geometry of the allocated buffers, and the scripted results of
// VKVX_GetFrame (taken one per call; 0 once the script is used up).
uint32_t g_frameWidth = 64;
uint32_t g_frameHeight = 48;
int32_t g_frameFormat = 1;
uint32_t g_frameFlags = 0;
std::deque<int32_t> g_getFrameScript;
std::vector<std::string> g_savedFiles;
// Buffers allocated minus buffers freed, for checking that allocations are released; FakeApi_Reset
// leaves it as it is.
int32_t g_liveBuffers = 0;
// Audio: samples per frame (option 32), a 1 kHz tone at 44100 Hz on both
// channels, and a gate that holds VKVX_GetFrame: 1 always, 2 once the
// scripted results are used up.
int32_t g_audioSamples = 1024;
// Sample index that runs on across frames, so the tone has no jump at frame boundaries.
uint64_t g_audioPosition = 0;
int32_t g_holdFrames = 0;
int32_t g_heldFetches = 0;  // calls inside the gate (waiting or about to pass)
// Notified whenever the hold or the script changes, so fetches waiting in VKVX_GetFrame check
// again.
std::condition_variable g_holdChanged;
// Timing data: records per lane, the values scripted for every lane and for
// single lanes, a failing lane and the reads of each lane.
int32_t g_timingParameters = 58;
std::map<int32_t, uint32_t> g_timingAll;
std::map<std::pair<int32_t, int32_t>, uint32_t> g_timingLane;
int32_t g_timingFailChannel = -1;
int32_t g_timingFailResult = 0;
// Successful data reads per lane; calls with null data or on the failing lane are not counted.
std::map<int32_t, int32_t> g_timingReads;

// Takes no lock itself; both callers already hold g_mutex.
void resetTiming(int32_t parameters)
{
    g_timingParameters = parameters;
    g_timingAll.clear();
    g_timingLane.clear();
    g_timingFailChannel = -1;
    g_timingFailResult = 0;
    g_timingReads.clear();
}

void count(const char* entry)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts[entry];
}

// Returns the scripted result, or the fallback, e.g. VKVX_ReadRegister gives 7 until a result is
// set.
int32_t resultOf(const char* entry, int32_t fallback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_results.find(entry);
    return it == g_results.end() ? fallback : it->second;
}

// strncpy copies at most size-1 bytes into a zero-initialised record, so the strings always end in
// a zero byte.
VKVX_DEVICE_INFO record(uint32_t product, const char* description, const char* serial, uint8_t revision,
                        int32_t slaves = 0, VKVX_DEVICE_INFO* next = nullptr)
{
    VKVX_DEVICE_INFO d{};
    d.DeviceType = VKVX_DEVICE_TYPE(product);
    std::strncpy(d.Description, description, sizeof d.Description - 1);
    std::strncpy(d.SerialNumber, serial, sizeof d.SerialNumber - 1);
    d.Revision = revision;
    d.SlaveCount = slaves;
    d.NextSlave = next;
    return d;
}

// Rebuilds the slave chain on each call. In the Vx1 chain, V001 lists 2 slaves starting at V002,
// which links on to V003. kFakeNoDevices and any unknown scenario give an empty list.
std::vector<VKVX_DEVICE_INFO> devices()
{
    g_slaves[0] = record(VKVX_PRODUCT_VX1, "KVX Vx1", "V002", 2, 0, &g_slaves[1]);
    g_slaves[1] = record(VKVX_PRODUCT_VX1, "KVX Vx1", "V003", 2);
    switch (g_scenario) {
    case kFakeDeadBesideGood:
        return {record(VKVX_PRODUCT_LVDS, "Dead LVDS", "D001", 255), record(VKVX_PRODUCT_LVDS, "KVX LVDS", "L001", 3)};
    case kFakeVx1Chain:
        return {record(VKVX_PRODUCT_VX1, "KVX Vx1", "V001", 2, 2, &g_slaves[0])};
    case kFakeUsb3:
        return {record(VKVX_PRODUCT_USB3_MM, "KVX-P42", "P001", 1), record(VKVX_PRODUCT_LVDS, "KVX LVDS", "L001", 3)};
    case kFakeSingleMode:
        return {record(VKVX_PRODUCT_MLC, "KVX MLC", "M001", 4)};
    case kFakeOpenFails:
    case kFakeModeEnumFails:
        return {record(VKVX_PRODUCT_LVDS, "KVX LVDS", "L001", 3)};
    case kFakeUnsupportedMode:
        return {record(VKVX_PRODUCT_LVDS, "KVX Plugin", "X001", 1)};
    case kFakeEmulatedModes:
        return {record(VKVX_PRODUCT_DUMMY, "Fake Emulated", "F001", 0)};
    default:
        return {};
    }
}

// Every mode reports firmware 2.1 and software 1.0; only id, name and type differ.
VKVX_OPERATION_MODE mode(uint32_t id, const char* name, uint16_t type)
{
    VKVX_OPERATION_MODE m{};
    m.ModeId = id;
    std::strncpy(m.Name, name, sizeof m.Name - 1);
    m.FirmwareMajor = 2;
    m.FirmwareMinor = 1;
    m.SoftwareMajor = 1;
    m.SoftwareMinor = 0;
    m.ModeType = type;
    return m;
}

std::vector<VKVX_OPERATION_MODE> modes()
{
    switch (g_scenario) {
    case kFakeVx1Chain:
        return {mode(0, "Vx1 Capture", 1), mode(1, "Vx1 Generic", 1), mode(2, "Timing", 2)};
    case kFakeSingleMode:
        return {mode(0, "MLC Capture", 1)};
    case kFakeUnsupportedMode: {
        VKVX_OPERATION_MODE plugin = mode(3, "Audio Plugin", 5);
        // The first mode of this scenario gets non-zero reserved bytes.
        plugin.Reserved[0] = 0xAB;
        plugin.Reserved[15] = 0x01;
        return {plugin, mode(4, "MLC Plugin", 3)};
    }
    case kFakeEmulatedModes:
        return {mode(0, "Video", 1), mode(1, "Audio", 5)};
    default:
        // Any scenario not listed above gets the two capture modes.
        return {mode(0, "LVDS Capture", 1), mode(1, "MLC Capture", 3)};
    }
}

}  // namespace

// ---- control ----------------------------------------------------------

FAKE_EXPORT void FakeApi_Reset(int32_t scenario)
{
    // Returns every scripted value to its default. Setting the hold to 0 and notifying releases
    // any fetch still waiting. g_liveBuffers and g_heldFetches are not reset.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scenario = scenario;
    g_counts.clear();
    g_results.clear();
    g_options.clear();
    g_lastOpenMode = -1;
    g_frameWidth = 64;
    g_frameHeight = 48;
    g_frameFormat = 1;
    g_frameFlags = 0;
    g_getFrameScript.clear();
    g_savedFiles.clear();
    g_audioSamples = 1024;
    g_audioPosition = 0;
    g_holdFrames = 0;
    g_holdChanged.notify_all();
    resetTiming(58);
}

// Names handed to VKVX_SaveFrameToFile, with the format id appended after '|'
// (also of the calls given a failing result, which write nothing).
FAKE_EXPORT int32_t FakeApi_SavedFile(int32_t index, char* name, int32_t size)
{
    // Gives -1 for an index out of range and otherwise the total number of names. At most size-1
    // characters are copied and then terminated, so size must be at least 1.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_savedFiles.size()) {
        return -1;
    }
    std::strncpy(name, g_savedFiles[static_cast<size_t>(index)].c_str(), static_cast<size_t>(size) - 1);
    name[size - 1] = 0;
    return static_cast<int32_t>(g_savedFiles.size());
}

FAKE_EXPORT int32_t VKVX_SaveFrameToFile(const char* fileName, const VKVX_FRAME*, int32_t format)
{
    count("VKVX_SaveFrameToFile");
    // resultOf locks on its own, so the mutex is taken only afterwards. The name is recorded even
    // when the scripted result is a failure.
    const int32_t r = resultOf("VKVX_SaveFrameToFile", 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_savedFiles.push_back(std::string(fileName) + "|" + std::to_string(format));
    return r;
}

// Affects only later buffer allocations; the flags are copied into every fetched frame.
FAKE_EXPORT void FakeApi_SetFrame(uint32_t width, uint32_t height, int32_t format, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frameWidth = width;
    g_frameHeight = height;
    g_frameFormat = format;
    g_frameFlags = flags;
}

// Appends to the script and wakes fetches held until a result is available.
FAKE_EXPORT void FakeApi_ScriptGetFrame(const int32_t* results, int32_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int32_t i = 0; i < n; ++i) {
        g_getFrameScript.push_back(results[i]);
    }
    g_holdChanged.notify_all();
}

FAKE_EXPORT int32_t FakeApi_ScriptLeft(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int32_t>(g_getFrameScript.size());
}

FAKE_EXPORT int32_t FakeApi_LiveBuffers(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_liveBuffers;
}

FAKE_EXPORT int32_t FakeApi_Count(const char* entry)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_counts.find(entry);
    return it == g_counts.end() ? 0 : it->second;
}

FAKE_EXPORT int32_t FakeApi_LastOpenMode(void) { return g_lastOpenMode; }

// Copies at most capacity values but returns the full count, so a caller can spot truncation, e.g.
// two SetOption calls give 4.
FAKE_EXPORT int32_t FakeApi_Options(int32_t* pairs, int32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int32_t n = static_cast<int32_t>(g_options.size());
    for (int32_t i = 0; i < n && i < capacity; ++i) {
        pairs[i] = g_options[static_cast<size_t>(i)];
    }
    return n;
}

FAKE_EXPORT void FakeApi_SetResult(const char* entry, int32_t result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results[entry] = result;
}

// ---- scripted entries --------------------------------------------------

FAKE_EXPORT int32_t VKVX_Initialize(void)
{
    // Succeeds with 1 unless another result is scripted.
    count("VKVX_Initialize");
    return resultOf("VKVX_Initialize", 1);
}

FAKE_EXPORT int32_t VKVX_CleanUp(void)
{
    count("VKVX_CleanUp");
    return resultOf("VKVX_CleanUp", 0);
}

// Copies the first min(capacity, size) records and returns the full count, so a null or short
// array still tells how many devices exist.
FAKE_EXPORT int32_t VKVX_EnumDevices(VKVX_DEVICE_INFO* out, int32_t capacity)
{
    count("VKVX_EnumDevices");
    if (g_scenario == kFakeEnumFails) {
        return VKVX_ERROR_ENUMERATION_ERROR;
    }
    const std::vector<VKVX_DEVICE_INFO> list = devices();
    for (int32_t i = 0; out && i < capacity && i < static_cast<int32_t>(list.size()); ++i) {
        out[i] = list[static_cast<size_t>(i)];
    }
    return static_cast<int32_t>(list.size());
}

FAKE_EXPORT int32_t VKVX_EnumOperationModes(const VKVX_DEVICE_INFO*, VKVX_OPERATION_MODE* out, int32_t capacity)
{
    count("VKVX_EnumOperationModes");
    if (g_scenario == kFakeModeEnumFails) {
        return VKVX_ERROR_NOT_SUPPORTED;
    }
    const std::vector<VKVX_OPERATION_MODE> list = modes();
    for (int32_t i = 0; out && i < capacity && i < static_cast<int32_t>(list.size()); ++i) {
        out[i] = list[static_cast<size_t>(i)];
    }
    return static_cast<int32_t>(list.size());
}

// Records the requested mode even when the open fails; status may be null.
FAKE_EXPORT VKVX_HANDLE VKVX_OpenDevice(const VKVX_DEVICE_INFO*, int32_t modeId, int32_t* status)
{
    count("VKVX_OpenDevice");
    g_lastOpenMode = modeId;
    if (g_scenario == kFakeOpenFails) {
        if (status) {
            *status = VKVX_ERROR_DEVICE_IN_USE;
        }
        return nullptr;
    }
    if (status) {
        *status = 0;
    }
    return &g_handleTag;
}

FAKE_EXPORT int32_t VKVX_CloseDevice(VKVX_HANDLE)
{
    count("VKVX_CloseDevice");
    return 0;
}

// The pair is recorded even when a failure is scripted. Option 32 changes the samples per frame
// only when the call succeeds.
FAKE_EXPORT int32_t VKVX_SetOption(VKVX_HANDLE, int32_t id, int32_t value)
{
    count("VKVX_SetOption");
    const int32_t r = resultOf("VKVX_SetOption", 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_options.push_back(id);
    g_options.push_back(value);
    if (id == 32 && r == 0) {
        g_audioSamples = value;
    }
    return r;
}

FAKE_EXPORT void FakeApi_HoldFrames(int32_t hold)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holdFrames = hold;
    g_holdChanged.notify_all();
}

FAKE_EXPORT int32_t FakeApi_HeldFetches(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reports the waiting fetches only while the hold is 1; at 0 or 2 it gives 0.
    return g_holdFrames == 1 ? g_heldFetches : 0;
}

// Fixed format: 44100 Hz, 2 channels, 16 bits, format 101; the samples per frame follow option 32.
FAKE_EXPORT int32_t VKVX_GetAudioInfo(VKVX_HANDLE, VKVX_AUDIO_INFO* info)
{
    count("VKVX_GetAudioInfo");
    std::lock_guard<std::mutex> lock(g_mutex);
    info->Format = 101;
    info->SampleRate = 44100;
    info->Channels = 2;
    info->SamplesPerFrame = static_cast<uint32_t>(g_audioSamples);
    info->BitsPerSample = 16;
    return 0;
}

// Width holds samples per channel and Height holds channels. Each buffer has room for Width*2
// interleaved 16-bit samples, e.g. 1024 samples give 4096 bytes.
FAKE_EXPORT int32_t VKVX_AllocateAudioBuffers(VKVX_HANDLE, VKVX_FRAME* frames, int32_t n)
{
    count("VKVX_AllocateAudioBuffers");
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int32_t i = 0; i < n; ++i) {
        frames[i].Width = static_cast<uint32_t>(g_audioSamples);
        frames[i].Height = 2;
        frames[i].Format = 101;
        frames[i].BytesPerElement = 2;
        frames[i].Buffer = std::calloc(static_cast<size_t>(g_audioSamples) * 2, sizeof(int16_t));
        ++g_liveBuffers;
    }
    return 0;
}

FAKE_EXPORT int32_t VKVX_StartCapture(VKVX_HANDLE)
{
    count("VKVX_StartCapture");
    return resultOf("VKVX_StartCapture", 0);
}

FAKE_EXPORT int32_t VKVX_StopCapture(VKVX_HANDLE)
{
    count("VKVX_StopCapture");
    return 0;
}

FAKE_EXPORT int32_t VKVX_AllocateFrameBuffers(VKVX_HANDLE, VKVX_FRAME* frames, int32_t n)
{
    count("VKVX_AllocateFrameBuffers");
    // A negative scripted result returns before anything is allocated, so no buffer count changes.
    const int32_t r = resultOf("VKVX_AllocateFrameBuffers", 0);
    if (r < 0) {
        return r;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Formats 0 and 1 use 4-byte elements and all others 8, e.g. 64x48 in format 2 allocates 24576
    // bytes.
    const uint8_t bpe = (g_frameFormat == 0 || g_frameFormat == 1) ? 4 : 8;
    for (int32_t i = 0; i < n; ++i) {
        frames[i].Width = g_frameWidth;
        frames[i].Height = g_frameHeight;
        frames[i].Format = g_frameFormat;
        frames[i].BytesPerElement = bpe;
        frames[i].Buffer = std::calloc(static_cast<size_t>(g_frameWidth) * g_frameHeight, bpe);
        ++g_liveBuffers;
    }
    return 0;
}

// Skips null buffers and clears the ones it frees, so freeing the same array twice does not count
// twice.
FAKE_EXPORT int32_t VKVX_FreeFrameBuffers(VKVX_HANDLE, VKVX_FRAME* frames, int32_t n)
{
    count("VKVX_FreeFrameBuffers");
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int32_t i = 0; i < n; ++i) {
        if (frames[i].Buffer) {
            std::free(frames[i].Buffer);
            frames[i].Buffer = nullptr;
            --g_liveBuffers;
        }
    }
    return 0;
}

// A frame: a vertical red gradient (16-bit components for 8-byte pixels).
FAKE_EXPORT int32_t VKVX_GetFrame(VKVX_HANDLE, VKVX_FRAME* frame)
{
    count("VKVX_GetFrame");
    // Each fetch takes at least a millisecond, which paces capture loops.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t r = 0;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ++g_heldFetches;
        // Passes at once when the hold is 0. Hold 2 waits until a scripted result exists, and hold
        // 1 waits until the hold changes.
        g_holdChanged.wait(lock, [] { return g_holdFrames == 0 || (g_holdFrames == 2 && !g_getFrameScript.empty()); });
        --g_heldFetches;
        // Takes the next scripted result; 0 once the script is used up.
        if (!g_getFrameScript.empty()) {
            r = g_getFrameScript.front();
            g_getFrameScript.pop_front();
        }
        // The flags are set even when the fetch fails.
        frame->Flags = g_frameFlags;
    }
    // A failing result or a frame without a buffer leaves the buffer untouched.
    if (r < 0 || !frame->Buffer) {
        return r;
    }
    if (frame->Format >= 100) {
        auto* samples = static_cast<int16_t*>(frame->Buffer);
        std::lock_guard<std::mutex> lock(g_mutex);
        for (uint32_t i = 0; i < frame->Width; ++i, ++g_audioPosition) {
            // 1 kHz at 44100 Hz with amplitude 20000, the same sample on every channel. E.g.
            // position 11 gives a phase of about 1.567 rad and a sample of 20000.
            const double phase = 2 * M_PI * 1000.0 * static_cast<double>(g_audioPosition) / 44100.0;
            const auto v = static_cast<int16_t>(std::lround(20000 * std::sin(phase)));
            for (uint32_t c = 0; c < frame->Height; ++c) {
                samples[static_cast<size_t>(i) * frame->Height + c] = v;
            }
        }
        return r;
    }
    auto* p = static_cast<uint8_t*>(frame->Buffer);
    const size_t bpe = frame->BytesPerElement;
    for (uint32_t y = 0; y < frame->Height; ++y) {
        for (uint32_t x = 0; x < frame->Width; ++x) {
            uint8_t* px = p + (static_cast<size_t>(y) * frame->Width + x) * bpe;
            std::memset(px, 0, bpe);
            // Red rises with y, e.g. Height 48 and y=24 give 127. In 4-byte pixels byte 2 is red;
            // the other bytes stay zero.
            const uint32_t g = 255 * y / frame->Height;
            if (bpe == 4) {
                px[2] = static_cast<uint8_t>(g);
            } else {
                px[5] = static_cast<uint8_t>(g);  // high byte of component 2
            }
        }
    }
    return 0;
}

FAKE_EXPORT int32_t VKVX_SelectConnector(VKVX_HANDLE, int32_t)
{
    // Fixed results that write nothing through the pointers they are given.
    count("VKVX_SelectConnector");
    return 0;
}

FAKE_EXPORT int32_t VKVX_EnumConnectors(VKVX_HANDLE, uint32_t*, int32_t)
{
    count("VKVX_EnumConnectors");
    return 1;
}

FAKE_EXPORT int32_t VKVX_ReInitDevice(VKVX_HANDLE, int32_t, int32_t)
{
    count("VKVX_ReInitDevice");
    return resultOf("VKVX_ReInitDevice", 0);
}

FAKE_EXPORT int32_t VKVX_ReadRegister(VKVX_HANDLE, int32_t, uint32_t*, int32_t)
{
    count("VKVX_ReadRegister");
    return resultOf("VKVX_ReadRegister", 7);
}

FAKE_EXPORT int32_t VKVX_GetConnectorState(VKVX_HANDLE, int32_t, VKVX_CONNECTOR_STATE*)
{
    count("VKVX_GetConnectorState");
    return 3;
}

FAKE_EXPORT int32_t VKVX_DP_GetHPDStatus(VKVX_HANDLE, int32_t)
{
    count("VKVX_DP_GetHPDStatus");
    return 11;
}

// ---- timing data ----------------------------------------------------------

FAKE_EXPORT void FakeApi_TimingSetup(int32_t parameters)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    resetTiming(parameters);
}

// A negative channel sets the value for every lane and drops earlier per-lane values for that id.
// E.g. lane (2,5)=9 and then (-1,5)=3 make lane 2 read 3.
FAKE_EXPORT void FakeApi_TimingValue(int32_t channel, int32_t id, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (channel < 0) {
        g_timingAll[id] = value;
        for (auto it = g_timingLane.begin(); it != g_timingLane.end();) {
            it = it->first.second == id ? g_timingLane.erase(it) : std::next(it);
        }
    } else {
        g_timingLane[{channel, id}] = value;
    }
}

FAKE_EXPORT void FakeApi_TimingFail(int32_t channel, int32_t result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the lane equal to channel fails with result; a negative channel fails none.
    g_timingFailChannel = channel;
    g_timingFailResult = result;
}

FAKE_EXPORT int32_t FakeApi_TimingReads(int32_t channel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_timingReads.find(channel);
    return it == g_timingReads.end() ? 0 : it->second;
}

FAKE_EXPORT int32_t VKVX_GetVideoTimingData(VKVX_HANDLE, int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity)
{
    count("VKVX_GetVideoTimingData");
    // A device takes a moment to answer.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> lock(g_mutex);
    // The failing lane fails even the count query made with null data.
    if (g_timingFailChannel >= 0 && selector == g_timingFailChannel) {
        return g_timingFailResult;
    }
    if (!data) {
        return g_timingParameters;
    }
    ++g_timingReads[selector];
    // Fills min(capacity, parameters) records. Each value is 1000+id, replaced by an all-lanes
    // value and then by a lane value. E.g. 58 parameters and capacity 10 fill ids 0 to 9 and still
    // return 58.
    for (int32_t i = 0; i < capacity && i < g_timingParameters; ++i) {
        uint32_t v = 1000u + static_cast<uint32_t>(i);
        if (auto all = g_timingAll.find(i); all != g_timingAll.end()) {
            v = all->second;
        }
        if (auto lane = g_timingLane.find({selector, i}); lane != g_timingLane.end()) {
            v = lane->second;
        }
        data[i].Id = static_cast<uint16_t>(i);
        data[i].Value = v;
    }
    return g_timingParameters;
}
