// Control of the scripted test library (FakeApi.cpp): the tests reach these
// functions with dlsym on the library the viewer loads.
#pragma once

#include <cstdint>

enum FakeScenario : int32_t {
    kFakeNoDevices = 0,
    kFakeDeadBesideGood = 1,   // revision 255 beside a good LVDS device
    kFakeVx1Chain = 2,         // V-by-One device with two slaves and three modes
    kFakeUsb3 = 3,             // a USB 3 device beside an LVDS device
    kFakeSingleMode = 4,       // an MLC device with one operation mode
    kFakeEnumFails = 5,        // VKVX_EnumDevices answers -18
    kFakeOpenFails = 6,        // an LVDS device with two modes; open answers -34
    kFakeUnsupportedMode = 7,  // a device whose modes have ids 3 and 4 (types 5 and 3)
    kFakeEmulatedModes = 8,    // an emulated device with modes 0 (video) and 1 (audio)
    kFakeModeEnumFails = 9,    // an LVDS device whose mode enumeration answers -6
};

extern "C" {
typedef void (*FakeApi_Reset_fn)(int32_t scenario);
typedef int32_t (*FakeApi_Count_fn)(const char* entry);
typedef int32_t (*FakeApi_LastOpenMode_fn)(void);
typedef int32_t (*FakeApi_Options_fn)(int32_t* pairs, int32_t capacity);
typedef void (*FakeApi_SetResult_fn)(const char* entry, int32_t result);
typedef void (*FakeApi_SetFrame_fn)(uint32_t width, uint32_t height, int32_t format, uint32_t flags);
typedef void (*FakeApi_ScriptGetFrame_fn)(const int32_t* results, int32_t n);
typedef int32_t (*FakeApi_ScriptLeft_fn)(void);
typedef int32_t (*FakeApi_LiveBuffers_fn)(void);
typedef int32_t (*FakeApi_SavedFile_fn)(int32_t index, char* name, int32_t size);
// VKVX_GetFrame waits while frames are held: 1 always, 2 once the scripted
// results are used up; 0 releases it.
typedef void (*FakeApi_HoldFrames_fn)(int32_t hold);
// Calls of VKVX_GetFrame waiting while frames are held (1).
typedef int32_t (*FakeApi_HeldFetches_fn)(void);
// Timing data (VKVX_GetVideoTimingData): every lane delivers `parameters`
// records (58 after a reset), record i with Id i and the value 1000 + i unless
// scripted; setting up clears the scripted values and failures.
typedef void (*FakeApi_TimingSetup_fn)(int32_t parameters);
// The value of record id on one lane (selector), or on every lane (-1).
typedef void (*FakeApi_TimingValue_fn)(int32_t channel, int32_t id, uint32_t value);
// Reading lane `channel` answers `result` from now on (-1: no lane fails).
typedef void (*FakeApi_TimingFail_fn)(int32_t channel, int32_t result);
// Calls of VKVX_GetVideoTimingData with a record array for one lane.
typedef int32_t (*FakeApi_TimingReads_fn)(int32_t channel);
}
