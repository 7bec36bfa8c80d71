// Video capture through the public API over the libusb backend, against
// emulated device nodes whose requests the simulated instruments answer: the
// stream endpoint is read with several 64 KiB transfers queued at once (the
// handler counts the URBs outstanding), the pictures are those the source
// sent, and an instrument unplugged in the middle of a capture (its URBs
// failing with ENODEV) ends the frame read with "no signal", the next reads
// with a configuration error, and leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "SimUsb3.h"
#include "UsbHarness.h"
#include "transport/usb/UsbDriver.h"
#include "usb3/TestPattern.h"
#include "usb3/sim_log.h"
#include "vkvx/vkvx.h"

namespace pattern = vkvx::sim::pattern;
using vkvx::umock::UsbHarness;

namespace {

const char* const kStreaming = "UMCAPTURE0000001";
const char* const kUnplugged = "UMCAPTURE0000002";
constexpr int32_t kHdmiIn = 0;  // KVX-P13
constexpr int kStallAfter = 3;  // frames the second instrument sends

pattern::VideoFormat format()
{
    pattern::VideoFormat f;
    f.width = 640;
    f.height = 120;  // 300 KiB a frame: several transfers each
    return f;
}

std::string scenario()
{
    const pattern::VideoFormat f = format();
    const std::string video = R"({"hdmi_in":{"video":{"width":)" + std::to_string(f.width) +
                              R"(,"height":)" + std::to_string(f.height) + R"(,"fps":20}}})";
    return std::string(R"({"instruments":[{"model":"KVX-P13","serial":")") + kStreaming + R"(","inputs":)" + video +
           R"(},{"model":"KVX-P13","serial":")" + kUnplugged + R"(","inputs":)" + video +
           R"(,"faults":{"stream":{"video_stall_after":)" + std::to_string(kStallAfter) + "}}}]}";
}

UsbHarness& harness()
{
    static std::unique_ptr<UsbHarness> h = [] {
        std::string error;
        auto made = UsbHarness::create(scenario(), &error);
        if (!made) {
            std::fprintf(stderr, "umockdev harness: %s\n", error.c_str());
            std::abort();
        }
        return made;
    }();
    return *h;
}

// The frame number the picture's counter blocks carry.
int64_t counterOf(const VKVX_FRAME& f)
{
    const uint32_t block = pattern::counterBlock(f.Width);
    if (block * 32 > f.Width) return -1;
    const auto* s = static_cast<const uint16_t*>(f.Buffer);
    uint32_t n = 0;
    for (uint32_t k = 0; k < 32; ++k) n = n << 1 | (s[size_t(k * block + block / 2) * 4 + 1] > 0x8000 ? 1u : 0u);
    return n;
}

// Pixels of the frame that differ from frame n of the pattern.
size_t differences(const VKVX_FRAME& frame, uint32_t n)
{
    const pattern::VideoFormat f = format();
    size_t bad = 0;
    const auto* s = static_cast<const uint16_t*>(frame.Buffer);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            bad += std::memcmp(s + (size_t(y) * f.width + x) * 4, pattern::expectedPixel(f, x, y, n).data(), 8) != 0;
    return bad;
}

class UmockdevCapture : public ::testing::Test {
protected:
    usb3_test::LogTap log;  // before the library is initialised
    void SetUp() override
    {
        harness();  // the testbed exists before libusb starts
        const vkvx::usb::UsbDriverBackend* b = vkvx::usb::libusbBackend();
        ASSERT_NE(b, nullptr);
        vkvx::usb::installUsbBackend(b);
        ASSERT_EQ(VKVX_Initialize(), 1);
    }
    void TearDown() override
    {
        if (h) {
            VKVX_FreeFrameBuffers(h, &frame, 1);
            VKVX_CloseDevice(h);
        }
        VKVX_CleanUp();
        vkvx::usb::installUsbBackend(nullptr);
    }
    // Opens the instrument by serial (libusb lists in an order of its own)
    // and starts a capture of its HDMI input.
    void start(const char* serial)
    {
        VKVX_DEVICE_INFO list[8] = {};
        const int n = VKVX_EnumDevices(list, 8);
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (std::strcmp(list[i].SerialNumber, serial) == 0) found = i;
        ASSERT_GE(found, 0) << serial << " is not listed over libusb";
        int32_t status = 0;
        h = VKVX_OpenDevice(&list[found], 0, &status);
        ASSERT_NE(h, nullptr) << status;
        ASSERT_EQ(VKVX_SelectConnector(h, kHdmiIn), 0);
        ASSERT_EQ(VKVX_StartCapture(h), 0);
        ASSERT_EQ(VKVX_AllocateFrameBuffers(h, &frame, 1), 0);
        ASSERT_EQ(frame.Width, format().width);
    }
    // Reads count frames, each the pattern's picture of its number.
    void expectFrames(int count)
    {
        int64_t last = -1;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(VKVX_GetFrame(h, &frame), 0) << "frame " << i;
            const int64_t n = counterOf(frame);
            EXPECT_GT(n, last);
            EXPECT_EQ(differences(frame, uint32_t(n)), 0u) << "frame " << n;
            last = n;
        }
    }
    VKVX_HANDLE h = nullptr;
    VKVX_FRAME frame{};
};

}  // namespace

// While frames are read, the video endpoint has at least four 64 KiB reads
// outstanding at once, so that a real instrument always finds a transfer to
// fill; stopping the capture cancels and collects them all.
TEST_F(UmockdevCapture, StreamEndpointKeepsSeveralReadsQueued)
{
    harness().resetCounts();
    start(kStreaming);
    expectFrames(6);
    EXPECT_GE(harness().mostQueued(0x84), 4);
    EXPECT_EQ(VKVX_StopCapture(h), 0);
    EXPECT_EQ(harness().queued(0x84), 0) << "reads left queued after the stop";
    // A new capture queues again and delivers whole frames.
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    expectFrames(2);
    EXPECT_GT(harness().queued(0x84), 0);
    // The close cancels what the capture left queued.
    VKVX_FreeFrameBuffers(h, &frame, 1);
    VKVX_CloseDevice(h);
    h = nullptr;
    EXPECT_EQ(harness().queued(0x84), 0) << "reads left queued after the close";
}

// After a read that timed out on the stopped stream, the instrument goes
// away while the next frame read waits for the stream: the
// queued reads fail with ENODEV and the read ends at once with
// VKVX_ERROR_NO_SIGNAL (a failed stream read while searching the header),
// telling the device did not respond; later reads fail on the status
// register (VKVX_ERROR_CONFIGURATION); stop and close work, and no URB is
// left behind.
TEST_F(UmockdevCapture, UnplugDuringAFrameReadEndsTheCapture)
{
    log.records();  // what the open said
    start(kUnplugged);
    expectFrames(kStallAfter);
    // The stream has stopped: a read times out, and its queued reads are
    // cancelled and collected.
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_NO_SIGNAL);
    EXPECT_EQ(harness().queued(0x84), 0) << "reads left queued after a time-out";
    auto read = std::async(std::launch::async, [&] { return VKVX_GetFrame(h, &frame); });
    // The stream has stopped: the read waits with its reads queued.
    ASSERT_EQ(read.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_GE(harness().queued(0x84), 4);
    harness().unplug(kUnplugged);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the frame read hangs";
    EXPECT_EQ(read.get(), VKVX_ERROR_NO_SIGNAL);
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_CONFIGURATION);
    EXPECT_EQ(VKVX_StopCapture(h), 0);
    VKVX_FreeFrameBuffers(h, &frame, 1);
    VKVX_CloseDevice(h);
    h = nullptr;
    const auto records = log.records();
    EXPECT_EQ(usb3_test::LogTap::count(records,
                                       "USB3_MM::frameSyncScan No frame header received 0  [state=STALLED "
                                       "status=USBD_STATUS_DEV_NOT_RESPONDING]"),
              1u);
    EXPECT_EQ(harness().queued(0x84), 0);
    EXPECT_EQ(harness().outstanding(), 0) << "URBs never reaped";
}
