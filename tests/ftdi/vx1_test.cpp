// The V-by-One instrument (USB_VX1) through the public interface against
// the simulated boards: options and their register fields, the lane count's
// FPGAs, captures that must reproduce the boards' test pattern with the
// frame words and flags (one instrument, and a chain of three read in
// parallel), timing data, and the link states GetFrameInfo tells apart.
#include <cstring>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "ftdi/USB_VX1.h"

namespace {

using capture_test::wrongPixels;

// A V-by-One instrument with four FPGAs running the capture firmware of
// revision 0 (mode 0).
std::string instrument(const char* serial, const std::string& more = "")
{
    return std::string(R"({"model": "KVX-F VX1", "fpgas": 4, "firmware": "VA01", "serial": ")") + serial + "\"" +
           (more.empty() ? "" : ", " + more) + "}";
}

class Vx1 : public capture_test::Capture {
protected:
    USB_VX1* object(VKVX_HANDLE h) { return dynamic_cast<USB_VX1*>(static_cast<VKVX_Device*>(h)); }
    VKVX_HANDLE one(const std::string& scenario, const char* serial, int32_t mode = 0)
    {
        bench({scenario.c_str()});
        return open(serial, mode);
    }
    // The frame words the record carries at bytes 21 .. 52.
    static std::vector<uint32_t> words(const VKVX_FRAME& f)
    {
        std::vector<uint32_t> w(8);
        std::memcpy(w.data(), reinterpret_cast<const uint8_t*>(&f) + 21, 32);
        return w;
    }
};

TEST_F(Vx1, LanesChooseTheFpgas)
{
    VKVX_HANDLE h = one(instrument("VX0001A"), "VX0001A");
    ASSERT_TRUE(h);
    struct Case {
        int32_t lanes, status;
        uint8_t mask;
        int32_t fpgas;
    };
    const Case cases[] = {{2, 0, 0x2, 1}, {4, 0, 0x3, 2}, {8, 0, 0xF, 4}, {1, 0, 0x2, 1},
                          {3, 0, 0x3, 2}, {5, 0, 0xF, 4}, {9, VKVX_ERROR_INVALID_PARAMETER, 0xF, 4},
                          {0, VKVX_ERROR_INVALID_PARAMETER, 0xF, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lanes " + std::to_string(c.lanes));
        EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, c.lanes), c.status);
        EXPECT_EQ(object(h)->activeMask(), c.mask);
        EXPECT_EQ(object(h)->fpgaCount(), c.fpgas);
        const int32_t field = c.status == 0 ? c.lanes - 1 : 4;  // the last accepted value, 5 lanes
        for (int fpga = 0; fpga < 4; ++fpga) EXPECT_EQ((boardReg("VX0001A", fpga, 0x60) >> 12) & 7, uint32_t(field));
    }
}

struct OptionCase {
    int32_t id, value, status;
    uint16_t reg;
    uint32_t mask, bits;
};

TEST_F(Vx1, OptionsSetTheirFieldsAndRefuseOutOfRange)
{
    VKVX_HANDLE h = one(instrument("VX0002A"), "VX0002A");
    ASSERT_TRUE(h);
    const int32_t bad = VKVX_ERROR_INVALID_PARAMETER;
    const OptionCase cases[] = {
        // The colour depth is also written as the capture depth.
        {VKVX_OPTION_COLOUR_MODE, 2, 0, 0x60, 0xF, 0xA},
        {VKVX_OPTION_COLOUR_MODE, 4, bad, 0x60, 0xF, 0xA},
        {VKVX_OPTION_CAPTURE_DEPTH, 1, 0, 0x60, 0xF, 0x6},
        {VKVX_OPTION_CAPTURE_DEPTH, 4, bad, 0x60, 0xF, 0x6},
        // The mapping bit is inverted: VESA (0) sets it.
        {VKVX_OPTION_COLOUR_MAPPING, 0, 0, 0x60, 0x10, 0x10},
        {VKVX_OPTION_COLOUR_MAPPING, 1, 0, 0x60, 0x10, 0},
        {VKVX_OPTION_COLOUR_MAPPING, 2, bad, 0x60, 0x10, 0},
        {VKVX_OPTION_MEASUREMENT_MODE, 1, 0, 0x60, 0x80, 0x80},
        {VKVX_OPTION_HTPDN, 2, 0, 0x64, 0xC, 0x8},
        {VKVX_OPTION_HTPDN, 3, bad, 0x64, 0xC, 0x8},
        {VKVX_OPTION_LOCKN, 3, 0, 0x64, 0xF, 0xB},
        {VKVX_OPTION_LOCKN_DELAY, 671088, 0, 0x68, 0xFFFFFFFF, 67108800},
        {VKVX_OPTION_LOCKN_DELAY, 671089, bad, 0x68, 0xFFFFFFFF, 67108800},
        {VKVX_OPTION_VALID_DELAY, 25, 0, 0x6C, 0xFFFFFFFF, 2500},
        {VKVX_OPTION_VALID_DELAY, -1, bad, 0x6C, 0xFFFFFFFF, 2500},
        {VKVX_OPTION_EXT_TRIGGER, 3, 0, 0x30, 0xF, 0xC},
        {VKVX_OPTION_EXT_TRIGGER, 4, bad, 0x30, 0xF, 0xC},
        {4, 6, 0, 0, 0, 0},
        {4, -1, bad, 0, 0, 0},
        {VKVX_OPTION_TIMEOUT, -1, bad, 0, 0, 0},
        {VKVX_OPTION_MLC_CAPTURE_MODE, 1, VKVX_ERROR_NOT_SUPPORTED, 0, 0, 0},
        {VKVX_OPTION_FIRMWARE_LOADED, 0, 0, 0, 0, 0},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.id) + " = " + std::to_string(c.value));
        EXPECT_EQ(VKVX_SetOption(h, c.id, c.value), c.status);
        for (int fpga = 0; fpga < 4 && c.mask; ++fpga) EXPECT_EQ(boardReg("VX0002A", fpga, c.reg) & c.mask, c.bits);
    }
    auto all = records();
    // Option 3 is logged as itself and again as the capture depth.
    EXPECT_EQ(count(all, "VX0002A SetOption 3 0x2", 1), 1u);
    EXPECT_EQ(count(all, "VX0002A SetOption 7 0x2", 1), 1u);
    EXPECT_EQ(count(all, "VX1 Option ignored: 15", 2), 1u);
    EXPECT_TRUE(refused("VX0002A").empty());

    uint32_t c[2] = {9, 9};
    EXPECT_EQ(VKVX_EnumConnectors(h, c, 1), 1);
    EXPECT_EQ(c[0], 0x10u);
    EXPECT_EQ(c[1], 9u);
    EXPECT_EQ(VKVX_EnumConnectors(h, c, 2), 1);
    EXPECT_EQ(c[1], 0x400u);
}

// At 1 and 2 lanes only FPGA 1 is read and its data fill the frame.
TEST_F(Vx1, OneOrTwoLanesReadOnlyFpga1)
{
    VKVX_HANDLE h = one(instrument("VX0003A", R"("tag": 4, "video": {"width": 320, "height": 20})"), "VX0003A");
    ASSERT_TRUE(h);
    // Before a lane count no FPGA takes part: a frame of no width.
    VKVX_FRAME_INFO info{};
    EXPECT_EQ(VKVX_GetFrameInfo(h, &info), VKVX_ERROR_NO_SIGNAL);
    for (int32_t lanes : {1, 2}) {
        SCOPED_TRACE("lanes " + std::to_string(lanes));
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, lanes), 0);
        ASSERT_EQ(VKVX_StartCapture(h), 0);
        VKVX_FRAME* f = allocate(h);
        EXPECT_EQ(f->Width, 320u);
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongPixels(*f, false, {4}, 1, uint32_t(lanes - 1)), 0u);
    }
    const auto reads = packets("VX0003A", 0x42);
    ASSERT_FALSE(reads.empty());
    for (const auto& p : reads) EXPECT_EQ(p.select, 2);
}

// Eight lanes over four FPGAs at 1080p: FPGAs 1, 0, 3, 2 in turn; the frame
// counter of each FPGA in the record (+1 per frame) and FPGA 0's flags.
TEST_F(Vx1, EightLanesCarryFrameWordsAndFlags)
{
    VKVX_HANDLE h = one(instrument("VX0004A", R"("tag": 6, "frame_flags": 1)"), "VX0004A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, 8), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 1), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME* f = allocate(h);
    ASSERT_EQ(f->Width, 1920u);
    ASSERT_EQ(f->Height, 1080u);
    for (uint32_t n = 0; n < 2; ++n) {
        std::memset(f->FrameStamp, 0xEE, sizeof f->FrameStamp);
        std::memset(f->Reserved, 0xEE, sizeof f->Reserved);
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongPixels(*f, false, {6}, 4, n), 0u) << "frame " << n;
        EXPECT_EQ(words(*f), (std::vector<uint32_t>{n, n, n, n, 0, 0, 0, 0}));
        EXPECT_EQ(uint32_t(f->Flags), 1u);
    }
    EXPECT_TRUE(refused("VX0004A").empty());
}

// Three instruments on a sync cable read in parallel: the master's pixels
// first, then each slave's, FPGAs 1 and 0 of each; the first slave's frame
// words follow the master's.
TEST_F(Vx1, ChainOfThreeCapturesTheMasterFirst)
{
    const std::string video = R"("video": {"width": 256, "height": 24})";
    bench({instrument("VXM001A", R"("fpgas": 2, "tag": 1, "chain_head": true, "sync_from": "VXS001A", )" + video).c_str(),
           instrument("VXS001A", R"("fpgas": 2, "tag": 2, "sync_from": "VXS002A", "frame_flags": 2, )" + video).c_str(),
           instrument("VXS002A", R"("fpgas": 2, "tag": 3, )" + video).c_str()});
    VKVX_HANDLE h = open("VXM001A");
    ASSERT_TRUE(h);
    ASSERT_EQ(object(h)->slaves().size(), 2u);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, 4), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    VKVX_FRAME* f = allocate(h);
    ASSERT_EQ(f->Width, 768u);
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(VKVX_GetFrame(h, f), 0);
        EXPECT_EQ(wrongPixels(*f, false, {1, 2, 3}, 2, n), 0u) << "frame " << n;
        EXPECT_EQ(words(*f), (std::vector<uint32_t>{n, n, 0, 0, n, n, 0, 0}));
        EXPECT_EQ(uint32_t(f->Flags), 0u);  // the master's FPGA 0 has no flags
    }
    for (const char* s : {"VXM001A", "VXS001A", "VXS002A"}) EXPECT_EQ(packets(s, 0x44).size(), 3u) << s;
}

// Timing blocks of every lane pair, sides A and B; indices beyond the
// master's lanes go to the slaves.
TEST_F(Vx1, TimingDataOfEachLane)
{
    bench({instrument("VXT001A", R"("fpgas": 2, "firmware": "VM01", "chain_head": true, "sync_from": "VXT002A",
        "timing": {"words": 10, "set": [{"lane": 3, "word": 5, "value": 2864434397}, {"word": 9, "value": 77}]})").c_str(),
           instrument("VXT002A", R"("fpgas": 2, "firmware": "VM01",
        "timing": {"set": [{"lane": 1, "word": 57, "value": 4242}]})").c_str()});
    VKVX_HANDLE h = open("VXT001A", 2);
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, 4), 0);
    VKVX_TIMING_DATA t[60];
    EXPECT_EQ(VKVX_GetVideoTimingData(h, -1, t, 60), 0);
    EXPECT_EQ(VKVX_GetVideoTimingData(h, 0, nullptr, 0), 58);
    // Lane 3: FPGA 1, side B.  A block of 10 words: the others read 0.
    std::memset(t, 0xEE, sizeof t);
    ASSERT_EQ(VKVX_GetVideoTimingData(h, 3, t, 60), 58);
    for (int j = 0; j < 58; ++j) EXPECT_EQ(int(t[j].Id), j);
    EXPECT_EQ(uint32_t(t[5].Value), 2864434397u);
    EXPECT_EQ(uint32_t(t[9].Value), 77u);
    for (int j = 10; j < 58; ++j) EXPECT_EQ(uint32_t(t[j].Value), 0u) << j;
    EXPECT_EQ(int(t[58].Id), 0xEEEE);  // beyond the 58 values nothing is written
    const auto sideB = packets("VXT001A", 0x46);
    ASSERT_EQ(sideB.size(), 1u);
    EXPECT_EQ(sideB[0].select, 2);
    EXPECT_EQ(sideB[0].value, 40u);
    ASSERT_EQ(packets("VXT001A", 0x47).size(), 1u);
    // Lane 0 (FPGA 0, side A) into a short array.
    std::memset(t, 0xEE, sizeof t);
    ASSERT_EQ(VKVX_GetVideoTimingData(h, 0, t, 3), 58);
    EXPECT_EQ(int(t[2].Id), 2);
    EXPECT_EQ(int(t[3].Id), 0xEEEE);
    EXPECT_EQ(packets("VXT001A", 0x42).back().select, 1);
    // Index 5: the slave's lane 1 (its FPGA 0, side B), a whole block.
    std::memset(t, 0xEE, sizeof t);
    ASSERT_EQ(VKVX_GetVideoTimingData(h, 5, t, 58), 58);
    EXPECT_EQ(uint32_t(t[57].Value), 4242u);
    ASSERT_EQ(packets("VXT002A", 0x46).size(), 1u);
    EXPECT_EQ(packets("VXT002A", 0x46)[0].select, 1);
    EXPECT_EQ(packets("VXT002A", 0x46)[0].value, 232u);
    // Beyond the lanes of the whole chain.
    EXPECT_EQ(VKVX_GetVideoTimingData(h, 8, t, 60), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(refused("VXT001A").empty());
    EXPECT_TRUE(refused("VXT002A").empty());
}

// What GetFrameInfo reports for a link without a usable frame: locked
// without data, a pending trigger, a link that never locks (after front-end
// resets); and StartCapture on a link that never turns valid.
TEST_F(Vx1, LinkStates)
{
    bench({instrument("ND0001A", R"("chain_head": true, "faults": {"locked_no_data": true})").c_str(),
           instrument("PT0001A", R"("chain_head": true, "faults": {"pending_trigger": true})").c_str(),
           instrument("NL0001A", R"("chain_head": true, "faults": {"never_locks": true})").c_str(),
           instrument("NV0001A", R"("chain_head": true, "faults": {"never_valid": true})").c_str()});
    struct Case {
        const char* serial;
        int32_t status;
    };
    for (const Case& c : {Case{"ND0001A", VKVX_ERROR_EMPTY_BUFFER}, Case{"PT0001A", VKVX_ERROR_TRIGGER_TIMEOUT},
                          Case{"NL0001A", VKVX_ERROR_TIMEOUT}}) {
        SCOPED_TRACE(c.serial);
        VKVX_HANDLE h = open(c.serial);
        ASSERT_TRUE(h);
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, 4), 0);
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_TIMEOUT, 20), 0);
        VKVX_FRAME_INFO info{};
        EXPECT_EQ(VKVX_GetFrameInfo(h, &info), c.status);
    }
    size_t resets = 0;
    for (const auto& p : packets("NL0001A", 0x45)) resets += p.select == 15;
    EXPECT_EQ(resets, 5u);
    EXPECT_TRUE(packets("ND0001A", 0x45).empty());

    VKVX_HANDLE nv = open("NV0001A");
    ASSERT_TRUE(nv);
    ASSERT_EQ(VKVX_SetOption(nv, VKVX_OPTION_LANES, 2), 0);
    ASSERT_EQ(VKVX_SetOption(nv, VKVX_OPTION_TIMEOUT, 20), 0);
    records();
    EXPECT_EQ(VKVX_StartCapture(nv), VKVX_ERROR_TIMEOUT);
    auto all = records();
    EXPECT_EQ(count(all, "USB_VX1::StartCapture error validity timeout: the remaining fpga bits: 2", 2), 1u);
    EXPECT_EQ(count(all, "USB_VX1::StartCapture frontend reset for fpga bits 2", 1), 5u);
}

TEST_F(Vx1, FormatChangedBeforeTheWorkerReadsIsAMismatch)
{
    VKVX_HANDLE h = one(instrument("FC0002A", R"("video": {"width": 64, "height": 8}, "faults": {"format_change": true})"),
                        "FC0002A");
    ASSERT_TRUE(h);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_LANES, 2), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    std::vector<uint8_t> buffer(64 * 8 * 4);
    VKVX_FRAME f{};
    f.Width = 64;
    f.Height = 8;
    f.BytesPerElement = 4;
    f.Format = 1;
    f.Buffer = buffer.data();
    records();
    EXPECT_EQ(VKVX_GetFrame(h, &f), VKVX_ERROR_FRAME_SIZE_MISMATCH);
    auto all = records();
    EXPECT_EQ(count(all, "VX1 Size mismatch 70040 != 80040", 2), 1u);
    EXPECT_EQ(count(all, "(master) FC0002A m_nFillStatus -28", 1), 1u);
    EXPECT_TRUE(packets("FC0002A", 0x42).empty());
}

}  // namespace
