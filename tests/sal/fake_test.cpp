// The SAL wrapper over test libraries that stand in for libVKVX.so.1: the
// bind at load (versions, entry points, VKVX_Initialize) in child processes,
// and, in this process bound to a library of version 1.6 with two devices,
// device texts, open by index, forwarding and status translation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeSal.h"
#include "SalLibrary.h"

namespace {

// Runs the probe with the wrapper's folder after libraryFolder in the search
// path (and extra variables before it); its output.
std::string runProbe(const std::string& libraryFolder, const std::string& extra = "")
{
    std::string path = libraryFolder.empty() ? SAL_DIR : libraryFolder + ":" + SAL_DIR;
    std::string command = "env LD_LIBRARY_PATH=" + path + " " + extra + " " + SAL_PROBE + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return "popen failed";
    }
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) {
        out += buffer;
    }
    pclose(p);
    return out;
}

const std::string kUnboundCalls = "calls -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 -5 open 0\n";

}  // namespace

// A library that cannot be bound leaves the wrapper loaded but unbound: every
// function answers -5 (open: null), text is not written, and the reason is
// reported; the library is not left initialised.
TEST(SalBind, RefusedLibrariesLeaveEveryFunctionAnsweringNotInitialised)
{
    struct Case {
        const char* what;
        std::string folder;
        std::string extra;
        int32_t bind;
        const char* missing;
        // The calls the library saw, printed only when it is still mapped
        // after the wrapper let it go: the loader may keep a library loaded
        // after dlclose (it does under the sanitizers).
        const char* counts;
    };
    const std::vector<Case> cases = {
        {"version 1.0", FAKE_V10_DIR, "", -3, "", "init 0 cleanup 0\n"},
        {"version 2.1", FAKE_V21_DIR, "", -3, "", "init 0 cleanup 0\n"},
        {"no version note", FAKE_NO_NOTE_DIR, "", -3, "", "init 0 cleanup 0\n"},
        {"required entries missing", FAKE_NO_ENTRIES_DIR, "", -2, "VKVX_DP_WriteEDIDex", "init 0 cleanup 0\n"},
        {"initialisation fails", FAKE_V16_DIR, "FAKE_VKVX_INIT_STATUS=-4", -4, "", "init 1 cleanup 0\n"},
    };
    for (const Case& c : cases) {
        const std::string expected = "bind " + std::to_string(c.bind) + "\nmissing " + c.missing + "\n" + kUnboundCalls +
                                     "info -5 untouched\n";
        const std::string out = runProbe(c.folder, c.extra);
        EXPECT_TRUE(out == expected || out == expected + c.counts) << c.what << ":\n" << out;
    }
    if (access("/opt/vantrel/shared/libVKVX.so.1", F_OK) == 0) {
        GTEST_SKIP() << "an API library is installed in the fallback folder";
    }
    EXPECT_EQ(runProbe(""), "bind -1\nmissing \n" + kUnboundCalls + "info -5 untouched\n") << "no library";
}

TEST(SalBind, VersionOneSixIsBoundInitialisedAndCleanedUpAtUnload)
{
    // 1.6 = 65536 + 6; missing optional entries do not matter.  The calls with
    // a null handle reach the library (-12 for close and option); the probe's
    // own SAL_CleanUp is the first of the two clean-ups.
    const std::string bound = "bind 65542\nmissing \ncalls 2 -12 0 0 0 0 0 0 -12 0 0 0 0 0 0 0 0 0 0 open 1\n"
                              "info 2 Fake Capture A [FA001]\ninit 1 cleanup 2\n";
    EXPECT_EQ(runProbe(FAKE_V16_DIR), bound);
    EXPECT_EQ(runProbe(FAKE_NO_OPTIONAL_DIR), bound);
}

// ---- bound in this process to the test library of version 1.6 ----------

class Sal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(sal.load()) << dlerror();
        api = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(api, nullptr);
        reset = reinterpret_cast<FakeSal_Reset_fn>(dlsym(api, "FakeSal_Reset"));
        setResult = reinterpret_cast<FakeSal_SetResult_fn>(dlsym(api, "FakeSal_SetResult"));
        count = reinterpret_cast<FakeSal_Count_fn>(dlsym(api, "FakeSal_Count"));
        lastArgs = reinterpret_cast<FakeSal_LastArgs_fn>(dlsym(api, "FakeSal_LastArgs"));
        shrink = reinterpret_cast<FakeSal_ShrinkNextEnumeration_fn>(dlsym(api, "FakeSal_ShrinkNextEnumeration"));
        lastOpen = reinterpret_cast<FakeSal_LastOpen_fn>(dlsym(api, "FakeSal_LastOpen"));
        ASSERT_TRUE(reset && setResult && count && lastArgs && shrink && lastOpen);
    }
    void SetUp() override
    {
        ASSERT_NE(api, nullptr);
        reset();
    }
    std::vector<uintptr_t> argsOf(const char* entry)
    {
        uintptr_t a[8] = {};
        const int32_t n = lastArgs(entry, a, 8);
        return std::vector<uintptr_t>(a, a + (n < 8 ? n : 8));
    }

    static SalLibrary sal;
    static void* api;
    static FakeSal_Reset_fn reset;
    static FakeSal_SetResult_fn setResult;
    static FakeSal_Count_fn count;
    static FakeSal_LastArgs_fn lastArgs;
    static FakeSal_ShrinkNextEnumeration_fn shrink;
    static FakeSal_LastOpen_fn lastOpen;
};
SalLibrary Sal::sal;
void* Sal::api = nullptr;
FakeSal_Reset_fn Sal::reset = nullptr;
FakeSal_SetResult_fn Sal::setResult = nullptr;
FakeSal_Count_fn Sal::count = nullptr;
FakeSal_LastArgs_fn Sal::lastArgs = nullptr;
FakeSal_ShrinkNextEnumeration_fn Sal::shrink = nullptr;
FakeSal_LastOpen_fn Sal::lastOpen = nullptr;

TEST_F(Sal, ProductDataAndBindStatus)
{
    EXPECT_EQ(*sal.version, 1);
    EXPECT_STREQ(sal.productDisplayName, "KVX Devices");
    EXPECT_STREQ(sal.deviceSupportText, "KVX-E, KVX-F, KVX-Pxx");
    char missing[4] = "xyz";
    EXPECT_EQ(sal.SAL_GetBindStatus(missing, sizeof missing), 65536 + 6);
    EXPECT_STREQ(missing, "");
    EXPECT_EQ(sal.SAL_GetBindStatus(nullptr, 0), 65536 + 6);
}

TEST_F(Sal, DeviceTextsByIndex)
{
    EXPECT_EQ(sal.SAL_GetDeviceCount(), 2);
    char text[64];
    ASSERT_EQ(sal.SAL_GetDeviceInfo(0, text, sizeof text), 2);
    EXPECT_STREQ(text, "Fake Capture A [FA001]");
    ASSERT_EQ(sal.SAL_GetDeviceInfo(1, text, sizeof text), 2);
    EXPECT_STREQ(text, "Fake Capture B [FB002]");

    // Out of range: -18, text untouched.
    for (int32_t index : {2, -1, 1000}) {
        std::strcpy(text, "untouched");
        EXPECT_EQ(sal.SAL_GetDeviceInfo(index, text, sizeof text), VKVX_ERROR_ENUMERATION_ERROR) << index;
        EXPECT_STREQ(text, "untouched") << index;
    }
    // No room at all: -8, nothing written.
    std::strcpy(text, "untouched");
    EXPECT_EQ(sal.SAL_GetDeviceInfo(0, text, 0), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sal.SAL_GetDeviceInfo(0, nullptr, 64), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(text, "untouched");
}

// "Fake Capture A [FA001]" has 22 characters: it is stored only when length
// exceeds 23; any shorter buffer gets an empty string and not a byte more.
TEST_F(Sal, ShortBuffersGetAnEmptyString)
{
    for (int32_t length : {1, 2, 22, 23, 24}) {
        std::vector<char> text(40, '#');
        EXPECT_EQ(sal.SAL_GetDeviceInfo(0, text.data(), length), 2) << length;
        if (length > 23) {
            EXPECT_STREQ(text.data(), "Fake Capture A [FA001]") << length;
        } else {
            EXPECT_EQ(text[0], 0) << length;
            EXPECT_EQ(text[1], '#') << length;
        }
        for (size_t i = static_cast<size_t>(length); i < text.size(); ++i) {
            ASSERT_EQ(text[i], '#') << "written past the buffer, length " << length;
        }
    }
}

TEST_F(Sal, FailedOrShrunkEnumerationLeavesTextUnwritten)
{
    char text[64] = "untouched";
    shrink(1);  // device 1 went away between the count and the enumeration
    EXPECT_EQ(sal.SAL_GetDeviceInfo(1, text, sizeof text), VKVX_ERROR_ENUMERATION_ERROR);
    EXPECT_STREQ(text, "untouched");
    shrink(1);
    EXPECT_EQ(sal.SAL_OpenDevice(1), nullptr);
    EXPECT_EQ(count("VKVX_OpenDevice"), 0);

    setResult("VKVX_EnumDevices", VKVX_ERROR_USB_IO);
    EXPECT_EQ(sal.SAL_GetDeviceCount(), VKVX_ERROR_USB_IO) << "not translated";
    EXPECT_EQ(sal.SAL_GetDeviceInfo(0, text, sizeof text), VKVX_ERROR_USB_IO);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(sal.SAL_OpenDevice(0), nullptr);
}

TEST_F(Sal, OpenByIndexInModeZero)
{
    EXPECT_EQ(sal.SAL_OpenDevice(2), nullptr);
    EXPECT_EQ(sal.SAL_OpenDevice(-1), nullptr);
    EXPECT_EQ(count("VKVX_OpenDevice"), 0);

    VKVX_HANDLE h = sal.SAL_OpenDevice(1);
    ASSERT_NE(h, nullptr);
    char serial[18];
    EXPECT_EQ(lastOpen(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "FB002");

    // The handle answers; an invalid parameter is translated, a handle that is
    // not open (-12) is not.
    EXPECT_EQ(sal.SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), 0);
    EXPECT_EQ(sal.SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 9), SAL_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sal.SAL_CloseDevice(h), 0);
    EXPECT_EQ(sal.SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sal.SAL_CloseDevice(h), VKVX_ERROR_INVALID_HANDLE);

    setResult("VKVX_OpenDevice", VKVX_ERROR_DEVICE_IN_USE);
    EXPECT_EQ(sal.SAL_OpenDevice(0), nullptr);
}

// Close, clean-up and the device count pass every status unchanged.
TEST_F(Sal, UntranslatedFunctions)
{
    for (int32_t status : {VKVX_ERROR_INVALID_PARAMETER, VKVX_ERROR_ENUMERATION_ERROR, VKVX_ERROR_NOT_SUPPORTED}) {
        setResult("VKVX_CloseDevice", status);
        setResult("VKVX_CleanUp", status);
        setResult("VKVX_EnumDevices", status);
        EXPECT_EQ(sal.SAL_CloseDevice(nullptr), status);
        EXPECT_EQ(sal.SAL_CleanUp(), status);
        EXPECT_EQ(sal.SAL_GetDeviceCount(), status);
    }
}

// Every translated function reaches its own entry with the same arguments
// and maps its status through the table.
TEST_F(Sal, ForwardedFunctionsTranslateTheirStatus)
{
    auto p = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
    VKVX_HANDLE h = p(0x1000);
    struct Case {
        const char* entry;
        std::function<int32_t()> call;
        std::vector<uintptr_t> args;
    };
    const std::vector<Case> cases = {
        {"VKVX_GetDeviceCaps", [&] { return sal.SAL_GetDeviceCaps(h, static_cast<uint32_t*>(p(0x20)), 7); }, {0x1000, 0x20, 7}},
        {"VKVX_DeviceInfo", [&] { return sal.SAL_DeviceInfo(h, static_cast<VKVX_DEVICE_INFO*>(p(0x30))); }, {0x1000, 0x30}},
        {"VKVX_AllocateFrameBuffers", [&] { return sal.SAL_AllocateFrameBuffers(h, static_cast<VKVX_FRAME*>(p(0x40)), 3); }, {0x1000, 0x40, 3}},
        {"VKVX_AllocateAudioBuffers", [&] { return sal.SAL_AllocateAudioBuffers(h, static_cast<VKVX_FRAME*>(p(0x50)), 4); }, {0x1000, 0x50, 4}},
        {"VKVX_FreeFrameBuffers", [&] { return sal.SAL_FreeFrameBuffers(h, static_cast<VKVX_FRAME*>(p(0x60)), 5); }, {0x1000, 0x60, 5}},
        {"VKVX_SetOption", [&] { return sal.SAL_SetOption(h, 8, 0x00400030); }, {0x1000, 8, 0x00400030}},
        {"VKVX_StartCapture", [&] { return sal.SAL_StartCapture(h); }, {0x1000}},
        {"VKVX_StopCapture", [&] { return sal.SAL_StopCapture(h); }, {0x1000}},
        {"VKVX_GetFrame", [&] { return sal.SAL_GetFrame(h, static_cast<VKVX_FRAME*>(p(0x70))); }, {0x1000, 0x70}},
        {"VKVX_GetFrameInfo", [&] { return sal.SAL_GetFrameInfo(h, static_cast<VKVX_FRAME_INFO*>(p(0x80))); }, {0x1000, 0x80}},
        {"VKVX_GetAudioInfo", [&] { return sal.SAL_GetAudioInfo(h, static_cast<VKVX_AUDIO_INFO*>(p(0x90))); }, {0x1000, 0x90}},
        {"VKVX_GetVideoTimingData", [&] { return sal.SAL_GetVideoTimingData(h, 2, static_cast<VKVX_TIMING_DATA*>(p(0xA0)), 9); }, {0x1000, 2, 0xA0, 9}},
        {"VKVX_CreateDataMapping", [&] { return sal.SAL_CreateDataMapping(static_cast<const int32_t*>(p(0xB0)), static_cast<VKVX_DATA_MAPPING*>(p(0xB8))); }, {0xB0, 0xB8}},
        {"VKVX_DeleteDataMapping", [&] { return sal.SAL_DeleteDataMapping(static_cast<VKVX_DATA_MAPPING*>(p(0xC0))); }, {0xC0}},
        {"VKVX_Remap", [&] { return sal.SAL_Remap(static_cast<const VKVX_FRAME*>(p(0xD0)), static_cast<VKVX_FRAME*>(p(0xD8)), static_cast<const VKVX_DATA_MAPPING*>(p(0xE0))); }, {0xD0, 0xD8, 0xE0}},
        {"VKVX_EnumOperationModes", [&] { return sal.SAL_EnumOperationModes(static_cast<const VKVX_DEVICE_INFO*>(p(0xF0)), static_cast<VKVX_OPERATION_MODE*>(p(0xF8)), 6); }, {0xF0, 0xF8, 6}},
    };
    const std::vector<std::pair<int32_t, int32_t>> table = {
        {0, 0},           {-18, -10000}, {-25, -10001}, {-23, -10002}, {-14, -10003}, {-6, -10003},
        {-16, -10004},    {-7, -10005},  {-17, -10006}, {-8, -10007},  {-12, -12},    {-5, -5},
        {-19, -19},       {-1, -1},      {7, 7},
    };
    for (const Case& c : cases) {
        for (const auto& [api, expected] : table) {
            setResult(c.entry, api);
            EXPECT_EQ(c.call(), expected) << c.entry << " " << api;
        }
        EXPECT_EQ(count(c.entry), static_cast<int32_t>(table.size())) << c.entry;
        EXPECT_EQ(argsOf(c.entry), c.args) << c.entry;
    }
}
