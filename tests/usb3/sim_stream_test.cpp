// The simulated instrument's capture side at the driver level: the module
// layout, the link, HPD and CVI registers derived from what the scenario
// plugs in, the DSB's capture registers, the video and audio streams on 0x84
// and 0x85 (decoded here with the protocol's own unpacking rules, written
// independently of the simulator's encoder) and the stream faults.
#include <chrono>
#include <functional>
#include <map>
#include <cstring>
#include <optional>
#include <thread>

#include "sim_fixture.h"
#include "sim_driver.h"
#include "sim_wire.h"
#include "transport/usb/UsbDevice.h"
#include "usb3/TestPattern.h"

using vkvx::sim::Instrument;
using vkvx::sim::Simulator;
using vkvx::usb::getLe32;
using vkvx::usb::UsbDriverDevice;
using vkvx::usb::UsbEndPoint;
namespace pattern = vkvx::sim::pattern;

using namespace sim_wire;

namespace {

// The DSB's capture registers sit at offsets 0x10 to 0x14 from its block at 0x100, the base the
// layout test expects for the first module of type 1. The tests write kSel to pick the input,
// kControl 1 to start and 0 to stop, and read kStatus as idle (0), capturing with nothing to send
// (1) or a frame transfer starting (3).
constexpr uint32_t kDsb = 0x100, kSel = kDsb + 0x10, kMode = kDsb + 0x11, kControl = kDsb + 0x12,
                   kStatus = kDsb + 0x13, kFrameCount = kDsb + 0x14;
// The first word of each header: a video header is eight words (32 bytes) and an audio header
// seven (28 bytes). headers() looks for these values at every byte offset.
constexpr uint32_t kVideoSync = 0x0B44560B, kAudioSync = 0x0B44410B;

// KVX-P13 is the default model because it has the HDMI connectors that most tests plug sources
// into. The extra keys follow the serial after a comma only when there are any, so an empty string
// gives a bare instrument.
std::string instrument(const std::string& keys, const std::string& model = "KVX-P13")
{
    return R"({"instruments":[{"model":")" + model + R"(","serial":"1A2B3C4D5E6F7G8H")" +
           (keys.empty() ? "" : "," + keys) + "}]}";
}

// HDMI in and DP in get sources and both outputs get sinks. The DP link numbers (2 lanes, bit rate
// 10, swings 1 and 2, pre-emphasis 3 and 0) come back in the link test as 0x100B = 2, 0x100C = 10,
// 0x1009 = 0x0201 and 0x100A = 0x0003, one byte per lane.
const char* kPlugged = R"("inputs":{
    "hdmi_in":{"video":{"width":1920,"height":1080,"fps":60,"bits_per_pixel":24},
               "audio":{"rate":48000,"bits":16,"channels":2,"tone_hz":[1000,1500]}},
    "dp_in":{"video":{"width":1280,"height":720,"fps":50,"encoding":3,"bits_per_pixel":24,"interlaced":true},
             "lanes":2,"bit_rate":10,"voltage_swing":[1,2],"pre_emphasis":[3,0]},
    "hdmi_out":{"sink":true},
    "dp_out":{"sink":true,"lanes":1,"bit_rate":6}})";

// A header found in the stream, with where it was.
struct Header {
    // The byte offset of the sync word in the collected data, which need not be word aligned.
    size_t offset = 0;
    // The tests read w[1] as the frame or packet number, w[3] as the payload size in words, w[6]
    // as the format bits and, for video, w[7] as width | height << 16. Audio headers fill seven
    // words and leave w[7] at 0.
    uint32_t w[8] = {};
};

// One instrument reached through the driver layer with hand-made requests.
class Stream : public usb3_test::DriverLevel {
protected:
    // One IN transfer on a stream endpoint; nullopt when it failed (time-out).
    std::optional<std::vector<uint8_t>> receive(uint8_t endpoint, uint32_t room, int timeoutMs = 500)
    {
        // A null endpoint, for a number the device does not have, gives nullopt rather than a
        // crash.
        UsbEndPoint* e = dev->FindEndpoint(endpoint);
        if (!e) return std::nullopt;
        // The time-out is stored on the endpoint object and stays set, so every call sets it
        // again; otherwise a short time-out from one check would carry over to the next transfer.
        e->timeout_ms = timeoutMs;
        std::vector<uint8_t> data(room);
        // length goes in as the room in the buffer and comes back as the bytes actually received.
        uint32_t length = room;
        // A time-out and an overrun both fail the transfer, so a stalled or stopped stream shows
        // up here as nullopt.
        if (!e->Transfer(data.data(), &length)) return std::nullopt;
        data.resize(length);
        return data;
    }
    // Reads transfers of 65536 bytes until at least bytes are in.
    std::vector<uint8_t> collect(uint8_t endpoint, size_t bytes, size_t* first = nullptr)
    {
        std::vector<uint8_t> all;
        while (all.size() < bytes) {
            // Each request offers 65536 bytes, so one transfer can carry several small frames, or
            // part of a large one.
            auto got = receive(endpoint, 65536);
            if (!got) {
                // The loop stops at the first failed transfer and returns what it has, so the
                // result can be shorter than bytes; callers check the header count before they
                // index into it.
                ADD_FAILURE() << "the stream stopped after " << all.size() << " bytes";
                break;
            }
            // Records only the size of the first transfer, which the format test uses to see that
            // small frames were packed together.
            if (first && all.empty()) *first = got->size();
            all.insert(all.end(), got->begin(), got->end());
        }
        return all;
    }
    // Stopping first makes each capture a fresh start, so frame numbers begin again at 0, as the
    // restart test shows. A failed ASSERT here returns from this helper only, and the calling test
    // goes on.
    void capture(uint32_t sel)
    {
        ASSERT_TRUE(write(kControl, 0));
        ASSERT_TRUE(write(kSel, sel));
        ASSERT_TRUE(write(kControl, 1));
    }
};

// Every header (by either sync word of the kind) in data, scanning each byte
// offset, skipping the bytes a header covers; words beyond the data read 0.
std::vector<Header> headers(const std::vector<uint8_t>& data, uint32_t sync, size_t words, size_t from = 0)
{
    std::vector<Header> found;
    // Every byte offset is tried, not only multiples of four, because a header may follow garbage
    // or a truncated frame at any byte.
    for (size_t i = from; i + 4 <= data.size(); ++i) {
        if (getLe32(&data[i]) != sync) continue;
        Header h;
        h.offset = i;
        // A word is read only when all four of its bytes are in the data. Example: with 30 bytes
        // and a header at offset 0, words 0 to 6 (bytes 0 to 27) are read, and w[7], which needs
        // bytes 28 to 31, stays 0.
        for (size_t w = 0; w < words; ++w) h.w[w] = i + 4 * w + 4 <= data.size() ? getLe32(&data[i + 4 * w]) : 0;
        found.push_back(h);
    }
    return found;
}

// The protocol's unpacking and post-conversion of one frame's pixel data,
// from the colour mode (the video-mode block's bits per pixel), the pixel
// encoding and the packing: four 16-bit samples per pixel.
std::vector<uint16_t> decode(const uint8_t* p, size_t length, uint32_t bpp, uint32_t e, uint32_t packing,
                             uint32_t width, uint32_t height)
{
    // Maps bits per pixel to a colour mode: 18 gives 0, 24 gives 1 (3 when the encoding is 3), 36
    // gives 3, 48 gives 4, and anything else, such as 32, gives 2. Modes 0 to 2 use byte-sized
    // samples and modes 3 and 4 sixteen-bit ones, except as the encoding changes below.
    uint32_t c = bpp == 18 ? 0 : bpp == 24 ? (e == 3 ? 3 : 1) : bpp == 36 ? 3 : bpp == 48 ? 4 : 2;
    // The number of samples to unpack: four per pixel. Encoding 5 without packing carries a
    // half-width picture, so half as many.
    size_t wanted = size_t(width) * height * 4;
    if (e == 5 && packing == 0) wanted /= 2;
    // The output is always full size and zero filled, so data that ends early leaves zeros, which
    // the pixel comparison then counts as bad.
    std::vector<uint16_t> s(size_t(width) * height * 4, 0);
    size_t k = 0, at = 0;
    while (k < wanted && at < length) {
        // Packed RGB in modes 0 to 2 uses four bytes per pixel: three 8-bit high parts, with the
        // two low bits of each taken from b[3], give 10-bit values shifted up to 16 bits. Example:
        // b[0] = 0xFF with b[3] & 3 = 3 gives 0x3FF << 6 = 0xFFC0.
        if (c <= 2 && e < 3) {
            if (at + 4 > length) break;
            const uint8_t* b = p + at;
            s[k++] = uint16_t((b[0] << 2 | (b[3] & 3)) << 6);
            s[k++] = uint16_t((b[1] << 2 | ((b[3] >> 2) & 3)) << 6);
            s[k++] = uint16_t((b[2] << 2 | ((b[3] >> 4) & 3)) << 6);
            s[k++] = 0;
            at += 4;
        } else if ((c <= 2 && e >= 3) || e == 3) {
            s[k++] = uint16_t(p[at++] << 8);
        } else if (e == 5) {
            if (at + 2 > length) break;
            s[k++] = uint16_t(p[at + 1] << 8 | p[at]);
            at += 2;
        } else {
            if (at + 6 > length) break;
            const uint8_t* b = p + at;
            s[k++] = uint16_t(b[1] << 8 | b[0]);
            s[k++] = uint16_t(b[3] << 8 | b[2]);
            s[k++] = uint16_t(b[5] << 8 | b[4]);
            s[k++] = 0;
            at += 6;
        }
    }
    // Encoding 3 turns each group of eight samples into two pixels. The pixels share samples 1 and
    // 5 and differ only in their middle sample, 3 against 7. In modes 0 to 2 the fourth sample
    // collects the top two bits of samples 0, 2 (or 6 for the second pixel) and 4 into bits 0 to
    // 5. Only whole groups are converted.
    if (e == 3) {
        for (size_t g = 0; g + 8 <= wanted / 8 * 8; g += 8) {
            uint16_t h[8];
            for (int i = 0; i < 8; ++i) h[i] = s[g + i] >> 8;
            uint16_t x0 = 0, x1 = 0;
            if (c <= 2) {
                x0 = uint16_t((h[0] >> 6) | ((h[2] >> 4) & 0x0C) | ((h[4] >> 2) & 0x30));
                x1 = uint16_t((h[0] >> 6) | ((h[6] >> 4) & 0x0C) | ((h[4] >> 2) & 0x30));
            }
            const uint16_t a[8] = {h[1], h[3], h[5], x0, h[1], h[7], h[5], x1};
            for (int i = 0; i < 8; ++i) s[g + i] = uint16_t(a[i] << 8);
        }
    }
    if (e == 5 && c <= 2) {
        // Taken from a copy of the half-width picture: done in place, the
        // first line pair's output would overwrite source pixels of its
        // second line before they are read.
        const std::vector<uint16_t> half_picture(s.begin(), s.begin() + long(wanted));
        // The scenario refuses encoding-5 widths that are not divisible by 4, so the width / 4
        // column groups cover every output column. Example: width 160 gives half 80, and j runs
        // from 0 to 39, writing columns 0 to 159.
        const uint32_t half = width / 2;
        // Signed counters let r and j step below zero to end the loops; unsigned ones would wrap
        // around instead.
        for (int64_t r = int64_t(height) - 2; r >= 0; r -= 2) {
            for (int64_t j = int64_t(half / 2) - 1; j >= 0; --j) {
                auto src = [&](int64_t row, int64_t col, int i) {
                    return half_picture[size_t((row * half + col) * 4 + i)];
                };
                // Two neighbouring half-width pixels P and Q on row r, and the first samples T and
                // U of the same two columns on row r + 1, make four output pixels. Sample 0
                // alternates P[0] and Q[0], the middle samples are P[1], P[2], Q[1] and Q[2] in
                // turn, and sample 2 alternates T and U.
                const uint16_t P[3] = {src(r, 2 * j, 0), src(r, 2 * j, 1), src(r, 2 * j, 2)};
                const uint16_t Q[3] = {src(r, 2 * j + 1, 0), src(r, 2 * j + 1, 1), src(r, 2 * j + 1, 2)};
                const uint16_t T = src(r + 1, 2 * j, 0), U = src(r + 1, 2 * j + 1, 0);
                const uint16_t out[4][4] = {
                    {P[0], P[1], T, 0}, {Q[0], P[2], U, 0}, {P[0], Q[1], T, 0}, {Q[0], Q[2], U, 0}};
                // Both rows of the pair get the same four pixels.
                for (int64_t row = r; row <= r + 1; ++row) {
                    for (int q = 0; q < 4; ++q) {
                        for (int i = 0; i < 4; ++i) s[size_t((row * width + 4 * j + q) * 4 + i)] = out[q][i];
                    }
                }
            }
        }
    }
    return s;
}

// ---- layout and registers ----

TEST_F(Stream, ModulesSitWhereTheConnectorBaseRuleLooks)
{
    // Checks the P13 model, which has HDMI, and the P30 USB-C model.
    for (const char* model : {"KVX-P13", "KVX-P30"}) {
        start(instrument("", model));
        auto root = fifo(0xF000, 4);
        ASSERT_TRUE(root);
        // emplace keeps the first entry of each type, so each check is against the lowest-numbered
        // module of that type in the directory.
        std::map<uint32_t, uint32_t> firstOfType;
        // Root word 3 is the entry count, and each entry's word 1 is its type and word 2 its base
        // register.
        for (uint32_t i = 1; i <= (*root)[3]; ++i) {
            auto e = fifo(0xF000 + i, 4);
            ASSERT_TRUE(e && e->size() == 4);
            firstOfType.emplace((*e)[1], (*e)[2]);
        }
        EXPECT_EQ(firstOfType[1], 0x100u) << model;
        EXPECT_EQ(firstOfType[4], 0xD0u) << model;
        EXPECT_EQ(firstOfType[33], 0x1000u) << model;
        EXPECT_EQ(firstOfType[34], 0x1200u) << model;
        if (std::string(model) == "KVX-P13") {
            EXPECT_EQ(firstOfType[35], 0x1400u);
            EXPECT_EQ(firstOfType[36], 0x1800u);
        } else {
            EXPECT_EQ(firstOfType.count(35) + firstOfType.count(36), 0u) << "no HDMI on the USB-C model";
            // 0xE40 is the PD controller's version register, answering here with the model's
            // default.
            EXPECT_EQ(value(0xE40), 0x00010002u) << "connector 0's block is the PD controller";
        }
    }
}

TEST_F(Stream, LinkHpdAndCviRegistersFollowWhatIsPluggedIn)
{
    start(instrument(kPlugged));
    // HDMI in (CVI at 0x140): 1080p60, 24 bits, RGB.
    EXPECT_EQ(value(0x140), (1u << 10) | (1u << 11));
    // The frame rate in thousandths of a frame per second: 60 fps reads 60000.
    EXPECT_EQ(value(0x149), 60000u);
    // The pixel clock in kHz from the total frame size: 2200 × 1125 × 60 / 1000 = 148500.
    EXPECT_EQ(value(0x14C), 2200u * 1125 * 60 / 1000);
    // The video-mode block: total width and height, active width and height, the encoding in word
    // 5 and the bits per pixel in word 7.
    EXPECT_EQ(fifo(0x150, 8), (std::vector<uint32_t>{2200, 1125, 1920, 1080, 0, 0, 0, 24}));
    EXPECT_EQ(value(0x1401), 0x75u);
    // HDMI in's HPD line reads high.
    EXPECT_EQ(value(0x1402), 1u);
    // DP in (CVI at 0x160): interlaced 4:2:2, a two-lane link.
    EXPECT_EQ(value(0x160), (1u << 10) | (1u << 11) | (1u << 7));
    EXPECT_EQ(value(0x169), 50000u);
    auto mode = fifo(0x170, 8);
    ASSERT_TRUE(mode);
    EXPECT_EQ((*mode)[2], 1280u);
    EXPECT_EQ((*mode)[3], 720u);
    EXPECT_EQ((*mode)[5], 3u);
    EXPECT_EQ((*mode)[7], 24u);
    // 0x100B through 0x100C give the lane count and bit rate of kPlugged's DP source, and 0x1010
    // reports its HPD line.
    EXPECT_EQ(value(0x100F), 0x0707u);
    EXPECT_EQ(value(0x1009), 0x0201u);
    EXPECT_EQ(value(0x100A), 0x0003u);
    EXPECT_EQ(value(0x100B), 2u);
    EXPECT_EQ(value(0x100C), 10u);
    EXPECT_EQ(value(0x1010), 1u);
    // Outputs: a sink on each.
    EXPECT_EQ(value(0x1802), 1u);
    EXPECT_EQ(value(0x180D), 1u);
    EXPECT_EQ(value(0x120D), 1u);
    EXPECT_EQ(value(0x120B), 1u);
    EXPECT_EQ(value(0x120C), 6u);
    EXPECT_EQ(value(0x120F), 0x07u);
    // Nothing on S/PDIF.
    EXPECT_EQ(value(0x180), 0u);

    // A source changed with edit: the registers follow.
    edit([](Instrument& in) {
        in.inputs.hdmiIn.video.format.width = 3840;
        in.inputs.hdmiIn.video.format.height = 2160;
        in.inputs.dpIn.plugged = false;
        in.inputs.hdmiOut.plugged = false;
    });
    EXPECT_EQ(value(0x152), 3840u);
    EXPECT_EQ(value(0x1401), 0x77u) << "TMDS clock above 340 MHz";
    EXPECT_EQ(value(0x160), 0u);
    EXPECT_EQ(value(0x100B), 0u);
    EXPECT_EQ(value(0x100F), 0u);
    EXPECT_EQ(value(0x1010), 0u);
    EXPECT_EQ(value(0x1802), 0u);

    // A raw register set with edit stays until the inputs change again.
    edit([](Instrument& in) { in.regs[0x100B] = 3; });
    edit([](Instrument& in) { in.faults.lateMs = 0; });
    EXPECT_EQ(value(0x100B), 3u);
    edit([](Instrument& in) { in.inputs.dpIn.plugged = true; });
    EXPECT_EQ(value(0x100B), 2u);

    // No signal, no lock.
    edit([](Instrument& in) { in.inputs.hdmiIn.locked = false; });
    EXPECT_EQ(value(0x140), 1u << 10);
    EXPECT_EQ(value(0x1401), 0x03u) << "clock detected, channels not locked";
    EXPECT_EQ(value(0x149), 0u);
    edit([](Instrument& in) { in.inputs.hdmiIn.signal = false; });
    EXPECT_EQ(value(0x140), 0u);
    EXPECT_EQ(value(0x1401), 0u);
}

TEST_F(Stream, TheSharedCviBlockMeasuresTheSelectedInputAndFramesCarryTheSourceAttributes)
{
    // Inserts a DVI source just before the "hdmi_out" key, so that this test can switch the shared
    // CVI block between DVI and HDMI.
    start(instrument(std::string(kPlugged).replace(std::string(kPlugged).find("\"hdmi_out\""), 0,
                                                   R"("dvi_in":{"video":{"width":800,"height":600,"fps":75}},)")));
    EXPECT_EQ(value(0x152), 1920u);
    // Selection 2 captures DVI, 3 HDMI and 4 DisplayPort. The shared CVI block at 0x140 measures
    // whichever is selected.
    capture(2);
    EXPECT_EQ(value(0x152), 800u) << "DVI selected";
    EXPECT_EQ(value(0x149), 75000u);
    capture(3);
    EXPECT_EQ(value(0x152), 1920u);

    // DisplayPort in: interlaced 4:2:2, ITU-709.
    capture(4);
    auto data = receive(0x84, 65536);
    ASSERT_TRUE(data && data->size() >= 32);
    EXPECT_EQ(getLe32(&(*data)[0]), kVideoSync);
    // Header word 6, at byte 24, holds encoding code 1 in bits 16 to 18, the value the format test
    // gives 4:2:2 (encoding 3). Word 7, at byte 28, is 1280 | 720 << 16.
    EXPECT_EQ(getLe32(&(*data)[24]), (1u << 8) | (1u << 16) | (2u << 20));
    EXPECT_EQ(getLe32(&(*data)[28]), 1280u | 720u << 16);
}

TEST_F(Stream, HpdControlDrivesTheSinksLine)
{
    start(instrument(kPlugged));
    // DisplayPort: 0x11 drives, 0x10 reports; low HPD stops the source.
    ASSERT_TRUE(write(0x1011, 0));
    EXPECT_EQ(value(0x1010), 0u);
    EXPECT_EQ(value(0x100B), 0u);
    EXPECT_EQ(value(0x160), 0u);
    ASSERT_TRUE(write(0x1011, 1));
    EXPECT_EQ(value(0x1010), 1u);
    EXPECT_EQ(value(0x100B), 2u);
    EXPECT_EQ(value(0x160) & (1u << 11), 1u << 11);
    // HDMI: 0x02 is read and written.
    ASSERT_TRUE(write(0x1402, 0));
    EXPECT_EQ(value(0x1402), 0u);
    EXPECT_EQ(value(0x1401), 0u);
    EXPECT_EQ(value(0x140), 0u);
    ASSERT_TRUE(write(0x1402, 1));
    EXPECT_EQ(value(0x1401), 0x75u);
    // Unplugged, the line reads low whatever was written.
    edit([](Instrument& in) { in.inputs.hdmiIn.plugged = false; });
    EXPECT_EQ(value(0x1402), 0u);
}

// ---- DSB capture registers ----

TEST_F(Stream, CaptureRegistersAsTheDeviceChecksThem)
{
    start(instrument(kPlugged));
    EXPECT_EQ(value(kStatus), 0u) << "idle";
    // Selection 6, control value 2 and any write to the read-only status register are all refused.
    EXPECT_FALSE(write(kSel, 6));
    EXPECT_FALSE(write(kControl, 2));
    EXPECT_FALSE(write(kStatus, 3));
    ASSERT_TRUE(write(kFrameCount, 101));
    EXPECT_EQ(value(kFrameCount), 101u);
    ASSERT_TRUE(write(kMode, 1));
    EXPECT_EQ(value(kMode), 1u);

    // With an HDMI source the status goes to 3 at once; stopping returns it to 0.
    capture(3);
    EXPECT_EQ(value(kStatus), 3u) << "a frame transfer is starting";
    ASSERT_TRUE(write(kControl, 0));
    EXPECT_EQ(value(kStatus), 0u);
    // An input without a source: capturing, nothing to send.
    capture(0);
    EXPECT_EQ(value(kStatus), 1u);
    // A dsb_status fault overrides the status that is read back. Setting it to -1 below removes
    // the override.
    edit([](Instrument& in) { in.faults.stream.dsbStatus = 7; });
    EXPECT_EQ(value(kStatus), 7u);
    // The generator: on with a size.
    edit([](Instrument& in) { in.faults.stream.dsbStatus = -1; });
    capture(1);
    EXPECT_EQ(value(kStatus), 1u);
    // The generator's width goes in 0xD1, its height in 0xD2, and 0xD0 takes only 0 or 1 to switch
    // it. Once it is on, the status reaches 3.
    ASSERT_TRUE(write(0xD1, 64));
    ASSERT_TRUE(write(0xD2, 32));
    EXPECT_FALSE(write(0xD0, 2));
    ASSERT_TRUE(write(0xD0, 1));
    EXPECT_EQ(value(kStatus), 3u);
}

// ---- video ----

struct Format {
    // A video format as the scenario gives it, matched field for field by pattern::VideoFormat.
    uint32_t bpp, encoding, packing, width, height;
};

TEST_F(Stream, FramesDecodeToTheTestPatternInEveryFormat)
{
    // Covers RGB, encoding 3 and encoding 5 at each colour mode the decoder handles, with packing
    // 1 for the 36- and 48-bit modes. Every width leaves room for the 32 counter blocks.
    const Format formats[] = {
        {24, 0, 0, 160, 24}, {32, 0, 0, 160, 24}, {18, 0, 0, 128, 20}, {24, 3, 0, 160, 24}, {32, 3, 0, 128, 20},
        {24, 5, 0, 160, 24}, {32, 5, 0, 128, 20}, {36, 0, 1, 160, 24}, {48, 0, 1, 128, 20},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(testing::Message() << f.bpp << " bits, encoding " << f.encoding);
        // At 120 fps a frame comes about every 8 ms, so the 30 ms sleep below lets several frames
        // wait before the first read.
        start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":)" + std::to_string(f.width) + R"(,"height":)" +
                         std::to_string(f.height) + R"(,"fps":120,"bits_per_pixel":)" + std::to_string(f.bpp) +
                         R"(,"encoding":)" + std::to_string(f.encoding) + "}}}"));
        const pattern::VideoFormat vf{f.width, f.height, f.bpp, f.encoding, f.packing};
        // A frame on the wire is the 32-byte header followed by the pixel payload.
        const size_t frame = 32 + pattern::frameBytes(vf);
        capture(3);
        // Several small frames wait: they share transfers.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        size_t first = 0;
        std::vector<uint8_t> data = collect(0x84, 6 * frame, &first);
        std::vector<Header> hs = headers(data, kVideoSync, 8);
        ASSERT_GE(first, 2 * frame) << "the first transfer holds several frames";
        ASSERT_GE(hs.size(), 5u);
        // The stream starts on a header, with no bytes before it.
        EXPECT_EQ(hs[0].offset, 0u);
        for (size_t i = 0; i + 1 < hs.size(); ++i) {
            const Header& h = hs[i];
            // Because headers() scans every byte, a sync value inside the pixel data would appear
            // as an extra header and break this spacing.
            EXPECT_EQ(hs[i + 1].offset - h.offset, frame) << "no sync word inside the pixel data";
            // Frame numbers count up (a busy host may lose a frame or two).
            EXPECT_GT(hs[i + 1].w[1], h.w[1]);
            // w[3] is the payload size in words, rounded up.
            EXPECT_EQ(h.w[3], (pattern::frameBytes(vf) + 3) / 4);
            EXPECT_EQ(h.w[6] >> 14 & 3, f.packing);
            // Bits 16 to 18 code the encoding: 0 for RGB, 1 for encoding 3 and 3 for encoding 5.
            EXPECT_EQ(h.w[6] >> 16 & 7, f.encoding == 3 ? 1u : f.encoding == 5 ? 3u : 0u);
            // Encoding 5 reports the half-width picture it carries.
            EXPECT_EQ(h.w[7] & 0xFFFF, f.encoding == 5 ? f.width / 2 : f.width);
            EXPECT_EQ(h.w[7] >> 16, f.height);
            const uint32_t n = h.w[1];
            std::vector<uint16_t> s =
                decode(&data[h.offset + 32], pattern::frameBytes(vf), f.bpp, f.encoding, f.packing, f.width, f.height);
            size_t bad = 0;
            for (uint32_t y = 0; y < f.height; ++y) {
                for (uint32_t x = 0; x < f.width; ++x) {
                    auto want = pattern::expectedPixel(vf, x, y, n);
                    // Counts every sample that differs from the pattern; the fourth sample is
                    // compared too.
                    for (int c = 0; c < 4; ++c) bad += s[(size_t(y) * f.width + x) * 4 + c] != want[c];
                }
            }
            EXPECT_EQ(bad, 0u) << "frame " << n;
            // The counter reads back the frame number: bit 31 - b in block b
            // of the decoded picture's luma (G for RGB, Y for YCbCr).
            uint32_t counter = 0;
            const uint32_t block = pattern::counterBlock(f.width);
            ASSERT_LE(32 * block, f.width);
            // Samples pixel b × block + 1 on row 0, bit 31 first. Example at width 256 with block
            // 8: frame 5 sets only bits 0 and 2, so block 31 (x = 249) and block 29 read bright
            // and block 30 reads dark.
            for (uint32_t b = 0; b < 32; ++b) counter = counter << 1 | (s[(b * block + 1) * 4 + 1] > 0x8000 ? 1 : 0);
            EXPECT_EQ(counter, n);
        }
    }
}

TEST_F(Stream, ExpectedPixelsAreThePicture)
{
    // The bars, the ramp and the counter as a reader sees them at 48 bits.
    const pattern::VideoFormat f{256, 64, 48, 0, 1};
    // On row 30 the bars run from white at x = 0 to black at x = 255. At 48 bits, full scale is
    // 0xFFFF.
    EXPECT_EQ(pattern::expectedPixel(f, 0, 30, 5), (std::array<uint16_t, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0}));
    EXPECT_EQ(pattern::expectedPixel(f, 255, 30, 5), (std::array<uint16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pattern::expectedPixel(f, 255, 63, 5), (std::array<uint16_t, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0}));
    // Row 0 holds the counter. For frame 5 (binary 101), block 31 (bit 0) is white and block 30
    // (bit 1) is black.
    EXPECT_EQ(pattern::expectedPixel(f, 31 * 8, 0, 5), (std::array<uint16_t, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0}));
    EXPECT_EQ(pattern::expectedPixel(f, 30 * 8, 0, 5), (std::array<uint16_t, 4>{0, 0, 0, 0}));
    // The moving bar (red 0x2000, green 0x8000, blue 0xE000), blue first.
    EXPECT_EQ(pattern::expectedPixel(f, 5 * 8, 40, 5), (std::array<uint16_t, 4>{0xE000, 0x8000, 0x2000, 0}));
    // YCbCr white and black (limited range), Cr first.
    const pattern::VideoFormat y{256, 64, 24, 3, 0};
    // Limited-range YCbCr: white is Y 235 and black Y 16, with both chroma samples at 128.
    EXPECT_EQ(pattern::expectedPixel(y, 0, 30, 5), (std::array<uint16_t, 4>{128 << 8, 235 << 8, 128 << 8, 0}));
    EXPECT_EQ(pattern::expectedPixel(y, 255, 30, 5), (std::array<uint16_t, 4>{128 << 8, 16 << 8, 128 << 8, 0}));
}

TEST_F(Stream, BigFramesSpanTransfersAndHeadersLandAnywhere)
{
    start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":1920,"height":1080,"fps":60,"bits_per_pixel":32}}})"));
    const pattern::VideoFormat vf{1920, 1080, 32, 0, 0};
    // At four bytes a pixel, the offset decode is given below, the frame is 8294400 + 32 bytes.
    // That leaves a remainder of 36896 from 65536, so the second header falls inside a transfer.
    const size_t frame = 32 + pattern::frameBytes(vf);
    capture(3);
    std::vector<uint8_t> data = collect(0x84, 2 * frame + 32);
    std::vector<Header> hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 3u);
    EXPECT_EQ(hs[1].offset, frame);
    EXPECT_NE(hs[1].offset % 65536, 0u);
    EXPECT_GT(hs[1].w[1], hs[0].w[1]);
    // w[4] is a time stamp that grows from frame to frame.
    EXPECT_GT(hs[1].w[4], hs[0].w[4]) << "the stamp advances";
    for (const Header& h : {hs[0], hs[1]}) {
        const uint8_t* p = &data[h.offset + 32];
        // The points include both corners of row 0, a pixel in the counter area (block 31 at width
        // 1920, on row 3), one in the middle and one on the last row.
        for (auto [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {1919, 0}, {60 * 31, 3}, {200, 500}, {1000, 1079}}) {
            // Decodes a single pixel by calling the decoder with a 1 × 1 picture at that pixel's
            // byte offset.
            std::vector<uint16_t> s = decode(p + (size_t(y) * 1920 + x) * 4, 4, 32, 0, 0, 1, 1);
            auto want = pattern::expectedPixel(vf, x, y, h.w[1]);
            EXPECT_EQ((std::array<uint16_t, 4>{s[0], s[1], s[2], s[3]}), want) << x << "," << y;
        }
    }
}

TEST_F(Stream, TheGeneratorSendsFramesOfItsSize)
{
    start(instrument(""));
    ASSERT_TRUE(write(0xD0, 1));
    ASSERT_TRUE(write(0xD1, 64));
    ASSERT_TRUE(write(0xD2, 32));
    capture(1);
    const pattern::VideoFormat vf{64, 32, 32, 0, 0};
    std::vector<uint8_t> data = collect(0x84, 32 + pattern::frameBytes(vf));
    std::vector<Header> hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 1u);
    EXPECT_EQ(hs[0].w[7], 64u | 32u << 16);
    std::vector<uint16_t> s = decode(&data[32], pattern::frameBytes(vf), 32, 0, 0, 64, 32);
    // Pixel index 70 at width 64 is x = 6, y = 1.
    EXPECT_EQ((std::array<uint16_t, 4>{s[4 * 70], s[4 * 70 + 1], s[4 * 70 + 2], s[4 * 70 + 3]}),
              pattern::expectedPixel(vf, 6, 1, hs[0].w[1]));
}

TEST_F(Stream, FramesComeAtTheFrameRateAndAHostThatFallsBehindLosesSome)
{
    start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":64,"height":16,"fps":50}}})"));
    // A 64 × 16 frame at the default 32 bits: 4096 payload bytes plus the header.
    const size_t frame = 32 + 64 * 16 * 4;
    capture(3);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> data = collect(0x84, 4 * frame);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // At 50 fps frames are 20 ms apart, so frame 3 comes 60 ms after the start; 55 leaves some
    // slack.
    EXPECT_GE(ms, 55) << "frame 3 comes 60 ms after the start";
    std::vector<Header> hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 4u);
    // Frames 0 to 3 in order; a host held up by a loaded machine may lose
    // some, and the count of lost frames then says how many.
    EXPECT_EQ(hs[0].w[1], 0u);
    EXPECT_GT(hs[1].w[1], hs[0].w[1]);
    EXPECT_GT(hs[2].w[1], hs[1].w[1]);
    EXPECT_GT(hs[3].w[1], hs[2].w[1]);
    // Any gap between frame 3's expected number and the one received must show up in the
    // lost-frame count.
    EXPECT_GE(state().capture.framesLost, uint64_t(hs[3].w[1] - 3));

    // 300 ms without reading: the device keeps the latest four frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    data = collect(0x84, frame);
    hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 1u);
    EXPECT_GT(hs[0].w[1], 8u) << "the frame number jumps";
    EXPECT_GT(state().capture.framesLost, 0u);
}

TEST_F(Stream, StoppingEndsTheStreamAndARestartCountsFromZero)
{
    start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":64,"height":16,"fps":100}}})"));
    capture(3);
    ASSERT_TRUE(receive(0x84, 65536));
    ASSERT_TRUE(write(kControl, 0));
    EXPECT_FALSE(receive(0x84, 65536, 100)) << "nothing after the stop";
    ASSERT_TRUE(write(kControl, 1));
    auto data = receive(0x84, 65536);
    ASSERT_TRUE(data && data->size() >= 32);
    EXPECT_EQ(getLe32(&(*data)[0]), kVideoSync);
    // Word 1, at byte 4, is the frame number, which starts again at 0 after the restart.
    EXPECT_EQ(getLe32(&(*data)[4]), 0u);
}

TEST_F(Stream, ATransferThatIsNotWholePacketsOverruns)
{
    start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":640,"height":480,"fps":60}}})"));
    capture(3);
    UsbEndPoint* e = dev->FindEndpoint(0x84);
    ASSERT_TRUE(e);
    e->timeout_ms = 500;
    // 1500 bytes is not a multiple of the endpoint's packet size, so when a full packet arrives
    // the transfer fails with a data overrun rather than returning part of it.
    std::vector<uint8_t> buffer(1500);
    uint32_t length = 1500;
    EXPECT_FALSE(e->Transfer(buffer.data(), &length));
    EXPECT_EQ(e->usbd_status, vkvx::usb::kUsbdDataOverrun);
}

// ---- audio ----

TEST_F(Stream, AudioPacketsCarryTheTone)
{
    start(instrument(R"("inputs":{"hdmi_in":{"video":{"width":64,"height":16},
                      "audio":{"rate":48000,"bits":24,"channels":2,"tone_hz":[1000,1500],"amplitude":20000}}})"));
    pattern::AudioFormat af;
    af.rate = 48000;
    af.bits = 24;
    af.channels = 2;
    af.toneHz[0] = 1000;
    af.toneHz[1] = 1500;
    af.amplitude = 20000;
    const uint32_t words = pattern::packetWords(af);
    capture(3);
    // Enough bytes for three packets, each a 28-byte header and its sample words.
    std::vector<uint8_t> data = collect(0x85, 3 * (28 + 4 * words));
    std::vector<Header> hs = headers(data, kAudioSync, 7);
    ASSERT_GE(hs.size(), 3u);
    size_t pads = 0;
    std::vector<int16_t> samples;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(hs[i].w[1], i);
        // w[3] counts the sample words plus 3.
        EXPECT_EQ(hs[i].w[3], words + 3);
        EXPECT_EQ(hs[i].w[6], 0x1331u) << "2 channels, 48000 Hz, 24 bits, format 1";
        for (uint32_t w = 0; w < words; ++w) {
            const uint32_t word = getLe32(&data[hs[i].offset + 28 + 4 * w]);
            // Bit 31 marks a word that carries a sample; the others are padding.
            if (!(word & 0x80000000u)) {
                ++pads;
                continue;
            }
            // Bits 8 to 23 of the word, read as a signed 16-bit sample.
            samples.push_back(int16_t(uint16_t(word >> 8)));
        }
    }
    EXPECT_GT(pads, 0u) << "some words carry no sample";
    // 128 samples per channel in each packet: 3 packets × 128 × 2 channels.
    ASSERT_EQ(samples.size(), 3u * 128 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The channels are interleaved: sample i belongs to channel i % 2 at time i / 2.
        ASSERT_EQ(samples[i], pattern::toneSample(af, uint32_t(i % 2), i / 2)) << i;
    }
    // 48000 / 1000 = 48 samples per period, so sample 12 is the peak, equal to the amplitude.
    EXPECT_EQ(pattern::toneSample(af, 0, 12), 20000) << "a quarter period of 1 kHz at 48 kHz";
}

// ---- faults ----

TEST_F(Stream, StreamFaultsShowAsSpecified)
{
    const std::string source = R"("inputs":{"hdmi_in":{"video":{"width":64,"height":16,"fps":100},
                                 "audio":{"rate":48000,"channels":2,"tone_hz":[1000,1500]}}})";
    // 64 × 16 × 4 = 4096 payload bytes, so each frame is 4128 bytes.
    const size_t payload = 64 * 16 * 4, frame = 32 + payload;

    // Garbage before frame 1's header.
    start(instrument(source + R"(,"faults":{"stream":{"garbage_frame":1,"garbage_bytes":100}})"));
    capture(3);
    std::vector<uint8_t> data = collect(0x84, 3 * frame + 100);
    std::vector<Header> hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 3u);
    // The 100 garbage bytes come right before frame 1's header, which then still carries number 1.
    EXPECT_EQ(hs[1].offset, frame + 100);
    EXPECT_EQ(hs[1].w[1], 1u);

    // Frame 1 truncated to half its pixel data.
    start(instrument(source + R"(,"faults":{"stream":{"truncated_frame":1}})"));
    capture(3);
    data = collect(0x84, 3 * frame);
    hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 3u);
    // Frame 1 carries 2048 of its 4096 pixel bytes, and its w[3] says so: 4096 / 8 = 512 words.
    EXPECT_EQ(hs[2].offset - hs[1].offset, 32 + payload / 2);
    EXPECT_EQ(hs[1].w[3], payload / 8);

    // Frame 1's header gives another resolution.
    start(instrument(source + R"(,"faults":{"stream":{"resolution_frame":1}})"));
    capture(3);
    data = collect(0x84, 2 * frame);
    hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 2u);
    EXPECT_EQ(hs[0].w[7], 64u | 16u << 16);
    // Frame 1's header claims 32 × 8 while frame 0's gives the real 64 × 16.
    EXPECT_EQ(hs[1].w[7], 32u | 8u << 16);

    // Frame 1 lost its sync word: a scan finds frames 0 and 2.
    start(instrument(source + R"(,"faults":{"stream":{"lost_sync_frame":1}})"));
    capture(3);
    data = collect(0x84, 3 * frame);
    hs = headers(data, kVideoSync, 8);
    ASSERT_GE(hs.size(), 2u);
    EXPECT_EQ(hs[1].w[1], 2u);
    // Frame 1 keeps its full length without its sync value, so frame 2's header is still at 2 ×
    // frame.
    EXPECT_EQ(hs[1].offset, 2 * frame);

    // The video stream stalls after two frames; the audio one after one
    // packet; DSB_STATUS still says a transfer is starting.
    start(instrument(source + R"(,"faults":{"stream":{"video_stall_after":2,"audio_stall_after":1}})"));
    capture(3);
    data = collect(0x84, 2 * frame);
    EXPECT_FALSE(receive(0x84, 65536, 150));
    // Even after the video stream has stalled, the status still reads 3.
    EXPECT_EQ(value(kStatus), 3u);
    EXPECT_TRUE(receive(0x85, 65536));
    EXPECT_FALSE(receive(0x85, 65536, 150));

    // The audio format changes from packet 2 on.
    start(instrument(source + R"(,"faults":{"stream":{"audio_change_after":2}})"));
    capture(3);
    // Room for three packets of up to 256 sample words, plus header words, each.
    data = collect(0x85, 3 * (28 + 4 * (256 + 4)));
    hs = headers(data, kAudioSync, 7);
    ASSERT_GE(hs.size(), 3u);
    // The format word already differs from packet 1 to packet 2, where the rate becomes 44100 Hz.
    EXPECT_EQ(hs[1].w[6], 0x1131u);
    EXPECT_EQ(hs[2].w[6], 0x1121u) << "44100 Hz";

    // No lock: no frames, DSB_STATUS not ready.
    start(instrument(source));
    // Removing the lock before capture starts keeps the status at 1 and sends no frames.
    edit([](Instrument& in) { in.inputs.hdmiIn.locked = false; });
    capture(3);
    EXPECT_EQ(value(kStatus), 1u);
    EXPECT_FALSE(receive(0x84, 65536, 100));
    // The lock comes back: a transfer waiting then gets frames.
    edit([](Instrument& in) { in.inputs.hdmiIn.locked = true; });
    // A transfer issued once the lock is back receives frames within its 500 ms time-out.
    EXPECT_TRUE(receive(0x84, 65536));
}

// ---- scenarios ----

TEST(StreamScenario, KeysAreCheckedAndNamed)
{
    struct {
        std::string keys;
        const char* model;
        // Null means the scenario must load. Otherwise loading must fail with an error containing
        // this text.
        const char* message;  // null: accepted
    } cases[] = {
        {kPlugged, "KVX-P13", nullptr},
        {R"("inputs":{"dp_in":{"video":{}},"dp_out":{"sink":false}})", "KVX-P30", nullptr},
        {R"("inputs":{"spdif_in":{"audio":{"rate":96000,"bits":20,"channels":1}}})", "KVX-P13", nullptr},
        {R"("inputs":{"hdmi_in":{"video":{"width":64,"height":16,"bits_per_pixel":48,"packing":2}}})", "KVX-P13",
         nullptr},
        {R"("faults":{"stream":{"garbage_frame":3,"dsb_status":7,"audio_change_after":5}})", "KVX-P13", nullptr},
        {R"("inputs":{"hdmi_in":{"vidoe":{}}})", "KVX-P13", "unknown key \"vidoe\" in instruments[0].inputs.hdmi_in"},
        {R"("inputs":{"usb_in":{}})", "KVX-P13", "unknown key \"usb_in\" in instruments[0].inputs"},
        {R"("inputs":{"hdmi_in":{"video":{"encoding":4}}})", "KVX-P13", "encoding is 0 (RGB), 3"},
        {R"("inputs":{"hdmi_in":{"video":{"bits_per_pixel":24,"packing":1}}})", "KVX-P13", "packing 0 goes with"},
        {R"("inputs":{"hdmi_in":{"video":{"encoding":5,"width":1366}}})", "KVX-P13", "divisible by 4"},
        {R"("inputs":{"hdmi_in":{"audio":{"channels":2,"tone_hz":[1000]}}})", "KVX-P13", "one frequency per channel"},
        {R"("inputs":{"hdmi_in":{"audio":{"rate":22050}}})", "KVX-P13", "\"rate\" in instruments[0].inputs.hdmi_in.audio"},
        {R"("inputs":{"dp_in":{"lanes":3}})", "KVX-P13", "must be 1, 2 or 4"},
        {R"("inputs":{"hdmi_in":{"lanes":2}})", "KVX-P13", "unknown key \"lanes\""},
        {R"("inputs":{"spdif_in":{"video":{}}})", "KVX-P13", "audio only"},
        {R"("inputs":{"hdmi_in":{}})", "KVX-P30", "has no HDMI"},
        {R"("faults":{"stream":{"stall":1}})", "KVX-P13", "unknown key \"stall\" in instruments[0].faults.stream"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The model is given for each case because some keys, such as any HDMI input on KVX-P30,
        // are refused only by model.
        auto sim = Simulator::fromJson(instrument(c.keys, c.model), &error);
        if (!c.message) {
            EXPECT_TRUE(sim) << c.keys << ": " << error;
        } else {
            EXPECT_FALSE(sim) << c.keys;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.keys << ": " << error;
        }
    }
}

TEST(StreamScenario, ExampleScenariosPlugSourcesIn)
{
    for (const char* name : {"kvx-p13.json", "kvx-p30.json", "faulty-bench.json", "aimed-faults.json"}) {
        std::string error;
        // VKVX_SIM_SCENARIOS is the directory holding the example scenario files.
        auto sim = Simulator::fromFile(std::string(VKVX_SIM_SCENARIOS) + "/" + name, &error);
        ASSERT_TRUE(sim) << error;
        Instrument in = sim->snapshot("");
        EXPECT_TRUE(in.inputs.dpIn.video.present && in.inputs.dpIn.audio.present) << name;
        EXPECT_TRUE(in.inputs.dpOut.plugged) << name;
        // The USB-C model has no HDMI connectors, so only other models are held to an HDMI source
        // and sink.
        if (!in.typeC()) {
            EXPECT_TRUE(in.inputs.hdmiIn.video.present && in.inputs.hdmiOut.plugged) << name;
        }
    }
}

}  // namespace
