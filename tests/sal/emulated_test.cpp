// The SAL wrapper bound to the real libVKVX.so.1 of the build tree: the
// emulated instrument's text, options and a capture through SAL_ functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SalLibrary.h"

namespace {

SalLibrary& sal()
{
    static SalLibrary library;
    static const bool loaded = library.load();
    EXPECT_TRUE(loaded) << dlerror();
    return library;
}

// The index of the emulated instrument in the device list, or -1.
int32_t emulatedIndex()
{
    const int32_t n = sal().SAL_GetDeviceCount();
    for (int32_t i = 0; i < n; ++i) {
        char text[128];
        if (sal().SAL_GetDeviceInfo(i, text, sizeof text) >= 0 && std::strstr(text, "[EMU001]")) {
            return i;
        }
    }
    return -1;
}

}  // namespace

TEST(SalEmulated, BoundToTheBuildTreeLibrary)
{
    char missing[64];
    EXPECT_EQ(sal().SAL_GetBindStatus(missing, sizeof missing), SAL_TEST_API_MAJOR * 65536 + SAL_TEST_API_MINOR);
    EXPECT_STREQ(missing, "");
    const int32_t index = emulatedIndex();
    ASSERT_GE(index, 0);
    char text[64];
    EXPECT_GE(sal().SAL_GetDeviceInfo(index, text, sizeof text), 1);
    EXPECT_STREQ(text, "SW Emulated device [EMU001]");
}

TEST(SalEmulated, CaptureDeliversTheEmulatedFrames)
{
    const int32_t index = emulatedIndex();
    ASSERT_GE(index, 0);
    VKVX_HANDLE h = sal().SAL_OpenDevice(index);
    ASSERT_NE(h, nullptr);
    VKVX_DEVICE_INFO info{};
    EXPECT_EQ(sal().SAL_DeviceInfo(h, &info), 0);
    EXPECT_STREQ(info.SerialNumber, "EMU001");

    // Options: an invalid colour mode is translated (-8 -> -10007).
    EXPECT_EQ(sal().SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 99), SAL_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(sal().SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), 0);
    ASSERT_EQ(sal().SAL_SetOption(h, VKVX_OPTION_FRAME_SIZE, (64 << 16) | 48), 0);
    VKVX_FRAME_INFO geometry{};
    ASSERT_EQ(sal().SAL_GetFrameInfo(h, &geometry), 0);
    EXPECT_EQ(geometry.Width, 64u);
    EXPECT_EQ(geometry.Height, 48u);

    VKVX_FRAME frame{};
    ASSERT_EQ(sal().SAL_AllocateFrameBuffers(h, &frame, 1), 0);
    ASSERT_TRUE(frame.Buffer != nullptr);
    ASSERT_EQ(sal().SAL_StartCapture(h), 0);
    // Twelve frames: the gradient moves between colour positions, so the
    // pictures differ, and none is black.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(sal().SAL_GetFrame(h, &frame), 0) << i;
        const uint8_t* p = static_cast<const uint8_t*>(frame.Buffer);
        std::vector<uint8_t> picture(p, p + 64 * 48 * 4);
        size_t lit = 0;
        for (uint8_t b : picture) {
            lit += b != 0;
        }
        EXPECT_GT(lit, 0u) << "frame " << i << " is black";
        pictures.push_back(std::move(picture));
    }
    int changes = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
        changes += pictures[i] != pictures[i - 1];
    }
    EXPECT_GE(changes, 2);
    EXPECT_EQ(sal().SAL_StopCapture(h), 0);
    EXPECT_EQ(sal().SAL_FreeFrameBuffers(h, &frame, 1), 0);
    EXPECT_EQ(sal().SAL_CloseDevice(h), 0);

    // Closed: the handle is no longer open (-12, not translated).
    EXPECT_EQ(sal().SAL_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sal().SAL_CloseDevice(h), VKVX_ERROR_INVALID_HANDLE);
}
