// Video and audio capture of the USB 3 instruments through the public
// interface, against the simulated sources: every pixel of a captured frame is
// compared with the picture the simulated source sent (its test pattern, as a
// correct reader must deliver it), frame numbers are read back from the
// picture's counter, and the stream faults end in their statuses with the
// next frame read in step again.
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sim_log.h"
#include "usb3/TestPattern.h"

namespace pattern = vkvx::sim::pattern;
using vkvx::sim::Instrument;

namespace {

const char* const kSerial = "CAPT0123456789AB";
// KVX-P13 connectors.
constexpr int32_t kHdmiIn = 0, kDpIn = 1, kTpg = 4;

// A video source; the cases that count on particular frame numbers use a low
// rate, so that a reader held up on a loaded machine loses none.
std::string videoJson(const pattern::VideoFormat& f, int fps = 60)
{
    return "{\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
           ",\"bits_per_pixel\":" + std::to_string(f.bitsPerPixel) + ",\"encoding\":" + std::to_string(f.encoding) +
           ",\"packing\":" + std::to_string(f.packing) + ",\"fps\":" + std::to_string(fps) + "}";
}

// A KVX-P13 with these inputs and stream faults.
std::string scenarioWith(const std::string& inputs, const std::string& streamFaults = "")
{
    std::string s = std::string(R"({"instruments":[{"model":"KVX-P13","serial":")") + kSerial + R"(","inputs":)" +
                    inputs;
    if (!streamFaults.empty()) s += R"(,"faults":{"stream":)" + streamFaults + "}";
    return s + "}]}";
}

const uint16_t* samples(const VKVX_FRAME& f) { return static_cast<const uint16_t*>(f.Buffer); }

// The frame number the picture's counter rows carry (the green or luma
// sample of each block: white for a 1).
int64_t counterOf(const VKVX_FRAME& f)
{
    const uint32_t block = pattern::counterBlock(f.Width);
    if (block * 32 > f.Width) return -1;
    uint32_t n = 0;
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t x = k * block + block / 2;
        n = n << 1 | (samples(f)[size_t(x) * 4 + 1] > 0x8000 ? 1u : 0u);
    }
    return n;
}

// Empty when every pixel of the frame is what a correct reader makes of
// frame n of format f, else where the first difference is.
std::string differences(const VKVX_FRAME& frame, const pattern::VideoFormat& f, uint32_t n)
{
    size_t bad = 0;
    std::string first;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const auto want = pattern::expectedPixel(f, x, y, n);
            const uint16_t* got = samples(frame) + (size_t(y) * f.width + x) * 4;
            if (std::memcmp(got, want.data(), 8) == 0) continue;
            if (bad++ == 0) {
                char b[160];
                std::snprintf(b, sizeof b, "(%u,%u) of frame %u: got %04X %04X %04X %04X, want %04X %04X %04X %04X", x,
                              y, n, got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
                first = b;
            }
        }
    }
    return bad ? std::to_string(bad) + " pixels differ, first " + first : "";
}

class Capture : public usb3_test::ChosenOpened {
protected:
    void open(const std::string& scenario) { startOpened(scenario, kSerial); }
    // Starts a video capture of connector and sizes the frame from it.
    void startVideo(int32_t connector)
    {
        ASSERT_EQ(VKVX_SelectConnector(h, connector), 0);
        ASSERT_EQ(VKVX_StartCapture(h), 0);
        ASSERT_EQ(VKVX_AllocateFrameBuffers(h, &frame, 1), 0);
        ASSERT_EQ(frame.BytesPerElement, 8);
    }
    // Reads frames and checks each against the pattern; returns the first
    // frame number, or -1 after a failed check.  Each frame is the one after
    // the last, unless the device itself dropped frames because a loaded
    // machine held the reader up for longer than its buffer lasts: those it
    // counts, and the numbers must skip exactly them.
    int64_t expectFrames(const pattern::VideoFormat& f, int count)
    {
        int64_t first = -1, last = -1;
        uint64_t lost = state(kSerial).capture.framesLost;
        for (int i = 0; i < count; ++i) {
            int32_t s = VKVX_GetFrame(h, &frame);
            EXPECT_EQ(s, 0) << "frame " << i;
            if (s != 0) return -1;
            const int64_t n = counterOf(frame);
            const uint64_t lostNow = state(kSerial).capture.framesLost;
            if (i == 0) {
                // Frames are numbered from 0: those before the first read were dropped.
                first = n;
                EXPECT_LE(n, int64_t(lostNow)) << "the first frame read";
            } else {
                EXPECT_GT(n, last) << "frame " << i << " of the capture";
                EXPECT_LE(n, last + 1 + int64_t(lostNow - lost)) << "frame " << i << " of the capture";
            }
            last = n;
            lost = lostNow;
            std::string d = differences(frame, f, uint32_t(n));
            EXPECT_EQ(d, "") << "frame " << i;
            if (!d.empty()) return -1;
        }
        return first;
    }
    void editSim(const std::function<void(Instrument&)>& f) { ASSERT_TRUE(sim->edit(kSerial, f)); }
    // Also between the cases of a table: the next case opens again.
    void TearDown() override
    {
        if (h) {
            VKVX_StopCapture(h);
            VKVX_FreeFrameBuffers(h, &frame, 1);
        }
        frame = VKVX_FRAME{};
        ChosenOpened::TearDown();
    }
    VKVX_FRAME frame{};
};

// ---- pictures ------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    uint32_t width, height, bits, encoding, packing;
};

// Every pixel layout the simulated sources send, at a size where several
// frames share one transfer, and at 1080p where one frame spans many; the
// 4:2:0 frames carry half their width in the header.
TEST_F(Capture, EveryFormatReproducesThePatternFrameAfterFrame)
{
    const FormatCase cases[] = {
        {"RGB 24", 128, 24, 24, 0, 0},       {"RGB 32", 128, 24, 32, 0, 0},
        {"RGB 18", 128, 24, 18, 0, 0},       {"RGB 36", 128, 24, 36, 0, 1},
        {"RGB 48", 128, 24, 48, 0, 1},       {"4:2:2 24", 128, 24, 24, 3, 0},
        {"4:2:2 32", 128, 24, 32, 3, 0},     {"4:2:0 24", 128, 24, 24, 5, 0},
        {"4:2:0 32", 128, 24, 32, 5, 0},     {"RGB 24 1080p", 1920, 1080, 24, 0, 0},
        {"4:2:0 32 1080p", 1920, 1080, 32, 5, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        pattern::VideoFormat f;
        f.width = c.width;
        f.height = c.height;
        f.bitsPerPixel = c.bits;
        f.encoding = c.encoding;
        f.packing = c.packing;
        open(scenarioWith(R"({"dp_in":{"video":)" + videoJson(f) + "}}"));
        startVideo(kDpIn);
        EXPECT_EQ(frame.Width, c.width);
        EXPECT_EQ(frame.Height, c.height);
        EXPECT_EQ(uint32_t(frame.Format), pattern::colourMode(f));
        EXPECT_GE(expectFrames(f, c.width > 1000 ? 2 : 5), 0);
        TearDown();
    }
}

// The internal generator: its size comes from the frame-size option (width
// in the high half) and its frames are 32-bit RGB.
TEST_F(Capture, TestPatternGeneratorTakesItsSizeFromTheOption)
{
    open(scenarioWith("{}"));
    ASSERT_EQ(VKVX_SelectConnector(h, kTpg), 0);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_FRAME_SIZE, 1920 * 65536 + 1080), 0);
    VKVX_FRAME_INFO info{};
    ASSERT_EQ(VKVX_GetFrameInfo(h, &info), 0);
    EXPECT_EQ(info.Width, 1920u);
    EXPECT_EQ(info.Height, 1080u);
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_FRAME_SIZE, 160 * 65536 + 40), 0);
    startVideo(kTpg);
    EXPECT_EQ(frame.Format, 2);
    pattern::VideoFormat f;
    f.width = 160;
    f.height = 40;
    f.bitsPerPixel = 32;
    EXPECT_EQ(state(kSerial).regs[0xD0], 1u);
    EXPECT_GE(expectFrames(f, 3), 0);
}

// With the raw flag the stream bytes are copied as they are and a frame
// takes exactly width x height x 4 of them: the next header is then at the
// start of what is left.
TEST_F(Capture, RawFramesAreTheWireBytes)
{
    usb3_test::LogTap log;
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f, 15) + "}}"));
    ASSERT_EQ(VKVX_SetOption(h, 34, 1), 0);  // raw data
    startVideo(kHdmiIn);
    std::vector<uint8_t> wire(pattern::frameBytes(f));
    for (uint32_t n = 0; n < 3; ++n) {
        for (uint32_t line = 0; line < f.height; ++line) {
            pattern::encodeUnits(f, n, line, 0, pattern::units(f), wire.data() + line * pattern::lineBytes(f));
        }
        ASSERT_EQ(VKVX_GetFrame(h, &frame), 0);
        EXPECT_EQ(std::memcmp(frame.Buffer, wire.data(), wire.size()), 0) << "frame " << n;
    }
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.str().find("frame header at offset"), std::string::npos) << r.str();
    }
}

// ---- stream faults ---------------------------------------------------------------------------

// Garbage before a header: the bytes are dropped, the offset logged, the
// frame delivered whole.
TEST_F(Capture, HeaderAfterGarbageIsFoundAndTheOffsetLogged)
{
    usb3_test::LogTap log;
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f, 15) + "}}", R"({"garbage_frame":1})"));
    startVideo(kHdmiIn);
    EXPECT_GE(expectFrames(f, 3), 0);
    EXPECT_EQ(usb3_test::LogTap::count(log.records(),
                                       "USB3_MM::GetVideoFrame frame header at offset 100; length 3072 words; "
                                       "resol 128 x 24",
                                       2),
              1u);
}

struct FaultCase {
    const char* name;
    const char* faults;
    int32_t status;     // of the faulty frame read
    int64_t nextFrame;  // the frame the read after it delivers
};

// Each fault hits frame 1: frame 0 arrives, the read of frame 1 fails with
// the fault's status, and the next read is in step again.
TEST_F(Capture, StreamFaultsEndInTheirStatusAndTheNextReadResynchronises)
{
    const FaultCase cases[] = {
        // A header whose size differs from the video mode: refused, and
        // dropped, so that the next read moves on to the next frame.
        {"resolution", R"({"resolution_frame":1})", VKVX_ERROR_FRAME_SIZE_MISMATCH, 2},
        // A frame shorter than its video mode (its length word says so).
        {"truncated", R"({"truncated_frame":1})", VKVX_ERROR_FRAME_SIZE_MISMATCH, 2},
        // A header without its sync word is not seen: its frame is skipped.
        {"lost sync", R"({"lost_sync_frame":1})", 0, 2},
        // The stream stops: no header comes.
        {"stall", R"({"video_stall_after":1})", VKVX_ERROR_NO_SIGNAL, -1},
    };
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f, 15) + "}}", c.faults));
        startVideo(kHdmiIn);
        ASSERT_EQ(expectFrames(f, 1), 0);
        int32_t s = VKVX_GetFrame(h, &frame);
        EXPECT_EQ(s, c.status);
        if (s == 0) {
            EXPECT_EQ(counterOf(frame), c.nextFrame);
        } else if (c.nextFrame >= 0) {
            ASSERT_EQ(VKVX_GetFrame(h, &frame), 0);
            EXPECT_EQ(counterOf(frame), c.nextFrame);
            EXPECT_EQ(differences(frame, f, uint32_t(c.nextFrame)), "");
        }
        TearDown();
    }
}

// DSB_STATUS 7 (nothing to transfer) fails the read at once without taking
// anything from the stream: once it clears, the frames go on in order.
TEST_F(Capture, NothingToTransferFailsWithoutTouchingTheStream)
{
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f, 15) + "}}"));
    startVideo(kHdmiIn);
    ASSERT_EQ(expectFrames(f, 1), 0);
    editSim([](Instrument& in) { in.faults.stream.dsbStatus = 7; });
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_EMPTY_BUFFER);
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_EMPTY_BUFFER);
    editSim([](Instrument& in) { in.faults.stream.dsbStatus = -1; });
    ASSERT_EQ(VKVX_GetFrame(h, &frame), 0);
    EXPECT_EQ(counterOf(frame), 1);
}

// No signal or no lock on the input: the capture does not start.
TEST_F(Capture, NoSignalOrNoLockRefusesTheStart)
{
    for (const char* input : {R"({"hdmi_in":{"video":{},"signal":false}})", R"({"hdmi_in":{"video":{},"locked":false}})"}) {
        SCOPED_TRACE(input);
        open(scenarioWith(input));
        ASSERT_EQ(VKVX_SelectConnector(h, kHdmiIn), 0);
        EXPECT_EQ(VKVX_StartCapture(h), VKVX_ERROR_NO_SIGNAL);
        VKVX_FRAME_INFO info{};
        EXPECT_EQ(VKVX_GetFrameInfo(h, &info), VKVX_ERROR_NO_SIGNAL);
        TearDown();
    }
}

// A source that changes its geometry under a running capture, or a record
// that cannot hold the frame, is refused; nothing is written.
TEST_F(Capture, FramesThatDoNotFitTheCallersBufferAreRefused)
{
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f) + "}}"));
    startVideo(kHdmiIn);
    const size_t bytes = size_t(frame.Width) * frame.Height * 8;
    std::memset(frame.Buffer, 0xA5, bytes);
    auto untouched = [&] {
        const uint8_t* b = static_cast<const uint8_t*>(frame.Buffer);
        for (size_t i = 0; i < bytes; ++i)
            if (b[i] != 0xA5) return false;
        return true;
    };
    // 4-byte elements cannot hold 16-bit samples.
    frame.BytesPerElement = 4;
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_INCOMPATIBLE_BUFFERS);
    frame.BytesPerElement = 8;
    EXPECT_TRUE(untouched());
    // The source grows to 256 x 48.
    editSim([](Instrument& in) {
        in.inputs.hdmiIn.video.format.width = 256;
        in.inputs.hdmiIn.video.format.height = 48;
    });
    EXPECT_EQ(VKVX_GetFrame(h, &frame), VKVX_ERROR_FRAME_SIZE_MISMATCH);
    EXPECT_TRUE(untouched());
}

// A capture thread reads frames while another thread stops the capture and
// starts it again: each read either delivers a whole frame or fails with a
// status, and the stop never empties a buffer under a read (ThreadSanitizer).
TEST_F(Capture, StopAndStartWhileAnotherThreadReadsFrames)
{
    pattern::VideoFormat f;
    f.width = 128;
    f.height = 24;
    open(scenarioWith(R"({"hdmi_in":{"video":)" + videoJson(f) + "}}"));
    startVideo(kHdmiIn);
    std::atomic<bool> done{false};
    std::atomic<int> good{0}, failed{0}, wrong{0};
    std::thread reader([&] {
        VKVX_FRAME mine = frame;
        while (!done) {
            if (VKVX_GetFrame(h, &mine) == 0) {
                ++good;
                if (!differences(mine, f, uint32_t(counterOf(mine))).empty()) ++wrong;
            } else {
                ++failed;
            }
        }
    });
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(VKVX_StopCapture(h), 0);
        EXPECT_EQ(VKVX_StartCapture(h), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    reader.join();
    EXPECT_GT(good.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// ---- options ---------------------------------------------------------------------------------

TEST_F(Capture, OptionsCheckTheirValues)
{
    open(scenarioWith("{}"));
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 5), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 127), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 126), 0);
    EXPECT_EQ(VKVX_SetOption(h, 5, -1), VKVX_ERROR_INVALID_PARAMETER);  // time-out
    EXPECT_EQ(VKVX_SetOption(h, 29, 9), VKVX_ERROR_INVALID_PARAMETER);  // connector
    EXPECT_EQ(VKVX_SetOption(h, 2, 12345), 0);                          // not an option of the class
    // The frame count is written plus one and read back.
    EXPECT_EQ(VKVX_SetOption(h, 33, 5), 6);
    EXPECT_EQ(state(kSerial).regs[0x100 + 0x14], 6u);
    // An audio colour mode has no frame size.
    VKVX_FRAME_INFO info{};
    EXPECT_EQ(VKVX_GetFrameInfo(h, &info), VKVX_ERROR_MODE_NOT_SUPPORTED);
}

TEST_F(Capture, ReadBulkTakesAtMost32KiB)
{
    open(scenarioWith(R"({"hdmi_in":{"video":{}}})"));
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    std::vector<uint8_t> buffer(65536);
    int32_t n = VKVX_ReadBulk(h, 0, buffer.data(), int32_t(buffer.size()));
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 32768);
    EXPECT_EQ(VKVX_ReadBulk(h, 0, nullptr, 10), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- audio -----------------------------------------------------------------------------------

struct AudioCase {
    uint32_t rate, bits, channels;
    uint32_t format;  // VKVX_AUDIO_INFO Format
};

// The audio format comes from the packet attributes; the samples are the
// simulated tones, in order across frames.
TEST_F(Capture, AudioFramesCarryTheTones)
{
    const AudioCase cases[] = {{48000, 16, 2, 102}, {44100, 20, 2, 111}, {32000, 24, 1, 120}, {96000, 16, 6, 104}};
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.format);
        pattern::AudioFormat a;
        a.rate = c.rate;
        a.bits = c.bits;
        a.channels = c.channels;
        open(scenarioWith(R"({"hdmi_in":{"audio":{"rate":)" + std::to_string(c.rate) + R"(,"bits":)" +
                          std::to_string(c.bits) + R"(,"channels":)" + std::to_string(c.channels) + "}}}"));
        ASSERT_EQ(VKVX_SelectConnector(h, kHdmiIn), 0);
        ASSERT_EQ(VKVX_SetOption(h, 32, 1000), 0);  // samples per frame
        ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 100), 0);
        ASSERT_EQ(VKVX_StartCapture(h), 0);
        VKVX_AUDIO_INFO info{};
        ASSERT_EQ(VKVX_GetAudioInfo(h, &info), 0);
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.BitsPerSample, c.bits);
        EXPECT_EQ(info.SamplesPerFrame, 1000u);
        ASSERT_EQ(VKVX_AllocateAudioBuffers(h, &frame, 1), 0);
        // 1000 sample frames do not end on a packet boundary: the rest of a
        // packet is skipped, so each frame starts at a packet's first sample.
        uint64_t start = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(VKVX_GetFrame(h, &frame), 0);
            const int16_t* s = static_cast<const int16_t*>(frame.Buffer);
            size_t bad = 0;
            for (uint64_t k = 0; k < 1000; ++k) {
                for (uint32_t ch = 0; ch < c.channels; ++ch) {
                    if (s[k * c.channels + ch] != pattern::toneSample(a, ch, start + k)) ++bad;
                }
            }
            EXPECT_EQ(bad, 0u) << "frame " << i;
            start += (1000 + pattern::kFramesPerPacket - 1) / pattern::kFramesPerPacket * pattern::kFramesPerPacket;
        }
        TearDown();
    }
}

// A change of the source's format mid-capture ends the capture with -28.
TEST_F(Capture, AudioFormatChangeEndsTheCapture)
{
    open(scenarioWith(R"({"hdmi_in":{"audio":{}}})", R"({"audio_change_after":100})"));
    ASSERT_EQ(VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 100), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    ASSERT_EQ(VKVX_AllocateAudioBuffers(h, &frame, 1), 0);
    int32_t s = 0;
    int frames = 0;
    while (s == 0 && frames < 10) {
        s = VKVX_GetFrame(h, &frame);
        ++frames;
    }
    EXPECT_EQ(s, VKVX_ERROR_FRAME_SIZE_MISMATCH);
    EXPECT_GE(frames, 2);  // 8192 sample frames are 64 packets
}

}  // namespace
