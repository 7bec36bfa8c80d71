// The frame-stream parser on its own: header search, the unpacking cases,
// the output limits, the in-place conversions and the audio decoding.  The
// unpacking and conversion cases run with the vector loops and with the
// portable ones, on inputs long enough to take both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "usb3/capture/StreamParser.h"

using namespace vkvx::usb3::capture;

namespace {

// Sets only the four fields the tests vary; every other VideoLayout member keeps its default.
VideoLayout layout(int32_t mode, uint32_t encoding, uint32_t packing = 0, bool raw = false)
{
    VideoLayout l;
    l.raw = raw;
    l.colourMode = mode;
    l.encoding = encoding;
    l.packing = packing;
    return l;
}

// Runs body once with the vector loops (where the processor has them) and
// once with the portable loops.
void bothLoops(const std::function<void()>& body)
{
    // The order is vector first, then portable, and SCOPED_TRACE tags any failure with the loop
    // kind that produced it.
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable loops" : "vector loops");
        // usePortableLoops returns the previous setting, so it can be put back afterwards. A
        // failing ASSERT inside body only returns from the lambda, so the restore on the next line
        // still runs and later tests start with the setting they found.
        const bool was = usePortableLoops(portable);
        body();
        usePortableLoops(was);
    }
}

// Writes w least significant byte first into v[at..at+3]. Nothing is bounds-checked, so the caller
// must have sized v.
void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t w)
{
    for (int k = 0; k < 4; ++k) v[at + size_t(k)] = uint8_t(w >> (8 * k));
}

// Copies the first 2 * n bytes as host-order uint16_t values; the expected samples in these tests
// are written for a little-endian host.
std::vector<uint16_t> samplesOf(const std::vector<uint8_t>& bytes, size_t n)
{
    std::vector<uint16_t> s(n);
    std::memcpy(s.data(), bytes.data(), 2 * n);
    return s;
}

// ---- headers -----------------------------------------------------------------

TEST(StreamSync, FindsEitherByteOrderAfterDecoys)
{
    // The search is run once with each word planted first, so neither byte order is favoured.
    for (uint32_t sync : {VIDEO_SYNC_VD, VIDEO_SYNC_DV}) {
        // Every byte 0B, and near misses: 0B "V" 0B 0B, 0B "VD" 0C.
        std::vector<uint8_t> s(200, 0x0B);
        // At 49..52 this gives 0B 'V' 0B 0B, and at 80..83 it gives 0B 'V' 'D' 0C, which differs
        // from a sync word only in its last byte.
        s[50] = 'V';
        s[81] = 'V';
        s[82] = 'D';
        s[83] = 0x0C;
        // Only decoys are present so far, so nothing must match.
        EXPECT_EQ(findSync(s.data(), s.size(), VIDEO_SYNC_VD, VIDEO_SYNC_DV), -1);
        putLe32(s, 100, sync);
        // The other byte order is placed later, so the result must be the earliest offset
        // whichever of the two words sits there.
        putLe32(s, 150, sync == VIDEO_SYNC_VD ? VIDEO_SYNC_DV : VIDEO_SYNC_VD);
        EXPECT_EQ(findSync(s.data(), s.size(), VIDEO_SYNC_VD, VIDEO_SYNC_DV), 100);
        // Passing the same word for both alternatives still finds it.
        EXPECT_EQ(findSync(s.data(), s.size(), sync, sync), 100);
        // A pair of words that is not present gives -1 even though the data holds other sync
        // words.
        EXPECT_EQ(findSync(s.data(), s.size(), AUDIO_SYNC_AD, AUDIO_SYNC_DA), -1);
        // Starting one byte past the first word skips it; the word at 150 then lies 150 - 101 = 49
        // bytes into the shortened range.
        EXPECT_EQ(findSync(s.data() + 101, s.size() - 101, VIDEO_SYNC_VD, VIDEO_SYNC_DV), 49);
    }
}

TEST(StreamSync, WordMustLieWholeInsideTheData)
{
    std::vector<uint8_t> s(16, 0);
    putLe32(s, 12, AUDIO_SYNC_DA);
    EXPECT_EQ(findSync(s.data(), 16, AUDIO_SYNC_AD, AUDIO_SYNC_DA), 12);
    // With length 15 the word at 12 loses its last byte, so it must not be reported.
    EXPECT_EQ(findSync(s.data(), 15, AUDIO_SYNC_AD, AUDIO_SYNC_DA), -1);
    // A length shorter than one word cannot hold a match.
    EXPECT_EQ(findSync(s.data(), 3, AUDIO_SYNC_AD, AUDIO_SYNC_DA), -1);
    // A range exactly one word long, holding the word, matches at 0.
    EXPECT_EQ(findSync(s.data() + 12, 4, AUDIO_SYNC_AD, AUDIO_SYNC_DA), 0);
    // Sync words that do not share their first byte take the plain scan.
    EXPECT_EQ(findSync(s.data(), 16, 0x12345678, AUDIO_SYNC_DA), 12);
}

TEST(StreamSync, SyncWordsAreTheirBytes)
{
    // Each constant is checked against its literal bytes read in memory order, so the constants
    // and the byte patterns cannot drift apart.
    const uint8_t vd[4] = {0x0B, 'V', 'D', 0x0B}, dv[4] = {0x0B, 'D', 'V', 0x0B};
    const uint8_t ad[4] = {0x0B, 'A', 'D', 0x0B}, da[4] = {0x0B, 'D', 'A', 0x0B};
    EXPECT_EQ(findSync(vd, 4, VIDEO_SYNC_VD, VIDEO_SYNC_VD), 0);
    EXPECT_EQ(findSync(dv, 4, VIDEO_SYNC_DV, VIDEO_SYNC_DV), 0);
    EXPECT_EQ(findSync(ad, 4, AUDIO_SYNC_AD, AUDIO_SYNC_AD), 0);
    EXPECT_EQ(findSync(da, 4, AUDIO_SYNC_DA, AUDIO_SYNC_DA), 0);
}

TEST(StreamHeaders, FieldsAreLittleEndianWords)
{
    std::vector<uint8_t> b(32);
    const uint32_t words[8] = {VIDEO_SYNC_DV, 41, 0xDEADBEEF, 1036800, 0x89ABCDEF, 0x01234567, 0x0000C120, 1080u << 16 | 960};
    // Fills eight consecutive words; the header readers take them in this order.
    for (size_t i = 0; i < 8; ++i) putLe32(b, 4 * i, words[i]);
    const VideoHeader v = readVideoHeader(b.data());
    EXPECT_EQ(v.sync, VIDEO_SYNC_DV);
    EXPECT_EQ(v.frameNumber, 41u);
    EXPECT_EQ(v.word2, 0xDEADBEEFu);
    EXPECT_EQ(v.lengthWords, 1036800u);
    EXPECT_EQ(v.stampLow, 0x89ABCDEFu);
    EXPECT_EQ(v.stampHigh, 0x01234567u);
    EXPECT_EQ(v.attributes, 0x0000C120u);
    EXPECT_EQ(v.resolution, 1080u << 16 | 960);
    // packingOf is checked on two attribute values, 0xC120 giving 3 and 0x4000 giving 1.
    EXPECT_EQ(packingOf(v.attributes), 3u);
    EXPECT_EQ(packingOf(0x4000), 1u);

    // The same 32 bytes are read as an audio header, which takes its packet number, length and
    // attributes from the same word positions as the video header.
    const AudioHeader a = readAudioHeader(b.data());
    EXPECT_EQ(a.packetNumber, 41u);
    EXPECT_EQ(a.lengthWords, 1036800u);
    EXPECT_EQ(a.word4, 0x89ABCDEFu);
    EXPECT_EQ(a.word5, 0x01234567u);
    EXPECT_EQ(a.attributes, 0x0000C120u);
}

// ---- sizes and colour modes --------------------------------------------------

TEST(StreamSizes, WantedAndFrameBytes)
{
    // Encoding 0 asks for 4 samples per pixel: 1920 x 1080 x 4.
    EXPECT_EQ(samplesWanted(layout(2, 0), 1920, 1080), 1920u * 1080 * 4);
    // Encoding 5 depends on packing: 2 samples per pixel with packing 0 and 4 with packing 1.
    EXPECT_EQ(samplesWanted(layout(2, 5, 0), 1920, 1080), 1920u * 1080 * 2);
    EXPECT_EQ(samplesWanted(layout(2, 5, 1), 1920, 1080), 1920u * 1080 * 4);
    EXPECT_EQ(samplesWanted(layout(2, 0, 0, true), 1920, 1080), 1920u * 1080 * 4);
    // Unpacked frames use 8 bytes per pixel (4 samples of 2 bytes), while raw frames use 4 bytes
    // per pixel.
    EXPECT_EQ(frameBytes(layout(2, 0), 1920, 1080), 1920u * 1080 * 8);
    EXPECT_EQ(frameBytes(layout(2, 0, 0, true), 1920, 1080), 1920u * 1080 * 4);
    // A zero dimension gives an empty frame.
    EXPECT_EQ(frameBytes(layout(2, 0), 0, 1080), 0u);
    if (sizeof(size_t) == 8) {
        // Products that do not fit in size_t give 0 rather than a wrapped value: 2^31 x 2^31 x 4 =
        // 2^65.
        EXPECT_EQ(samplesWanted(layout(2, 0), 0x80000000u, 0x80000000u), 0u);
        EXPECT_EQ(samplesWanted(layout(2, 0), 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
        // 2^31 x 2^30 x 8 bytes = 2^64 overflows, but the raw case on the next line needs only 4
        // bytes per pixel, giving 2^63, which still fits.
        EXPECT_EQ(frameBytes(layout(2, 0), 0x80000000u, 0x40000000u), 0u);
        EXPECT_EQ(frameBytes(layout(2, 0, 0, true), 0x80000000u, 0x40000000u), size_t(1) << 63);
    } else {
        // On a 32-bit size_t: 2^16 x 2^14 x 4 = 2^32 and 2^16 x 2^13 x 8 = 2^32 both overflow.
        EXPECT_EQ(samplesWanted(layout(2, 0), 0x10000u, 0x4000u), 0u);
        EXPECT_EQ(frameBytes(layout(2, 0), 0x10000u, 0x2000u), 0u);
    }
}

TEST(StreamSizes, ColourModeOfBitsPerPixel)
{
    struct {
        uint32_t bpp, encoding;
        int32_t mode;
    } const cases[] = {{18, 0, 0}, {24, 0, 1}, {24, 3, 3}, {24, 5, 1}, {32, 0, 2}, {32, 3, 2},
                       {36, 0, 3}, {48, 5, 4}, {30, 0, 2}, {0, 0, 2}, {16, 3, 2}};
    // The rows include values outside the listed depths (30, 0 and 16 bpp), which map to mode 2,
    // as well as 24 bpp, whose mode changes with the encoding.
    for (const auto& c : cases) EXPECT_EQ(colourModeFor(c.bpp, c.encoding), c.mode) << c.bpp << " bpp, " << c.encoding;
}

// ---- unpacking ------------------------------------------------------------------

TEST(StreamUnpack, EachCaseOnHandBytes)
{
    struct Case {
        const char* name;
        VideoLayout l;
        std::vector<uint8_t> in;
        size_t consumed;
        std::vector<uint16_t> out;
    } const cases[] = {
        {"10-bit packing", layout(2, 0), {0xFF, 0x00, 0x80, 0x03}, 4, {0xFFC0, 0x0000, 0x8000, 0}},
        {"10-bit low bits", layout(0, 2), {0x12, 0x34, 0x56, 0b11100100}, 4, {0x1200, 0x3440, 0x5680, 0}},
        {"byte per sample, 4:2:2", layout(1, 3), {0x01, 0xFE, 0x80}, 3, {0x0100, 0xFE00, 0x8000}},
        {"byte per sample, other encoding", layout(2, 4), {0x7F}, 1, {0x7F00}},
        {"byte per sample, deep 4:2:2", layout(4, 3), {0xAB, 0xCD}, 2, {0xAB00, 0xCD00}},
        {"16-bit samples, 4:2:0", layout(3, 5, 1), {0x34, 0x12, 0xCD, 0xAB, 0x99}, 4, {0x1234, 0xABCD}},
        {"48-bit pixels", layout(4, 0, 1), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 6, {0x0201, 0x0403, 0x0605, 0}},
        {"48-bit pixels, other encoding", layout(3, 2, 1), {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}, 6,
         {0xEEFF, 0xCCDD, 0xAABB, 0}},
    };
    bothLoops([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The 0xAA fill shows any byte written past the produced samples.
            std::vector<uint8_t> out(64, 0xAA);
            size_t produced = 0;
            // wanted is 32, more than any input can give, so the input length alone limits each
            // case. In the first row, byte 3 = 0x03 supplies two low bits for each sample: (0xFF
            // << 2 | 3) << 6 = 0xFFC0, and the fourth sample is 0.
            EXPECT_EQ(unpackVideo(c.l, c.in.data(), c.in.size(), out.data(), out.size(), 32, &produced), c.consumed);
            // The 16-bit row leaves its fifth byte and the 48-bit row leaves its seventh byte
            // unconsumed, because each is only part of a unit.
            ASSERT_EQ(produced, c.out.size());
            EXPECT_EQ(samplesOf(out, produced), c.out);
            // The first byte after the produced samples must still hold the fill.
            EXPECT_EQ(out[2 * produced], 0xAA);
        }
    });
}

TEST(StreamUnpack, LayoutsNoCaseTakesUnpackNothing)
{
    const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // These mode and encoding pairs have no unpacking case, so nothing is consumed, produced or
    // written.
    for (const VideoLayout& l : {layout(5, 0), layout(-1, 5), layout(7, 4)}) {
        std::vector<uint8_t> out(64, 0xAA);
        size_t produced = 0;
        EXPECT_EQ(unpackVideo(l, in, sizeof in, out.data(), out.size(), 32, &produced), 0u);
        EXPECT_EQ(produced, 0u);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA));
    }
    // Colour mode outside 0 to 4 with encoding 3 still takes a byte per sample.
    std::vector<uint8_t> out(8);
    size_t produced = 0;
    // Four input bytes produce four samples here even though mode 6 is outside 0 to 4.
    EXPECT_EQ(unpackVideo(layout(6, 3), in, 4, out.data(), out.size(), 4, &produced), 4u);
}

// Long random streams, cut into odd-sized reads with the unconsumed bytes
// carried over, give the unit-by-unit result in both loop kinds.
TEST(StreamUnpack, ChunkedLongStreamsMatchUnitByUnit)
{
    // A fixed seed keeps the random stream the same on every run.
    std::mt19937 rng(5);
    std::vector<uint8_t> stream(6 * 1000);
    for (auto& b : stream) b = uint8_t(rng());
    struct Case {
        VideoLayout l;
        size_t unitBytes;
        // The unit function is the reference decoder: it writes unitSamples samples from unitBytes
        // input bytes.
        std::function<void(const uint8_t*, uint16_t*)> unit; // one unit's samples
        size_t unitSamples;
    } const cases[] = {
        {layout(1, 1), 4,
         [](const uint8_t* b, uint16_t* s) {
             // Bits 2k and 2k+1 of byte 3 are the low bits of sample k; the 10-bit value is then
             // shifted to the top of 16 bits.
             for (int k = 0; k < 3; ++k) s[k] = uint16_t((b[k] << 2 | ((b[3] >> (2 * k)) & 3)) << 6);
             s[3] = 0;
         },
         4},
        {layout(2, 5), 1, [](const uint8_t* b, uint16_t* s) { s[0] = uint16_t(b[0] << 8); }, 1},
        {layout(4, 5, 1), 2, [](const uint8_t* b, uint16_t* s) { s[0] = uint16_t(b[1] << 8 | b[0]); }, 1},
        {layout(3, 0, 1), 6,
         [](const uint8_t* b, uint16_t* s) {
             for (int k = 0; k < 3; ++k) s[k] = uint16_t(b[2 * k + 1] << 8 | b[2 * k]);
             s[3] = 0;
         },
         4},
    };
    for (const Case& c : cases) {
        // Three whole units stay in the stream after the frame; for 4-byte units that is 6000 / 4
        // - 3 = 1497 units.
        const size_t units = stream.size() / c.unitBytes - 3; // some stream left after the frame
        const size_t wanted = units * c.unitSamples;
        std::vector<uint16_t> expect(wanted);
        for (size_t u = 0; u < units; ++u) c.unit(stream.data() + u * c.unitBytes, expect.data() + u * c.unitSamples);
        bothLoops([&] {
            SCOPED_TRACE(c.unitBytes);
            // The output is 64 bytes longer than the frame, so overruns land in the 0xAA guard.
            std::vector<uint8_t> out(2 * wanted + 64, 0xAA);
            size_t produced = 0, pos = 0, staged = 0;
            while (produced < wanted) {
                // Each round adds 77 new bytes to the unconsumed ones, capped at what the stream
                // still holds. Because 77 is odd, reads end part-way through units.
                staged = std::min(staged + 77, stream.size() - pos);
                const size_t used =
                    unpackVideo(c.l, stream.data() + pos, staged, out.data(), 2 * wanted, wanted, &produced);
                // Whole units are consumed only.
                ASSERT_EQ(used % c.unitBytes, 0u);
                if (produced < wanted) {
                    ASSERT_LT(staged - used, c.unitBytes) << "only a partial unit stays behind";
                }
                // The bytes that were not used stay at the front of the next read, which starts at
                // pos.
                pos += used;
                staged -= used;
            }
            // Consumption stops at the last unit of the frame, leaving the three spare units
            // untouched.
            EXPECT_EQ(pos, units * c.unitBytes);
            EXPECT_EQ(samplesOf(out, wanted), expect);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + std::ptrdiff_t(2 * wanted), out.end()),
                      std::vector<uint8_t>(64, 0xAA));
        });
    }
}

TEST(StreamUnpack, PartialUnitWaitsForTheNextRead)
{
    const uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> out(64);
    size_t produced = 0;
    // 6-byte pixels: 10 bytes hold one whole unit.
    EXPECT_EQ(unpackVideo(layout(4, 0, 1), in, 10, out.data(), out.size(), 8, &produced), 6u);
    EXPECT_EQ(produced, 4u);
    // Five bytes are less than one unit, so nothing is taken and produced stays at 4.
    EXPECT_EQ(unpackVideo(layout(4, 0, 1), in + 6, 5, out.data(), out.size(), 8, &produced), 0u);
    // The unit is decoded once its sixth byte arrives, and writing resumes at sample 4.
    EXPECT_EQ(unpackVideo(layout(4, 0, 1), in + 6, 6, out.data(), out.size(), 8, &produced), 6u);
    EXPECT_EQ(produced, 8u);
    EXPECT_EQ(samplesOf(out, 8), (std::vector<uint16_t>{0x0201, 0x0403, 0x0605, 0, 0x0807, 0x0A09, 0x0C0B, 0}));
    // 4-byte units and 2-byte samples likewise.
    produced = 0;
    EXPECT_EQ(unpackVideo(layout(0, 0), in, 7, out.data(), out.size(), 8, &produced), 4u);
    EXPECT_EQ(produced, 4u);
    produced = 0;
    // The fifth byte stays behind for the next read.
    EXPECT_EQ(unpackVideo(layout(3, 5), in, 5, out.data(), out.size(), 8, &produced), 4u);
    EXPECT_EQ(produced, 2u);
}

TEST(StreamUnpack, RawCopiesExactlyTheFrameBytes)
{
    const uint32_t w = 64, h = 9;
    const VideoLayout l = layout(2, 0, 0, true);
    // For a raw layout this count is in bytes, and it equals frameBytes for the same size.
    const size_t wanted = samplesWanted(l, w, h);
    ASSERT_EQ(wanted, size_t(w) * h * 4);
    // 100 bytes beyond the frame check that copying stops at the frame end.
    std::vector<uint8_t> stream(wanted + 100);
    // Each position holds a byte derived from its index, so any shifted or repeated copy would
    // show.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> out(frameBytes(l, w, h) + 16, 0xAA);
    size_t produced = 0, pos = 0;
    while (pos < stream.size()) {
        const size_t n = std::min<size_t>(1000, stream.size() - pos);
        const size_t used = unpackVideo(l, stream.data() + pos, n, out.data(), frameBytes(l, w, h), wanted, &produced);
        // Once the frame is full a call consumes nothing, which ends the loop before the extra
        // bytes.
        if (used == 0) break;
        pos += used;
    }
    EXPECT_EQ(pos, wanted);
    EXPECT_EQ(produced, wanted);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(wanted), stream.begin()));
    EXPECT_EQ(out[wanted], 0xAA);
    // The buffer is viewed as samples only to pass it to postConvert; its bytes must come back
    // unchanged.
    postConvert(l, reinterpret_cast<uint16_t*>(out.data()), w, h, wanted); // nothing for raw
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(wanted), stream.begin()));
}

// The output stops at min(wanted, outBytes); bytes after it stay as they were.
TEST(StreamUnpack, NeverWritesPastWantedOrBuffer)
{
    std::vector<uint8_t> in(4096);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
    struct Case {
        VideoLayout l;
        size_t outBytes, wanted, produced, consumed;
    } const cases[] = {
        {layout(2, 0), 1024, 100, 100, 100},          // wanted ends on a unit
        {layout(2, 0), 1024, 102, 102, 104},          // wanted inside a unit: its first samples
        {layout(2, 0), 206, 1000, 103, 104},          // buffer of 103 samples
        {layout(1, 3), 1024, 333, 333, 333},          // a byte per sample
        {layout(1, 3), 333, 1000, 166, 166},          // odd buffer: whole samples only
        {layout(4, 0, 1), 2000, 999, 999, 6 * 250},   // 48-bit pixels cut at 3 samples
        {layout(3, 5, 1), 1024, 300, 300, 600},       // 16-bit samples
        {layout(2, 0, 0, true), 1000, 3000, 1000, 1000},
        {layout(2, 0, 0, true), 3000, 999, 999, 999},
    };
    bothLoops([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.outBytes);
            SCOPED_TRACE(c.wanted);
            std::vector<uint8_t> out(c.outBytes + 64, 0xAA);
            size_t produced = 0;
            EXPECT_EQ(unpackVideo(c.l, in.data(), in.size(), out.data(), c.outBytes, c.wanted, &produced), c.consumed);
            EXPECT_EQ(produced, c.produced);
            // produced counts bytes for raw layouts and 2-byte samples otherwise.
            const size_t end = c.l.raw ? produced : 2 * produced;
            for (size_t i = end; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "byte " << i;
            // A full frame takes nothing more.
            EXPECT_EQ(unpackVideo(c.l, in.data(), in.size(), out.data(), c.outBytes, c.wanted, &produced), 0u);
            EXPECT_EQ(produced, c.produced);
        }
    });
    // Unpacking resumes at *produced.
    std::vector<uint8_t> out(16, 0xAA);
    size_t produced = 2;
    // Writing starts at sample 2, so samples 0 and 1 keep the fill. The byte-per-sample input
    // bytes 7, 8 and 9 become 0x0700, 0x0800 and 0x0900.
    EXPECT_EQ(unpackVideo(layout(2, 3), in.data() + 7, 3, out.data(), out.size(), 8, &produced), 3u);
    EXPECT_EQ(produced, 5u);
    EXPECT_EQ(samplesOf(out, 5), (std::vector<uint16_t>{0xAAAA, 0xAAAA, 0x0700, 0x0800, 0x0900}));
}

// ---- conversions -------------------------------------------------------------

// h0 ... h7 of one 4:2:2 group and the two pixels it becomes.
const uint8_t kGroup[8] = {0xC0, 0x11, 0x80, 0x33, 0x40, 0x55, 0xFF, 0x77};
// x0 = 3 | 2 << 2 | 1 << 4 = 0x1B, x1 = 3 | 3 << 2 | 1 << 4 = 0x1F.
const std::vector<uint16_t> kGroupLow = {0x1100, 0x3300, 0x5500, 0x1B00, 0x1100, 0x7700, 0x5500, 0x1F00};
// In the deep modes the fourth sample of each pixel is 0. In both tables the two pixels share h1
// and h5 and take h3 and h7 respectively.
const std::vector<uint16_t> kGroupDeep = {0x1100, 0x3300, 0x5500, 0, 0x1100, 0x7700, 0x5500, 0};

TEST(StreamConvert, Ycbcr422Groups)
{
    // 6 groups over a 6 x 2 frame; the samples wanted end 4 samples into the
    // sixth group, which stays as unpacked.
    const uint32_t w = 6, h = 2;
    for (int32_t mode : {0, 1, 2, 3, 4}) {
        bothLoops([&] {
            SCOPED_TRACE(mode);
            std::vector<uint8_t> stream;
            // A 6 x 2 frame is 12 pixels, so 6 groups of 8 bytes cover it.
            for (int g = 0; g < 6; ++g) stream.insert(stream.end(), kGroup, kGroup + 8);
            const VideoLayout l = layout(mode, 3);
            std::vector<uint8_t> frame(frameBytes(l, w, h));
            size_t produced = 0;
            // With one byte per sample, 44 samples use 44 of the 48 stream bytes: 5 whole groups
            // and half of the sixth.
            ASSERT_EQ(unpackVideo(l, stream.data(), stream.size(), frame.data(), frame.size(), 44, &produced), 44u);
            // The whole frame of w x h x 4 samples is converted, including the unfilled tail.
            std::vector<uint16_t> s = samplesOf(frame, w * h * 4);
            postConvert(l, s.data(), w, h, 44);
            // Modes 0 to 2 fill the fourth sample of each pixel; modes 3 and 4 zero it.
            const std::vector<uint16_t>& group = mode <= 2 ? kGroupLow : kGroupDeep;
            for (size_t g = 0; g < 5; ++g)
                EXPECT_EQ(std::vector<uint16_t>(s.begin() + std::ptrdiff_t(8 * g), s.begin() + std::ptrdiff_t(8 * g + 8)),
                          group)
                    << "group " << g;
            // The partial sixth group keeps its unpacked values, each byte shifted up 8 bits.
            EXPECT_EQ(std::vector<uint16_t>(s.begin() + 40, s.begin() + 44),
                      (std::vector<uint16_t>{0xC000, 0x1100, 0x8000, 0x3300}));
        });
    }
}

TEST(StreamConvert, Ycbcr422StaysInsideTheFrame)
{
    // wanted larger than the frame: only the frame's 2 x 1 pixels convert.
    std::vector<uint16_t> s(16);
    for (size_t i = 0; i < 16; ++i) s[i] = uint16_t(kGroup[i % 8] << 8);
    // Wanted = 1000 goes past the 2 x 1 frame, which holds one group, so the samples after it
    // (from s[8]) are left alone.
    postConvert(layout(1, 3), s.data(), 2, 1, 1000);
    EXPECT_EQ(std::vector<uint16_t>(s.begin(), s.begin() + 8), kGroupLow);
    // 0xC000 is kGroup[0] << 8, the unconverted value.
    EXPECT_EQ(s[8], 0xC000);
}

// One pixel's four samples.
struct Px {
    uint16_t c[4];
};

// A frame buffer of w x h pixels plus guard pixels holding the half-width
// source lines src (h lines of w / 2 pixels) at its start.
struct Picture420 {
    uint32_t w, h;
    std::vector<uint16_t> buf;
    static constexpr size_t kGuard = 8;
    // The 0xEEEE fill marks both the guard pixels and the picture's unused tail.
    Picture420(uint32_t width, uint32_t height) : w(width), h(height), buf((size_t(width) * height + kGuard) * 4, 0xEEEE)
    {
        // Each source sample holds 0x1000 plus its index, so every converted sample shows which
        // source sample it came from.
        for (size_t i = 0; i < size_t(width / 2) * height * 4; ++i) buf[i] = uint16_t(0x1000 + i);
    }
    // Computes a source sample's value before conversion rather than reading it, because the
    // conversion overwrites the buffer in place.
    Px source(size_t row, size_t col) const
    {
        Px p;
        // Source lines are w / 2 pixels long.
        for (int k = 0; k < 4; ++k) p.c[k] = uint16_t(0x1000 + 4 * (row * (w / 2) + col) + size_t(k));
        return p;
    }
    // Reads the converted pixel at full width w.
    Px at(size_t row, size_t col) const
    {
        Px p;
        for (int k = 0; k < 4; ++k) p.c[k] = buf[4 * (row * w + col) + size_t(k)];
        return p;
    }
    // Only the guard after the w x h pixels is checked.
    bool guardIntact() const
    {
        for (size_t i = size_t(w) * h * 4; i < buf.size(); ++i)
            if (buf[i] != 0xEEEE) return false;
        return true;
    }
};

void expectPx(const Px& got, std::initializer_list<uint16_t> want, const char* where)
{
    EXPECT_EQ(std::vector<uint16_t>(got.c, got.c + 4), std::vector<uint16_t>(want)) << where;
}

TEST(StreamConvert, Ycbcr420TinyPictureByHand)
{
    // 4 x 2: source line 0 holds P = 1000..1003, Q = 1004..1007 and line 1
    // T = 1008..100B, U = 100C..100F.
    bothLoops([] {
        Picture420 p(4, 2);
        // 4 x 2 x 2 is 2 samples per pixel for the whole frame.
        postConvert(layout(2, 5), p.buf.data(), 4, 2, 4 * 2 * 2);
        for (size_t row : {0, 1}) {
            expectPx(p.at(row, 0), {0x1000, 0x1001, 0x1008, 0}, "P.c0 P.c1 T.c0");
            expectPx(p.at(row, 1), {0x1004, 0x1002, 0x100C, 0}, "Q.c0 P.c2 U.c0");
            expectPx(p.at(row, 2), {0x1000, 0x1005, 0x1008, 0}, "P.c0 Q.c1 T.c0");
            expectPx(p.at(row, 3), {0x1004, 0x1006, 0x100C, 0}, "Q.c0 Q.c2 U.c0");
        }
        EXPECT_TRUE(p.guardIntact());
    });
}

// Wider pictures: the top line pair too comes from unconverted sources (the
// conversion is in place and overwrites the source lines as it goes).
TEST(StreamConvert, Ycbcr420EveryLinePairFromItsSources)
{
    // The widths include values that are not a multiple of 4, and the heights include odd values
    // and 1.
    for (uint32_t w : {8u, 12u, 16u, 40u, 6u, 10u, 9u}) {
        for (uint32_t h : {2u, 4u, 6u, 3u, 5u, 1u}) {
            bothLoops([&] {
                SCOPED_TRACE(testing::Message() << w << " x " << h);
                Picture420 p(w, h);
                postConvert(layout(0, 5), p.buf.data(), w, h, size_t(w) * h * 2);
                EXPECT_TRUE(p.guardIntact());
                // half is the number of source pixels in a line, and pairs is the number of whole
                // source pairs; each pair feeds 4 output columns.
                const size_t half = w / 2, pairs = w / 4;
                for (size_t y = 0; y < h; ++y) {
                    // Odd heights: line 0 alone, pairs (1, 2), (3, 4) ...
                    const size_t r0 = h % 2 ? (y == 0 ? 0 : y - (y - 1) % 2) : y - y % 2;
                    const size_t r1 = h % 2 && y == 0 ? 0 : r0 + 1;
                    for (size_t x = 0; x < w; ++x) {
                        const size_t j = x / 4;
                        // Past the last whole source pair: the last source pixel stands in.
                        const size_t cp = j < pairs ? 2 * j : std::min(2 * pairs, half - 1);
                        const size_t cq = j < pairs ? 2 * j + 1 : std::min(2 * pairs + 1, half - 1);
                        const Px P = p.source(r0, cp), Q = p.source(r0, cq);
                        const Px T = p.source(r1, cp), U = p.source(r1, cq);
                        // The four columns of each group follow the order checked by hand in
                        // Ycbcr420TinyPictureByHand.
                        const Px want[4] = {{{P.c[0], P.c[1], T.c[0], 0}},
                                            {{Q.c[0], P.c[2], U.c[0], 0}},
                                            {{P.c[0], Q.c[1], T.c[0], 0}},
                                            {{Q.c[0], Q.c[2], U.c[0], 0}}};
                        const Px got = p.at(y, x);
                        ASSERT_EQ(std::vector<uint16_t>(got.c, got.c + 4),
                                  std::vector<uint16_t>(want[x % 4].c, want[x % 4].c + 4))
                            << "line " << y << " column " << x;
                    }
                }
            });
        }
    }
}

TEST(StreamConvert, Ycbcr420OddShapesByHand)
{
    // One line: its own partner.
    Picture420 one(4, 1);
    postConvert(layout(1, 5), one.buf.data(), 4, 1, 8);
    // With a single line, T and U are P and Q themselves.
    expectPx(one.at(0, 0), {0x1000, 0x1001, 0x1000, 0}, "P.c0 P.c1 P.c0");
    expectPx(one.at(0, 1), {0x1004, 0x1002, 0x1004, 0}, "Q.c0 P.c2 Q.c0");
    expectPx(one.at(0, 3), {0x1004, 0x1006, 0x1004, 0}, "Q.c0 Q.c2 Q.c0");
    EXPECT_TRUE(one.guardIntact());
    // Width 6: three source pixels a line; columns 4, 5 from the third alone.
    Picture420 six(6, 2);
    postConvert(layout(1, 5), six.buf.data(), 6, 2, 24);
    // R is source (0, 2) = 0x1000 + 4 x 2 = 0x1008, and the pixel below is source (1, 2) = 0x1000
    // + 4 x (3 + 2) = 0x1014.
    expectPx(six.at(1, 4), {0x1008, 0x1009, 0x1014, 0}, "R.c0 R.c1 below.c0");
    expectPx(six.at(1, 5), {0x1008, 0x100A, 0x1014, 0}, "R.c0 R.c2 below.c0");
    EXPECT_TRUE(six.guardIntact());
    // Width 1 has no source pixels; nothing changes.
    Picture420 narrow(1, 3);
    const std::vector<uint16_t> before = narrow.buf;
    // Width 1 gives width / 2 = 0 source pixels, so even the 0xEEEE fill stays.
    postConvert(layout(1, 5), narrow.buf.data(), 1, 3, 6);
    EXPECT_EQ(narrow.buf, before);
}

TEST(StreamConvert, NothingForOtherLayouts)
{
    std::vector<uint16_t> s(8 * 4 * 4);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint16_t(i * 257);
    const std::vector<uint16_t> before = s;
    // The layouts listed are 4:2:0 with packing 1, encoding 0 and 4, raw layouts with encoding 3
    // and 5, and a mode outside 0 to 4.
    for (const VideoLayout& l : {layout(3, 5, 1), layout(4, 5, 1), layout(2, 0), layout(2, 4), layout(2, 3, 0, true),
                                 layout(2, 5, 0, true), layout(5, 3)}) {
        // The same buffer is passed to each layout in turn; it must still equal before after every
        // call.
        postConvert(l, s.data(), 8, 4, s.size());
        EXPECT_EQ(s, before) << l.colourMode << " " << l.encoding << " " << l.raw;
    }
}

// ---- audio --------------------------------------------------------------------

TEST(StreamAudio, Attributes)
{
    struct {
        uint32_t attributes, channels, rateCode, rate, bitCode, bits, audioFormat, format;
    } const cases[] = {
        {0x1231, 2, 3, 48000, 2, 20, 1, 112},  {0x1011, 2, 1, 32000, 0, 16, 1, 100},
        {0x1201, 2, 0, 0, 2, 20, 1, 0},        {0x1377, 8, 7, 192000, 3, 24, 1, 126},
        {0x2120, 1, 2, 44100, 1, 16, 2, 101},  {0xFFFFFF4C, 5, 4, 88200, 3, 24, 15, 123},
    };
    for (const auto& c : cases) {
        const AudioFormat f = decodeAudioAttributes(c.attributes);
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.rateCode, c.rateCode);
        EXPECT_EQ(f.sampleRate, c.rate);
        EXPECT_EQ(f.bitCode, c.bitCode);
        EXPECT_EQ(f.bitsPerSample, c.bits);
        EXPECT_EQ(f.audioFormat, c.audioFormat);
        EXPECT_EQ(f.format, c.format);
    }
}

TEST(StreamAudio, SampleWords)
{
    std::vector<uint8_t> in(20);
    // A word with bit 31 set carries a sample in bits 8..23: 0x80ABCD12 gives 0xABCD.
    putLe32(in, 0, 0x80ABCD12); // sample 0xABCD
    putLe32(in, 4, 0x00ABCD12); // bit 31 clear: skipped
    putLe32(in, 8, 0xFF123456); // sample 0x1234
    putLe32(in, 12, 0x7FFFFFFF);
    putLe32(in, 16, 0x80000000); // sample 0
    std::vector<uint16_t> out(3, 0xAAAA);
    size_t produced = 0;
    // Both words are consumed, but only the first adds a sample.
    EXPECT_EQ(takeAudioSamples(in.data(), 2, out.data(), 3, &produced), 2u);
    EXPECT_EQ(produced, 1u);
    // Writing resumes at sample 1. All three words are consumed, and 0x7FFFFFFF is skipped because
    // its bit 31 is clear.
    EXPECT_EQ(takeAudioSamples(in.data() + 8, 3, out.data(), 3, &produced), 3u);
    EXPECT_EQ(produced, 3u);
    EXPECT_EQ(out, (std::vector<uint16_t>{0xABCD, 0x1234, 0x0000}));

    // Stops as soon as enough samples are there: the next words stay.
    std::vector<uint16_t> two(2, 0xAAAA);
    produced = 0;
    // Words 0 and 2 fill the two slots, so word 3 and word 4 are not consumed: 3 words are used.
    EXPECT_EQ(takeAudioSamples(in.data(), 5, two.data(), 2, &produced), 3u);
    EXPECT_EQ(produced, 2u);
    // With the output already full, no word is taken.
    EXPECT_EQ(takeAudioSamples(in.data() + 12, 2, two.data(), 2, &produced), 0u);
    EXPECT_EQ(two, (std::vector<uint16_t>{0xABCD, 0x1234}));
}

}  // namespace
