// The LVDS instrument (USB_LVDS) through the public interface against the
// simulated boards: options and their register fields, capture start, frame
// geometry, captures that must reproduce the boards' test pattern (one
// instrument, and a chain of two read in parallel), and the failures.
#include <cstring>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "ftdi/USB_LVDS.h"

namespace {

using capture_test::wrongPixels;

constexpr const char* kQuad = R"({"model": "KVX-E LV", "serial": "LV0001A", "fpgas": 2, "firmware": "LA01",
    "tag": 3, "video": {"width": 1920, "height": 1080}})";

class Lvds : public capture_test::Capture {
protected:
    USB_LVDS* object(VKVX_HANDLE h) { return dynamic_cast<USB_LVDS*>(static_cast<VKVX_Device*>(h)); }
};

struct OptionCase {
    int32_t id, value, status;
    uint16_t reg;
    uint32_t mask, bits;  // the field in reg after the option (mask 0: no register change)
};

TEST_F(Lvds, OptionsSetTheirFieldsOnEveryFpgaAndRefuseOutOfRange)
{
    bench({kQuad});
    VKVX_HANDLE h = open("LV0001A");
    ASSERT_TRUE(h);
    // Value then field: out-of-range values change nothing, so the field
    // keeps the last accepted value.
    const OptionCase cases[] = {
        {VKVX_OPTION_LINKS, 4, 0, 0x60, 0x100, 0x100},  {VKVX_OPTION_LINKS, 5, VKVX_ERROR_INVALID_PARAMETER, 0x60, 0x100, 0x100},
        {VKVX_OPTION_LINKS, 0, VKVX_ERROR_INVALID_PARAMETER, 0x60, 0x100, 0x100},
        {VKVX_OPTION_LINKS, 1, 0, 0x60, 0x100, 0},      {VKVX_OPTION_LINKS, 2, 0, 0x60, 0x100, 0x100},
        {VKVX_OPTION_COLOUR_MAPPING, 1, 0, 0x60, 0x10, 0x10},
        {VKVX_OPTION_COLOUR_MAPPING, 2, VKVX_ERROR_INVALID_PARAMETER, 0x60, 0x10, 0x10},
        {VKVX_OPTION_COLOUR_MODE, 3, 0, 0x60, 0x3, 0x3}, {VKVX_OPTION_COLOUR_MODE, 4, VKVX_ERROR_INVALID_PARAMETER, 0x60, 0x3, 0x3},
        {VKVX_OPTION_COLOUR_MODE, 1, 0, 0x60, 0x3, 0x1}, {4, 6, 0, 0, 0, 0},
        {4, 7, VKVX_ERROR_INVALID_PARAMETER, 0, 0, 0},   {VKVX_OPTION_TIMEOUT, -1, VKVX_ERROR_INVALID_PARAMETER, 0, 0, 0},
        {VKVX_OPTION_TIMEOUT, 200, 0, 0, 0, 0},         {VKVX_OPTION_FIRMWARE_LOADED, 0, 0, 0, 0, 0},
        {VKVX_OPTION_LANES, 2, VKVX_ERROR_NOT_SUPPORTED, 0, 0, 0},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.id) + " = " + std::to_string(c.value));
        EXPECT_EQ(VKVX_SetOption(h, c.id, c.value), c.status);
        if (c.mask) {
            EXPECT_EQ(boardReg("LV0001A", 0, c.reg) & c.mask, c.bits);
            EXPECT_EQ(boardReg("LV0001A", 1, c.reg) & c.mask, c.bits);
        }
    }
    // Quad link: two FPGAs; single and dual: one.
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 4), 0);
    EXPECT_EQ(object(h)->fpgaCount(), 2);
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 5), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(object(h)->fpgaCount(), 2);
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 2), 0);
    EXPECT_EQ(object(h)->fpgaCount(), 1);
    auto all = records();
    EXPECT_EQ(count(all, "LVDS Option ignored: 6", 2), 1u);
    EXPECT_TRUE(refused("LV0001A").empty());
}

TEST_F(Lvds, ConnectorsAndTimingData)
{
    bench({kQuad});
    VKVX_HANDLE h = open("LV0001A");
    ASSERT_TRUE(h);
    uint32_t c[3] = {7, 7, 7};
    EXPECT_EQ(VKVX_EnumConnectors(h, c, 1), 1);
    EXPECT_EQ(c[0], 0x04u);
    EXPECT_EQ(c[1], 7u);
    EXPECT_EQ(VKVX_EnumConnectors(h, c, 3), 1);
    EXPECT_EQ(c[1], 0x400u);
    EXPECT_EQ(c[2], 7u);
    EXPECT_EQ(VKVX_EnumConnectors(h, nullptr, 0), 1);
    VKVX_TIMING_DATA t[2] = {};
    EXPECT_EQ(VKVX_GetVideoTimingData(h, 0, t, 2), VKVX_ERROR_DRIVER_ENTRY_POINT);
}

// A 1920 x 1080 quad-link capture at 8 bits: even pixel pairs from FPGA 0,
// odd ones from FPGA 1, every pixel as the board sent it; the next frame
// carries the next frame number.  Then the same at 12 bits (16-bit elements).
TEST_F(Lvds, CapturesReproduceTheBoardPattern)
{
    bench({kQuad});
    VKVX_HANDLE h = open("LV0001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 4), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME_INFO info{};
    ASSERT_EQ(VKVX_GetFrameInfo(h, &info), 0);
    EXPECT_EQ(info.Width, 1920u);
    EXPECT_EQ(info.Height, 1080u);
    VKVX_FRAME* f = allocate(h);
    ASSERT_EQ(f->BytesPerElement, 4);
    for (uint32_t n = 0; n < 2; ++n) {
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongPixels(*f, true, {3}, 2, n), 0u) << "frame " << n;
    }
    // Bulk reads in pieces of at most 65280 bytes, one FPGA each.
    const auto reads = packets("LV0001A", 0x42);
    ASSERT_FALSE(reads.empty());
    for (const auto& p : reads) {
        EXPECT_LE(p.value, 65280u);
        EXPECT_TRUE(p.select == 1 || p.select == 2);
    }
    EXPECT_TRUE(refused("LV0001A").empty());

    ASSERT_EQ(VKVX_FreeFrameBuffers(h, f, 1), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 3), 0);
    ASSERT_EQ(VKVX_AllocateFrameBuffers(h, f, 1), 0);
    ASSERT_EQ(f->BytesPerElement, 8);
    ASSERT_EQ(VKVX_GetFrame(h, f), 0);
    EXPECT_EQ(wrongPixels(*f, true, {3}, 2, 2), 0u);
}

// A dual-link panel on a two-FPGA board reaches FPGA 0 alone: set to two
// links, the instrument reads the whole picture from it.
TEST_F(Lvds, DualLinkReadsTheWholePictureFromOneFpga)
{
    bench({R"({"model": "KVX-E LV", "serial": "DL0001A", "fpgas": 2, "firmware": "LA01",
               "video": {"width": 64, "height": 6, "links": 2}})"});
    VKVX_HANDLE h = open("DL0001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 2), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME* f = allocate(h);
    ASSERT_EQ(f->Width, 64u);
    ASSERT_EQ(VKVX_GetFrame(h, f), 0);
    EXPECT_EQ(wrongPixels(*f, true, {1}, 1, 0), 0u);
    for (const auto& p : packets("DL0001A", 0x42)) EXPECT_EQ(p.select, 1) << "a read of FPGA select " << int(p.select);
}

// Two instruments on a sync cable: the master's worker and the slave's read
// at the same time; the frame holds the slave's pixels first, then the
// master's, two FPGAs each.
TEST_F(Lvds, ChainOfTwoCapturesTheSlaveFirst)
{
    bench({R"({"model": "KVX-E LV", "serial": "LVM001A", "fpgas": 2, "firmware": "LA01", "tag": 1,
               "chain_head": true, "sync_from": "LVS001A", "video": {"width": 640, "height": 48}})",
           R"({"model": "KVX-E LV", "serial": "LVS001A", "fpgas": 2, "firmware": "LA01", "tag": 2,
               "video": {"width": 640, "height": 48}})"});
    VKVX_HANDLE h = open("LVM001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(object(h)->slaves().size(), 1u);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 4), 0);  // passed on to the slave
    EXPECT_EQ(boardReg("LVS001A", 0, 0x60) & 0x100, 0x100u);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME_INFO info{};
    ASSERT_EQ(VKVX_GetFrameInfo(h, &info), 0);
    EXPECT_EQ(info.Width, 1280u);
    EXPECT_EQ(info.Height, 48u);
    VKVX_FRAME* f = allocate(h);
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongPixels(*f, true, {1, 2}, 2, n), 0u) << "frame " << n;
    }
    // Frame done reached both boards after each frame.
    EXPECT_EQ(packets("LVM001A", 0x44).size(), 3u);
    EXPECT_EQ(packets("LVS001A", 0x44).size(), 3u);
}

TEST_F(Lvds, StartAndGeometryFailures)
{
    bench({R"({"model": "KVX-E LV", "serial": "LV0001A", "fpgas": 2, "firmware": "LA01",
               "faults": {"never_valid": true}})"});
    VKVX_HANDLE h = open("LV0001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 4), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_TIMEOUT, 50), 0);
    records();
    // No FPGA reports a valid input: logged, not an error.
    EXPECT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME_INFO info{};
    EXPECT_EQ(VKVX_GetFrameInfo(h, &info), VKVX_ERROR_TIMEOUT);
    auto all = records();
    EXPECT_EQ(count(all, "Expected FPGA 2 found 0", 2), 1u);
    EXPECT_EQ(count(all, "LVDS GetFrameInfo: no validity", 2), 1u);
}

// A format word that changes between GetFrameInfo and the worker's read, a
// first bulk read that delivers half, a frame record that does not match.
TEST_F(Lvds, FrameFailures)
{
    bench({R"({"model": "KVX-E LV", "serial": "FC0001A", "fpgas": 2, "firmware": "LA01", "chain_head": true,
               "video": {"width": 64, "height": 8}, "faults": {"format_change": true}})",
           R"({"model": "KVX-E LV", "serial": "SR0001A", "fpgas": 2, "firmware": "LA01", "chain_head": true,
               "video": {"width": 64, "height": 8}, "faults": {"short_read": true}})"});
    VKVX_HANDLE fc = open("FC0001A");
    VKVX_HANDLE sr = open("SR0001A");
    ASSERT_TRUE(fc && sr);
    for (VKVX_HANDLE h : {fc, sr}) {
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 1), 0);
        ASSERT_EQ(VKVX_StartCapture(h), 0);
    }
    // The board answers the second read of its format word with one line
    // less: GetFrame's geometry read is the first, the worker's the second.
    std::vector<uint8_t> buffer(64 * 8 * 4);
    VKVX_FRAME f{};
    f.Width = 64;
    f.Height = 8;
    f.BytesPerElement = 4;
    f.Format = 1;
    f.Buffer = buffer.data();
    EXPECT_EQ(VKVX_GetFrame(fc, &f), VKVX_ERROR_FRAME_SIZE_MISMATCH);
    EXPECT_TRUE(packets("FC0001A", 0x42).empty());
    EXPECT_EQ(packets("FC0001A", 0x44).size(), 1u);  // the frame is dropped
    VKVX_FRAME* s = allocate(sr);
    records();
    EXPECT_EQ(VKVX_GetFrame(sr, s), VKVX_ERROR_USB_IO);
    auto all = records();
    EXPECT_EQ(count(all, "FPGA0: Requested: 1536 Read: 768 nLeft: 1536", 2), 1u);
    // The half-read frame is dropped (frame done), so the next request gets
    // the next frame whole, from both FPGAs, on both instruments.
    ASSERT_EQ(packets("SR0001A", 0x44).size(), 1u);
    ASSERT_EQ(VKVX_GetFrame(sr, s), 0);
    EXPECT_EQ(capture_test::wrongPixels(*s, true, {2}, 1, 1), 0u);
    VKVX_FRAME* c = allocate(fc);
    ASSERT_EQ(VKVX_GetFrame(fc, c), 0);

    // A record of other geometry, and one whose elements are too small for
    // 16-bit components, are refused before anything is read.
    VKVX_FRAME other = *s;
    other.Width -= 2;
    EXPECT_EQ(VKVX_GetFrame(sr, &other), VKVX_ERROR_FRAME_SIZE_MISMATCH);
    ASSERT_EQ(VKVX_SetOption(sr, VKVX_OPTION_COLOUR_MODE, 2), 0);
    const size_t before = packets("SR0001A", 0x42).size();
    EXPECT_EQ(VKVX_GetFrame(sr, s), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    EXPECT_EQ(packets("SR0001A", 0x42).size(), before);
    all = records();
    EXPECT_EQ(count(all, "USB_LVDS::GetFrame Frame size mismatch [vr] 64 vs 62 and 8 vs 8 ", 2), 1u);
}

// A format word whose frame would need more than the instrument's raw buffer
// bound is refused, not allocated.
TEST_F(Lvds, OversizedFormatWordIsRefused)
{
    bench({R"({"model": "KVX-E LV", "serial": "BIG001A", "fpgas": 2, "firmware": "LA01",
               "video": {"width": 65528, "height": 65535}})"});
    VKVX_HANDLE h = open("BIG001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LINKS, 4), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 3), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME_INFO info{};
    EXPECT_EQ(VKVX_GetFrameInfo(h, &info), VKVX_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(object(h)->rawSize(), 0u);
}

}  // namespace
