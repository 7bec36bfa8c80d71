// The mini-LVDS instrument (USB_MLC) through the public interface against
// the simulated boards: its options and register fields, the geometry from
// bytes per line and lines per frame, captures with one, two and four
// channels that must reproduce the boards' byte streams, short reads, and a
// frame record too small for the output.
#include <cstring>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "ftdi/USB_MLC.h"

namespace {

using capture_test::pattern::streamByte;

// A mini-LVDS instrument opened in mode 1 ("MB01" already loaded).
std::string instrument(const char* serial, int fpgas, const char* faults = "{}")
{
    return std::string(R"({"model": "KVX-E MLC", "firmware": "MB01", "tag": 5, "serial": ")") + serial +
           R"(", "fpgas": )" + std::to_string(fpgas) + R"(, "faults": )" + faults + "}";
}

class Mlc : public capture_test::Capture {
protected:
    VKVX_HANDLE openMlc(const std::string& scenario, const char* serial)
    {
        bench({scenario.c_str()});
        VKVX_HANDLE h = open(serial, 1);
        EXPECT_TRUE(h && dynamic_cast<USB_MLC*>(static_cast<VKVX_Device*>(h))) << "a mini-LVDS object";
        return h;
    }
    void geometry(VKVX_HANDLE h, int channels, int bytesPerLine, int lines)
    {
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, channels), 0);
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_MLC_BYTES_PER_LINE, bytesPerLine), 0);
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_MLC_LINES_PER_FRAME, lines), 0);
    }
};

struct OptionCase {
    int32_t id, value, status;
    uint16_t reg;
    uint32_t mask, bits;  // the field after the option (mask 0: none)
};

TEST_F(Mlc, OptionsSetTheirFieldsAndRefuseOutOfRange)
{
    VKVX_HANDLE h = openMlc(instrument("ML0001A", 2), "ML0001A");
    ASSERT_TRUE(h);
    const int32_t bad = VKVX_ERROR_INVALID_PARAMETER;
    const OptionCase cases[] = {
        {VKVX_OPTION_LINKS, 4, 0, 0x60, 0x100, 0x100},
        {VKVX_OPTION_LINKS, 5, bad, 0x60, 0x100, 0x100},
        {VKVX_OPTION_LINKS, 1, 0, 0x60, 0x100, 0},
        {VKVX_OPTION_COLOUR_MODE, 1, 0, 0x60, 0x1, 0x1},
        {VKVX_OPTION_COLOUR_MODE, 2, bad, 0x60, 0x3, 0x1},
        {4, 6, 0, 0, 0, 0},
        {VKVX_OPTION_TIMEOUT, -5, bad, 0, 0, 0},
        {VKVX_OPTION_MLC_CAPTURE_MODE, 1, 0, 0x60, 0x200, 0x200},
        {VKVX_OPTION_MLC_CAPTURE_MODE, 2, bad, 0x60, 0x200, 0x200},
        {VKVX_OPTION_MLC_INVERSION, 127, 0, 0x60, 0xFE, 0xFE},
        {VKVX_OPTION_MLC_INVERSION, 128, bad, 0x60, 0xFE, 0xFE},
        {VKVX_OPTION_MLC_INVERSION, 0x41, 0, 0x60, 0xFE, 0x82},
        {VKVX_OPTION_MLC_PAIRS, 6, 0, 0x60, 0x7000, 0x6000},
        {VKVX_OPTION_MLC_PAIRS, 0, bad, 0x60, 0x7000, 0x6000},
        {VKVX_OPTION_MLC_BYTES_PER_LINE, 4095, 0, 0x60, 0xFFFF0000, 4095u << 16},
        {VKVX_OPTION_MLC_BYTES_PER_LINE, 65536, bad, 0x60, 0xFFFF0000, 4095u << 16},
        {VKVX_OPTION_MLC_LINES_PER_FRAME, 100, 0, 0x64, 0xFFFF, 100},
        {VKVX_OPTION_MLC_LINE_OFFSET, -1, 0, 0x64, 0xFFFFFFFF, 0xFFFF0064},
        {VKVX_OPTION_MLC_LINE_OFFSET, 65536, bad, 0x64, 0xFFFFFFFF, 0xFFFF0064},
        {VKVX_OPTION_MLC_LINE_OFFSET, -65536, 0, 0x64, 0xFFFFFFFF, 0x64},
        {VKVX_OPTION_MLC_LINE_OFFSET, 3, 0, 0x64, 0xFFFFFFFF, 0x30064},
        {VKVX_OPTION_MLC_NO_FRAME_SYNC, 1, 0, 0x68, 0x3FF, 0x200},
        {VKVX_OPTION_MLC_SYNC_DELAY, 1, 0, 0x68, 0x3FF, 0x300},
        {VKVX_OPTION_MLC_FRAME_EDGE, 1, 0, 0x68, 0x3FF, 0x380},
        {VKVX_OPTION_MLC_NO_FORCE_LINE_END, 1, 0, 0x68, 0x3FF, 0x3C0},
        {VKVX_OPTION_MLC_B_USES_A_SYNC, 1, 0, 0x68, 0x3FF, 0x3E0},
        {VKVX_OPTION_MLC_NO_LINE_SYNC, 1, 0, 0x68, 0x3FF, 0x3F0},
        {VKVX_OPTION_MLC_LINE_EDGE, 1, 0, 0x68, 0x3FF, 0x3F8},
        {VKVX_OPTION_MLC_NO_FRAME_SYNC, 2, bad, 0x68, 0x3FF, 0x3F8},
        {VKVX_OPTION_MLC_RESET_PAIR, 6, 0, 0x68, 0x3FF, 0x3FD},
        {VKVX_OPTION_MLC_RESET_PAIR, 1, 0, 0x68, 0x3FF, 0x3F8},
        {VKVX_OPTION_MLC_RESET_PAIR, 7, bad, 0x68, 0x3FF, 0x3F8},
        {VKVX_OPTION_FRAME_SIZE, 1, VKVX_ERROR_NOT_SUPPORTED, 0, 0, 0},
        {VKVX_OPTION_FIRMWARE_LOADED, 0, 0, 0, 0, 0},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.id) + " = " + std::to_string(c.value));
        EXPECT_EQ(VKVX_SetOption(h, c.id, c.value), c.status);
        if (c.mask) {
            EXPECT_EQ(boardReg("ML0001A", 0, c.reg) & c.mask, c.bits);
            EXPECT_EQ(boardReg("ML0001A", 1, c.reg) & c.mask, c.bits);
        }
    }
    // Restart: a front-end reset and an arm of all FPGAs.
    const size_t resets = packets("ML0001A", 0x45).size(), arms = packets("ML0001A", 0x41).size();
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_MLC_RESTART, 12345), 0);
    ASSERT_EQ(packets("ML0001A", 0x45).size(), resets + 1);
    EXPECT_EQ(packets("ML0001A", 0x45).back().select, 15);
    ASSERT_EQ(packets("ML0001A", 0x41).size(), arms + 1);
    EXPECT_EQ(packets("ML0001A", 0x41).back().select, 15);

    auto all = records();
    EXPECT_EQ(count(all, "MLC Option ignored: 8", 2), 1u);
    EXPECT_EQ(count(all, "ML0001A SetOption 20 0xffffffff", 1), 1u);
    EXPECT_TRUE(refused("ML0001A").empty());

    uint32_t c[2] = {};
    EXPECT_EQ(VKVX_EnumConnectors(h, c, 2), 1);
    EXPECT_EQ(c[0], 0x08u);
    EXPECT_EQ(c[1], 0x400u);
    VKVX_TIMING_DATA t{};
    EXPECT_EQ(VKVX_GetVideoTimingData(h, 0, &t, 1), VKVX_ERROR_DRIVER_ENTRY_POINT);
}

// Stream byte offset (per FPGA) and FPGA of output stream byte v, by channel
// count, for count bytes per FPGA; false where nothing is placed.
bool streamSource(int channels, uint32_t bytesPerLine, size_t count, size_t v, int* fpga, size_t* at)
{
    *fpga = 0;
    switch (channels) {
    case 1:
        *at = v;
        return v < count;
    case 2: {
        const size_t line = v / (2 * bytesPerLine), x = v % (2 * bytesPerLine);
        *at = x < bytesPerLine ? line * bytesPerLine + x : count / 2 + line * bytesPerLine + (x - bytesPerLine);
        return *at < count;
    }
    default: {  // 4: pairs of pixels alternate between the FPGAs
        const size_t unit = v / 6;
        *fpga = int(unit % 2);
        *at = (unit / 2) * 6 + v % 6;
        return *at < count;
    }
    }
}

// Output pixels that differ from the stream of frame n (pixels whose source
// lies at or after readLimit of FPGA 0 must be 0).
size_t wrongMlcPixels(const VKVX_FRAME& f, int channels, uint32_t bytesPerLine, size_t count, uint32_t n,
                      size_t readLimit = SIZE_MAX)
{
    const uint8_t* b = static_cast<const uint8_t*>(f.Buffer);
    const size_t pixels = size_t(f.Width) * f.Height;
    size_t wrong = 0;
    for (size_t q = 0; q < pixels; ++q) {
        uint8_t want[4] = {0, 0, 0, 0};
        bool present = true;
        // The pair the pixel belongs to is converted only when all its bytes
        // were read.
        for (size_t v = (q / 2) * 6; v < (q / 2) * 6 + 6; ++v) {
            int fp = 0;
            size_t at = 0;
            if (!streamSource(channels, bytesPerLine, count, v, &fp, &at) || (fp == 0 && at >= readLimit)) present = false;
        }
        for (int e = 0; e < 3 && present; ++e) {
            int fp = 0;
            size_t at = 0;
            streamSource(channels, bytesPerLine, count, q * 3 + size_t(2 - e), &fp, &at);
            want[e] = streamByte(5, uint32_t(fp), at, n);
        }
        if (std::memcmp(b + q * 4, want, 4) != 0 && ++wrong <= 5) {
            ADD_FAILURE() << "pixel " << q << ": " << int(b[q * 4]) << " " << int(b[q * 4 + 1]) << " "
                          << int(b[q * 4 + 2]) << " " << int(b[q * 4 + 3]) << " != " << int(want[0]) << " "
                          << int(want[1]) << " " << int(want[2]) << " 0";
        }
    }
    return wrong;
}

struct ChannelCase {
    int channels, fpgas;
};

class MlcChannels : public Mlc, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(MlcChannels, CaptureLaysTheStreamsOutByChannelCount)
{
    const ChannelCase c = GetParam();
    VKVX_HANDLE h = openMlc(instrument("ML0002A", c.fpgas), "ML0002A");
    ASSERT_TRUE(h);
    const uint32_t bytesPerLine = 48, lines = 10;
    geometry(h, c.channels, int(bytesPerLine), int(lines));
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME_INFO info{};
    ASSERT_EQ(VKVX_GetFrameInfo(h, &info), 0);
    EXPECT_EQ(info.Width, bytesPerLine / 3 * uint32_t(c.channels));
    EXPECT_EQ(info.Height, lines);
    VKVX_FRAME* f = allocate(h);
    const size_t count = size_t(lines) * bytesPerLine * (c.channels > 1 ? 2 : 1);
    for (uint32_t n = 0; n < 2; ++n) {
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongMlcPixels(*f, c.channels, bytesPerLine, count, n), 0u) << "frame " << n;
    }
    // Four channels read both FPGAs, fewer only FPGA 0.
    bool fpga1 = false;
    for (const auto& p : packets("ML0002A", 0x42)) fpga1 = fpga1 || p.select == 2;
    EXPECT_EQ(fpga1, c.channels == 4);
    EXPECT_TRUE(refused("ML0002A").empty());
}

INSTANTIATE_TEST_SUITE_P(Channels, MlcChannels,
                         ::testing::Values(ChannelCase{1, 1}, ChannelCase{2, 1}, ChannelCase{4, 2}),
                         [](const ::testing::TestParamInfo<ChannelCase>& i) {
                             return std::to_string(i.param.channels) + "_channels";
                         });

TEST_F(Mlc, ShortReadConvertsOnlyWhatArrived)
{
    VKVX_HANDLE h = openMlc(instrument("ML0003A", 1, R"({"short_read": true})"), "ML0003A");
    ASSERT_TRUE(h);
    geometry(h, 1, 48, 10);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME* f = allocate(h);
    records();
    ASSERT_EQ(VKVX_GetFrame(h, f), 0);
    EXPECT_EQ(wrongMlcPixels(*f, 1, 48, 480, 0, 240), 0u);
    auto all = records();
    EXPECT_EQ(count(all, "FPGA1: Requested: 480 Read: 240\n", 2), 1u);
    // The next frame arrives whole.
    ASSERT_EQ(VKVX_GetFrame(h, f), 0);
    EXPECT_EQ(wrongMlcPixels(*f, 1, 48, 480, 1), 0u);
}

// The geometry follows the options; a record allocated for a smaller one
// cannot hold the next frame and is refused before anything is read.
TEST_F(Mlc, RecordTooSmallForTheOutputIsRefused)
{
    VKVX_HANDLE h = openMlc(instrument("ML0004A", 1), "ML0004A");
    ASSERT_TRUE(h);
    geometry(h, 1, 48, 10);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME* f = allocate(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_MLC_LINES_PER_FRAME, 11), 0);
    EXPECT_EQ(VKVX_GetFrame(h, f), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    EXPECT_TRUE(packets("ML0004A", 0x42).empty());
}

}  // namespace
