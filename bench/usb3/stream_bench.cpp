// Frame-stream parsing of a 1920 x 1080 frame per layout, as a video frame
// read does it: header search over a stream with the header at offset 100,
// unpacking in 65536-byte reads, then the in-place conversion.  Bytes
// processed are the stream bytes (leading bytes, header and pixel data);
// each case has a memcpy of the same number of bytes next to it (goal:
// at least 2 GB/s and within 3 x of that memcpy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "usb3/capture/StreamParser.h"

namespace {

using namespace vkvx::usb3::capture;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kLead = 100;
constexpr size_t kRead = 65536;

struct Case {
    const char* name;
    VideoLayout layout;
    size_t bytesPerSample; // stream bytes per sample wanted (raw: per byte)
    size_t samplesPerUnit; // and the unit
};

size_t pixelBytes(const Case& c)
{
    const size_t wanted = samplesWanted(c.layout, kWidth, kHeight);
    return wanted / c.samplesPerUnit * c.bytesPerSample;
}

std::vector<uint8_t> makeStream(const Case& c)
{
    std::vector<uint8_t> s(kLead + VIDEO_HEADER_BYTES + pixelBytes(c), 0);
    const uint32_t width = c.layout.encoding == 5 ? kWidth / 2 : kWidth;
    const uint32_t words[8] = {VIDEO_SYNC_VD, 7, 0, uint32_t(pixelBytes(c) / 4), 1, 0, c.layout.packing << 14,
                               kHeight << 16 | width};
    std::memcpy(s.data() + kLead, words, sizeof words);
    std::mt19937 rng(42);
    for (size_t i = kLead + VIDEO_HEADER_BYTES; i < s.size(); ++i) s[i] = uint8_t(rng());
    return s;
}

void BM_Stream(benchmark::State& state, Case c)
{
    const std::vector<uint8_t> stream = makeStream(c);
    std::vector<uint16_t> frame(frameBytes(c.layout, kWidth, kHeight) / 2 + 1);
    const size_t wanted = samplesWanted(c.layout, kWidth, kHeight);
    const size_t outBytes = frameBytes(c.layout, kWidth, kHeight);
    uint8_t* out = reinterpret_cast<uint8_t*>(frame.data());
    for (auto _ : state) {
        const ptrdiff_t at = findSync(stream.data(), stream.size(), VIDEO_SYNC_VD, VIDEO_SYNC_DV);
        if (at < 0) {
            state.SkipWithError("no header");
            return;
        }
        const VideoHeader h = readVideoHeader(stream.data() + at);
        benchmark::DoNotOptimize(h);
        size_t pos = size_t(at) + VIDEO_HEADER_BYTES;
        size_t produced = 0;
        while (produced < wanted && pos < stream.size()) {
            const size_t n = stream.size() - pos < kRead ? stream.size() - pos : kRead;
            const size_t used = unpackVideo(c.layout, stream.data() + pos, n, out, outBytes, wanted, &produced);
            if (used == 0) break;
            pos += used;
        }
        if (produced != wanted) {
            state.SkipWithError("frame incomplete");
            return;
        }
        postConvert(c.layout, frame.data(), kWidth, kHeight, wanted);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_Memcpy(benchmark::State& state, Case c)
{
    const std::vector<uint8_t> stream = makeStream(c);
    std::vector<uint8_t> copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

VideoLayout layout(bool raw, int32_t mode, uint32_t encoding, uint32_t packing)
{
    VideoLayout l;
    l.raw = raw;
    l.colourMode = mode;
    l.encoding = encoding;
    l.packing = packing;
    return l;
}

const Case kCases[] = {
    {"packed24", layout(false, 1, 0, 0), 4, 4},   // 10-bit packing, colour mode 1
    {"packed32", layout(false, 2, 0, 0), 4, 4},   // 10-bit packing, colour mode 2
    {"ycbcr422", layout(false, 1, 3, 0), 1, 1},   // 1 byte per sample, then 4:2:2
    {"ycbcr420", layout(false, 2, 5, 0), 1, 1},   // half width, then widened
    {"deep16", layout(false, 4, 0, 1), 6, 4},     // 6-byte pixels of 16-bit samples
    {"raw", layout(true, 2, 0, 0), 1, 1},         // stream bytes as they are
};

int registerAll()
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Stream/") + c.name).c_str(), BM_Stream, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + c.name).c_str(), BM_Memcpy, c)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
[[maybe_unused]] const int kRegistered = registerAll();

}  // namespace

BENCHMARK_MAIN();
