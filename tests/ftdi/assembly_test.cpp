// Frame assembly of the LVDS and V-by-One instruments and the mini-LVDS
// conversions, over raw buffers, against a pixel-by-pixel model of the
// ordering: which instrument, FPGA and position each output pixel comes
// from, and the element swap (e0, e1, e2) -> (e2, e1, e0, 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "ftdi/FrameAssembly.h"
#include "ftdi/FtdiPattern.h"
#include "vkvx/vkvx.h"

namespace {

namespace f = vkvx::ftdi;
namespace pattern = vkvx::sim::ftdi::pattern;

// The raw buffers of a chain: instrument i (0 = master) holds `slots`
// sub-frames; slot s carries the pattern of tag i + 1, FPGA s.
struct Chain {
    std::vector<std::vector<uint8_t>> raw;
    std::vector<const uint8_t*> ptr;
    std::vector<size_t> size;

    // Each instrument's buffer is `slots` sub-frames filled with 0xEE. Element e of pixel p in
    // slot s is pattern::element for tag i + 1, FPGA s. Wide elements are stored as 16-bit
    // little-endian. When `sub` is not a multiple of 3 * es, the tail of each sub-frame keeps
    // 0xEE.
    Chain(int instruments, int slots, size_t sub, bool wide, uint32_t frame = 0)
    {
        const size_t es = wide ? 2 : 1;
        for (int i = 0; i < instruments; ++i) {
            std::vector<uint8_t> b(size_t(slots) * sub, 0xEE);
            for (int s = 0; s < slots; ++s) {
                for (size_t p = 0; p < sub / (3 * es); ++p) {
                    for (int e = 0; e < 3; ++e) {
                        const uint32_t v = pattern::element(uint32_t(i + 1), uint32_t(s), p, frame, e, wide);
                        uint8_t* at = b.data() + size_t(s) * sub + (p * 3 + size_t(e)) * es;
                        at[0] = uint8_t(v);
                        if (wide) at[1] = uint8_t(v >> 8);
                    }
                }
            }
            raw.push_back(std::move(b));
        }
        // ptr and size are parallel arrays, one entry per instrument, in the form AssemblyInput
        // takes them.
        for (auto& b : raw) {
            ptr.push_back(b.data());
            size.push_back(b.size());
        }
    }
};

// The output pixel q as the ordering defines it, built pixel by pixel.
std::vector<uint8_t> model(f::ChainOrder order, const Chain& c, int D, int F, size_t sub, bool wide)
{
    const size_t es = wide ? 2 : 1;
    const size_t pixelsPerSub = sub / (3 * es);
    std::vector<uint8_t> out(size_t(D) * size_t(F) * pixelsPerSub * 4 * es, 0);
    const size_t outPixels = out.size() / (4 * es);
    for (size_t q = 0; q < outPixels; ++q) {
        // Output pixels go in pairs. Pair k comes from FPGA k % F (V-by-One swaps FPGAs 0/1 and
        // 2/3) of chain position (k / F) % D. Within that sub-frame it is pixel pair k / (F * D).
        // In LVDS order the last position is the master and the others count down: with D = 3,
        // positions 0, 1, 2 read instruments 2, 1, 0. For lvds_dual_fpga, q = 2 is pixel 0 of FPGA
        // 1.
        const size_t k = q / 2, half = q % 2;
        const int fi = int(k % size_t(F));
        const int fpga = order == f::ChainOrder::Vx1 ? (fi ^ 1) : fi;
        const int d = int((k / size_t(F)) % size_t(D));
        int inst = d;
        if (order == f::ChainOrder::Lvds) inst = d == D - 1 ? 0 : 1 + (D - 2 - d);
        const size_t pixel = (k / size_t(F * D)) * 2 + half;
        // With an odd pixel count per sub-frame, the last pairs reach past the sub-frame. Those
        // output pixels stay zero.
        if (pixel >= pixelsPerSub) continue;
        const uint8_t* src = c.raw[size_t(inst)].data() + size_t(fpga) * sub + pixel * 3 * es;
        uint8_t* dst = out.data() + q * 4 * es;
        // Elements are written in reverse order, and the fourth element of each output pixel stays
        // zero.
        for (int e = 0; e < 3; ++e) std::memcpy(dst + size_t(e) * es, src + size_t(2 - e) * es, es);
    }
    return out;
}

struct Case {
    const char* name;
    f::ChainOrder order;
    int instruments, fpgas;
    bool wide;
    uint32_t widthPerFpga, height;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Assembly : public ::testing::TestWithParam<Case> {};

TEST_P(Assembly, MatchesTheOrderingModel)
{
    const Case& t = GetParam();
    const size_t es = t.wide ? 2 : 1;
    const size_t sub = size_t(t.widthPerFpga) * t.height * 3 * es;
    // A lone V-by-One FPGA is FPGA 1 after the swap, so its data sits in the second slot and each
    // instrument needs two slots.
    const int slots = t.order == f::ChainOrder::Vx1 ? (t.fpgas == 1 ? 2 : t.fpgas) : t.fpgas;
    Chain c(t.instruments, slots, sub, t.wide, 7);

    f::AssemblyInput in;
    in.order = t.order;
    in.raw = c.ptr.data();
    in.rawSize = c.size.data();
    in.instruments = t.instruments;
    in.fpgas = t.fpgas;
    in.subFrameSize = sub;
    in.wide = t.wide;
    size_t bytes = 0;
    ASSERT_TRUE(f::assemblyOutputBytes(in, &bytes));
    // Every 3 input elements become 4 output elements. For lvds_single, sub = 8 * 3 * 3 = 72, so
    // bytes = 96.
    EXPECT_EQ(bytes, size_t(t.instruments) * t.fpgas * sub * 4 / 3);
    const std::vector<uint8_t> want = model(t.order, c, t.instruments, t.fpgas, sub, t.wide);
    ASSERT_EQ(want.size(), bytes);
    // The shuffling loops (where the processor has them) and the portable
    // ones give the same frame.
    for (bool portable : {false, true}) {
        // usePortableAssembly returns the previous setting. It is restored right after assembly
        // and before any check, so a failing check cannot leave later tests on the wrong path.
        const bool before = f::usePortableAssembly(portable);
        // Junk after the output must stay untouched.
        std::vector<uint8_t> out(bytes + 16, 0xAB);
        ASSERT_EQ(f::assembleFrame(in, out.data(), bytes), 0);
        f::usePortableAssembly(before);
        EXPECT_TRUE(std::memcmp(out.data(), want.data(), bytes) == 0) << (portable ? "portable" : "vector");
        for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "written past the output at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Assembly,
    ::testing::Values(Case{"lvds_single", f::ChainOrder::Lvds, 1, 1, false, 8, 3},
                      Case{"lvds_dual_fpga", f::ChainOrder::Lvds, 1, 2, false, 6, 4},
                      Case{"lvds_chain_of_three_dual", f::ChainOrder::Lvds, 3, 2, false, 4, 3},
                      Case{"lvds_chain_of_two_wide", f::ChainOrder::Lvds, 2, 1, true, 8, 2},
                      Case{"lvds_odd_pixels", f::ChainOrder::Lvds, 2, 2, false, 3, 3},
                      Case{"vx1_one_fpga", f::ChainOrder::Vx1, 1, 1, false, 8, 2},
                      Case{"vx1_two_fpgas", f::ChainOrder::Vx1, 1, 2, false, 8, 2},
                      Case{"vx1_four_fpgas_wide", f::ChainOrder::Vx1, 1, 4, true, 4, 3},
                      Case{"vx1_chain_of_three_four_fpgas", f::ChainOrder::Vx1, 3, 4, false, 4, 2},
                      Case{"vx1_chain_of_two_one_fpga_odd", f::ChainOrder::Vx1, 2, 1, false, 5, 1},
                      Case{"lvds_long_lines", f::ChainOrder::Lvds, 1, 1, false, 37, 3},
                      Case{"vx1_chain_of_three_wide_long", f::ChainOrder::Vx1, 3, 2, true, 33, 2}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The documented case in plain terms: a 1920 x 1080 dual-FPGA LVDS frame at
// 8 bits takes even pixel pairs from FPGA 0 and odd pairs from FPGA 1.
TEST(AssemblyLvds, FullHdDualFpgaAlternatesPairs)
{
    const uint32_t width = 1920, height = 1080;
    // Each FPGA's sub-frame holds half the width: 960 * 1080 * 3 = 3,110,400 bytes.
    const size_t sub = size_t(width / 2) * height * 3;
    Chain c(1, 2, sub, false, 3);
    f::AssemblyInput in;
    in.raw = c.ptr.data();
    in.rawSize = c.size.data();
    in.fpgas = 2;
    in.subFrameSize = sub;
    std::vector<uint8_t> out(size_t(width) * height * 4);
    ASSERT_EQ(f::assembleFrame(in, out.data(), out.size()), 0);
    // The samples include both halves of the first pairs, the end of row 0 (1919), the start of
    // row 1 (1920) and the last pixel (2073599).
    for (size_t q : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(1919), size_t(1920), size_t(2073599)}) {
        const uint8_t* px = out.data() + q * 4;
        const size_t pair = q / 2;
        const uint32_t fpga = uint32_t(pair % 2);
        // For q = 1920: pair 960, FPGA 0, and p = 480 * 2 + 0 = 960.
        const size_t p = (pair / 2) * 2 + q % 2;  // the pixel within that FPGA's sub-frame
        EXPECT_EQ(px[2], pattern::element(1, fpga, p, 3, 0, false)) << q;
        EXPECT_EQ(px[1], pattern::element(1, fpga, p, 3, 1, false)) << q;
        EXPECT_EQ(px[0], pattern::element(1, fpga, p, 3, 2, false)) << q;
        EXPECT_EQ(px[3], 0) << q;
    }
}

TEST(AssemblyErrors, BuffersThatCannotHoldTheFrameAreRefused)
{
    // 24 bytes per sub-frame is 8 narrow pixels.
    const size_t sub = 6 * 4;
    Chain c(2, 2, sub, false);
    f::AssemblyInput in;
    in.order = f::ChainOrder::Vx1;
    in.raw = c.ptr.data();
    in.rawSize = c.size.data();
    in.instruments = 2;
    in.fpgas = 1;
    in.subFrameSize = sub;
    size_t bytes = 0;
    ASSERT_TRUE(f::assemblyOutputBytes(in, &bytes));
    std::vector<uint8_t> out(bytes);
    // Output one byte short.
    EXPECT_EQ(f::assembleFrame(in, out.data(), bytes - 1), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    EXPECT_EQ(f::assembleFrame(in, nullptr, bytes), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    // A lone V-by-One FPGA is FPGA 1: a raw buffer of one sub-frame is too small.
    std::vector<size_t> small = {sub * 2, sub};
    in.rawSize = small.data();
    EXPECT_EQ(f::assembleFrame(in, out.data(), bytes), VKVX_ERROR_INVALID_PARAMETER);
    in.rawSize = c.size.data();
    // Counts out of range.
    for (int fpgas : {0, 3 + 2}) {
        in.fpgas = fpgas;
        EXPECT_FALSE(f::assemblyOutputBytes(in, &bytes));
        EXPECT_EQ(f::assembleFrame(in, out.data(), out.size()), VKVX_ERROR_INVALID_PARAMETER);
    }
    in.fpgas = 1;
    in.instruments = 0;
    EXPECT_EQ(f::assembleFrame(in, out.data(), out.size()), VKVX_ERROR_INVALID_PARAMETER);
    // A size whose output does not fit in memory.
    in.instruments = 2;
    // SIZE_MAX / 2 scaled by 4/3 exceeds size_t, so the size query has to report failure instead
    // of returning a wrapped value.
    in.subFrameSize = SIZE_MAX / 2;
    EXPECT_FALSE(f::assemblyOutputBytes(in, &bytes));
}

// ---- mini-LVDS ---------------------------------------------------------------

// The byte stream of FPGA f: pattern::streamByte of tag 1.
std::vector<uint8_t> mlcRaw(int fpgas, size_t count)
{
    // FPGA fp's byte stream starts at offset fp * count in one contiguous buffer.
    std::vector<uint8_t> raw(size_t(fpgas) * count);
    for (int fp = 0; fp < fpgas; ++fp) {
        for (size_t b = 0; b < count; ++b) raw[size_t(fp) * count + b] = pattern::streamByte(1, uint32_t(fp), b, 0);
    }
    return raw;
}

// The raw offset of output byte stream position v, per channel mode; SIZE_MAX
// where the mode places nothing.
size_t mlcSource(const f::MlcInput& in, size_t v)
{
    switch (in.channels) {
    case 1:
        return v;
    case 2: {
        // Each output line of 2 * bytesPerLine bytes takes its first half from the first half of
        // raw and its second half from raw's second half. With bytesPerLine 12: v = 30 reads
        // raw[18], and v = 40 reads raw[count/2 + 16].
        const size_t line = v / (2 * in.bytesPerLine), x = v % (2 * in.bytesPerLine);
        if (line >= in.lines) return SIZE_MAX;
        return x < in.bytesPerLine ? line * in.bytesPerLine + x : in.count / 2 + line * in.bytesPerLine + x - in.bytesPerLine;
    }
    case 4: {
        // Output bytes go in 6-byte units that alternate between FPGA 0 and FPGA 1. For example, v
        // = 7 reads FPGA 1 byte 1, and v = 13 reads FPGA 0 byte 7.
        const size_t unit = v / 6, fp = unit % 2, at = (unit / 2) * 6 + v % 6;
        return at < in.count ? fp * in.count + at : SIZE_MAX;
    }
    default:
        return SIZE_MAX;
    }
}

// Pixel pairs whose six source bytes were all read, written; all else 0.
std::vector<uint8_t> mlcModel(const f::MlcInput& in)
{
    // 3 raw bytes make 4 output bytes. A pair of pixels is written only if every one of its source
    // bytes was read, as read[] reports for each FPGA. A lone last pixel needs only its own 3
    // bytes.
    std::vector<uint8_t> out(size_t(in.fpgas) * in.count / 3 * 4, 0);
    const size_t pixels = out.size() / 4;
    // Byte o belongs to FPGA o / count. It was read only if its offset within that FPGA's stream
    // lies below that FPGA's read count.
    auto readByte = [&](size_t o) { return o != SIZE_MAX && o % in.count < in.read[o / in.count]; };
    for (size_t pair = 0; pair * 2 < pixels; ++pair) {
        const size_t n = std::min<size_t>(2, pixels - pair * 2);
        bool ok = true;
        for (size_t b = 0; b < 3 * n; ++b) ok = ok && readByte(mlcSource(in, pair * 6 + b));
        if (!ok) continue;
        for (size_t h = 0; h < n; ++h) {
            const size_t q = pair * 2 + h;
            for (int e = 0; e < 3; ++e) out[q * 4 + size_t(e)] = in.raw[mlcSource(in, q * 3 + size_t(2 - e))];
        }
    }
    return out;
}

struct MlcCase {
    const char* name;
    int channels, fpgas;
    uint32_t bytesPerLine, lines;
    size_t short0, short1;  // bytes missing from each FPGA's read
};

void PrintTo(const MlcCase& c, std::ostream* os) { *os << c.name; }

class MlcConversion : public ::testing::TestWithParam<MlcCase> {};

TEST_P(MlcConversion, MatchesTheLayoutModel)
{
    const MlcCase& t = GetParam();
    f::MlcInput in;
    // Two- and four-channel modes use twice lines * bytesPerLine bytes per FPGA.
    in.count = size_t(t.lines) * t.bytesPerLine * (t.channels > 1 ? 2 : 1);
    const std::vector<uint8_t> raw = mlcRaw(t.fpgas, in.count);
    in.raw = raw.data();
    in.fpgas = t.fpgas;
    in.channels = t.channels;
    in.bytesPerLine = t.bytesPerLine;
    in.lines = t.lines;
    // `short0` and `short1` model reads that stopped early. A single-FPGA case reads nothing from
    // FPGA 1.
    in.read[0] = in.count - t.short0;
    in.read[1] = t.fpgas == 2 ? in.count - t.short1 : 0;
    size_t bytes = 0;
    ASSERT_TRUE(f::mlcOutputBytes(in, &bytes));
    // Eight guard bytes of 0xAB after the output catch any write past `bytes`.
    std::vector<uint8_t> out(bytes + 8, 0xAB);
    ASSERT_EQ(f::convertMlc(in, out.data(), bytes), 0);
    // In three-channel mode nothing is converted, so the expected output is all zeros.
    std::vector<uint8_t> want = t.channels == 3 ? std::vector<uint8_t>(bytes, 0) : mlcModel(in);
    ASSERT_EQ(want.size(), bytes);
    EXPECT_TRUE(std::memcmp(out.data(), want.data(), bytes) == 0);
    for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, MlcConversion,
    ::testing::Values(MlcCase{"one_channel", 1, 1, 12, 4, 0, 0}, MlcCase{"one_channel_short", 1, 1, 12, 4, 7, 0},
                      MlcCase{"two_channels", 2, 1, 12, 3, 0, 0},
                      MlcCase{"two_channels_odd_pixels_per_line", 2, 1, 9, 3, 0, 0},
                      MlcCase{"two_channels_short", 2, 1, 12, 3, 20, 0},
                      MlcCase{"four_channels", 4, 2, 12, 2, 0, 0},
                      MlcCase{"four_channels_second_fpga_short", 4, 2, 12, 2, 0, 13},
                      MlcCase{"three_channels_convert_nothing", 3, 1, 12, 2, 0, 0}),
    [](const ::testing::TestParamInfo<MlcCase>& i) { return std::string(i.param.name); });

TEST(MlcConversionErrors, InputAndOutputOutOfRange)
{
    const std::vector<uint8_t> raw = mlcRaw(1, 24);
    f::MlcInput in;
    in.raw = raw.data();
    // 24 raw bytes convert to 32 output bytes, so an output of 31 is one byte too small.
    in.count = 24;
    in.read[0] = 24;
    std::vector<uint8_t> out(32);
    EXPECT_EQ(f::convertMlc(in, out.data(), 31), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    in.read[0] = 25;  // more read than asked for
    EXPECT_EQ(f::convertMlc(in, out.data(), 32), VKVX_ERROR_INVALID_PARAMETER);
    in.read[0] = 24;
    in.read[1] = 1;  // data of an FPGA the instrument does not read
    EXPECT_EQ(f::convertMlc(in, out.data(), 32), VKVX_ERROR_INVALID_PARAMETER);
    in.read[1] = 0;
    // 2 lines * 7 bytes * 2 = 28 exceeds the 24 bytes of count.
    in.channels = 2;  // lines x bytes per line x 2 beyond count
    in.lines = 2;
    in.bytesPerLine = 7;
    EXPECT_EQ(f::convertMlc(in, out.data(), 32), VKVX_ERROR_INVALID_PARAMETER);
    // Five channels is not a mode the conversion accepts.
    in.channels = 5;
    EXPECT_EQ(f::convertMlc(in, out.data(), 32), VKVX_ERROR_INVALID_PARAMETER);
}

}  // namespace
