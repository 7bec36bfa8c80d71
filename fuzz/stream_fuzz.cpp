// Fuzzes the frame-stream parser.  The first bytes choose a layout, a small
// frame size, how the stream is cut into reads and how much room the frame
// buffer has; the rest is the stream.  Every buffer is exactly the size the
// parser is told, so ASan sees any overrun.  Each input runs with the vector
// loops and with the portable ones; both must agree with each other and
// with the straightforward per-unit model below (which also checks that the
// in-place conversions read every source before overwriting it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "usb3/capture/StreamParser.h"

using namespace vkvx::usb3::capture;

namespace {

// A failed check traps directly, so the fuzzer records it as a crash whatever the build's assert
// settings.
#define CHECK(c)                                                                                                       \
    do {                                                                                                               \
        if (!(c)) __builtin_trap();                                                                                    \
    } while (0)

// Decoded from the six leading input bytes; shrink is taken off the full frame size to test short
// buffers, and audioWanted is the room given to the audio output.
struct Params {
    VideoLayout layout;
    uint32_t width = 0, height = 0;
    size_t read = 1;   // bytes added to the staging data per read
    size_t shrink = 0; // bytes taken off the frame buffer
    size_t audioWanted = 0;
};

// Samples (raw: bytes) of the whole units of the stream, one unit at a time.
std::vector<uint16_t> modelUnpack(const VideoLayout& l, const uint8_t* in, size_t size, size_t* unitBytes)
{
    // A trailing partial unit produces no samples; for example, 7 bytes of a 4-byte-unit layout
    // give one unit of four samples.
    std::vector<uint16_t> out;
    const bool low = l.colourMode >= 0 && l.colourMode <= 2;
    const bool deep = l.colourMode == 3 || l.colourMode == 4;
    if (l.raw) {
        *unitBytes = 1;
        for (size_t i = 0; i < size; ++i) out.push_back(in[i]);
    } else if (low && l.encoding < 3) {
        *unitBytes = 4;
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const uint8_t* b = in + i;
            // Each of bytes 0 to 2 gains two low bits from byte 3 and is then shifted to the top
            // of 16 bits: b0 0xFF with low bits 3 gives 0x3FF << 6 = 0xFFC0, and the fourth sample
            // is 0.
            out.push_back(uint16_t((b[0] << 2 | (b[3] & 3)) << 6));
            out.push_back(uint16_t((b[1] << 2 | ((b[3] >> 2) & 3)) << 6));
            out.push_back(uint16_t((b[2] << 2 | ((b[3] >> 4) & 3)) << 6));
            out.push_back(0);
        }
    } else if ((low && l.encoding >= 3) || (!low && l.encoding == 3)) {
        *unitBytes = 1;
        for (size_t i = 0; i < size; ++i) out.push_back(uint16_t(in[i] << 8));
    } else if (deep && l.encoding == 5) {
        *unitBytes = 2;
        for (size_t i = 0; i + 2 <= size; i += 2) out.push_back(uint16_t(in[i + 1] << 8 | in[i]));
    } else if (deep) {
        *unitBytes = 6;
        for (size_t i = 0; i + 6 <= size; i += 6) {
            // Three little-endian 16-bit samples per 6-byte unit, followed by a zero fourth
            // sample.
            for (int k = 0; k < 3; ++k) out.push_back(uint16_t(in[i + 2 * k + 1] << 8 | in[i + 2 * k]));
            out.push_back(0);
        }
    } else {
        *unitBytes = 0;
    }
    return out;
}

// The conversion computed from a copy of the unconverted samples.
std::vector<uint16_t> modelConvert(const VideoLayout& l, const std::vector<uint16_t>& s, uint32_t w, uint32_t hgt,
                                   size_t wanted)
{
    // Starts from a copy, so samples the conversion does not touch, and every raw layout, pass
    // through unchanged.
    std::vector<uint16_t> o = s;
    const bool low = l.colourMode >= 0 && l.colourMode <= 2;
    const bool deep = l.colourMode == 3 || l.colourMode == 4;
    if (l.raw) return o;
    if (l.encoding == 3 && (low || deep)) {
        // Whole groups of eight samples within both wanted and the frame: wanted 30 and w*h*4 of
        // 40 give 24, three groups.
        const size_t n = std::min(wanted, size_t(w) * hgt * 4) / 8 * 8;
        for (size_t g = 0; g < n; g += 8) {
            unsigned h[8];
            for (int k = 0; k < 8; ++k) h[k] = s[g + k] >> 8;
            const unsigned x0 = low ? (h[0] >> 6) | ((h[2] >> 4) & 0x0C) | ((h[4] >> 2) & 0x30) : 0;
            const unsigned x1 = low ? (h[0] >> 6) | ((h[6] >> 4) & 0x0C) | ((h[4] >> 2) & 0x30) : 0;
            // Two output pixels share h[1] and h[5]; x0 packs the top two bits of h[0], h[2] and
            // h[4] into bits 0 to 5, and x1 does the same with h[6] in place of h[2]; deep modes
            // use 0.
            const unsigned v[8] = {h[1], h[3], h[5], x0, h[1], h[7], h[5], x1};
            for (int k = 0; k < 8; ++k) o[g + k] = uint16_t(v[k] << 8);
        }
    } else if (l.encoding == 5 && low) {
        // The source rows hold half = w/2 four-sample pixels; a width below 2 leaves the data
        // unchanged.
        const size_t half = w / 2;
        if (half == 0) return o;
        const size_t pairs = w / 4;
        auto px = [&](size_t row, size_t col, int c) { return s[4 * (row * half + col) + size_t(c)]; };
        for (size_t y = 0; y < hgt; ++y) {
            size_t r0, r1;
            // With odd height, row 0 pairs with itself and the rest pair as (1,2), (3,4), so y=2
            // of 5 gives r0=1, r1=2; with even height, pairs are (0,1), (2,3).
            if (hgt % 2 == 1 && y == 0) {
                r0 = r1 = 0;
            } else {
                r0 = hgt % 2 == 1 ? y - (y - 1) % 2 : y - y % 2;
                r1 = r0 + 1;
            }
            for (size_t x = 0; x < w; ++x) {
                const size_t j = x / 4, k = x % 4;
                // Each group of four output columns uses source pixels 2j and 2j+1; columns past
                // the last whole group clamp to half-1, so w=10 gives cp=cq=4 for x=8 and 9.
                const size_t cp = j < pairs ? 2 * j : std::min(2 * pairs, half - 1);
                const size_t cq = j < pairs ? 2 * j + 1 : std::min(2 * pairs + 1, half - 1);
                const uint16_t P[3] = {px(r0, cp, 0), px(r0, cp, 1), px(r0, cp, 2)};
                const uint16_t Q[3] = {px(r0, cq, 0), px(r0, cq, 1), px(r0, cq, 2)};
                const uint16_t T = px(r1, cp, 0), U = px(r1, cq, 0);
                const uint16_t pat[4][4] = {
                    {P[0], P[1], T, 0}, {Q[0], P[2], U, 0}, {P[0], Q[1], T, 0}, {Q[0], Q[2], U, 0}};
                for (int c = 0; c < 4; ++c) o[4 * (y * w + x) + size_t(c)] = pat[k][c];
            }
        }
    }
    return o;
}

// converted is filled only for non-raw, full-size frames; produced counts samples and consumed
// counts stream bytes.
struct Result {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> converted;
    size_t produced = 0, consumed = 0;
};

Result runVideo(const Params& p, const uint8_t* data, size_t size)
{
    Result r;
    const VideoLayout& l = p.layout;
    const size_t wanted = samplesWanted(l, p.width, p.height);
    const size_t full = frameBytes(l, p.width, p.height);
    // For w=3, h=2: wanted is 24 samples, or 12 for encoding 5 with packing 0, and full is 48
    // bytes, or 24 for raw.
    CHECK(wanted == size_t(p.width) * p.height * 4 / (l.encoding == 5 && l.packing == 0 ? 2 : 1));
    CHECK(full == size_t(p.width) * p.height * (l.raw ? 4 : 8));
    const size_t outBytes = full - std::min(full, p.shrink);
    r.frame.resize(outBytes);
    // An empty frame still gets a valid one-byte pointer while the parser is told 0 bytes.
    std::vector<uint8_t> none(1);
    uint8_t* out = outBytes ? r.frame.data() : none.data();

    // As the capture does: the unconsumed bytes stay in the staging data and
    // the next read is appended to them.
    size_t pos = 0, staged = 0;
    while (pos < size) {
        // The window grows by read bytes each pass but never past the end of the stream.
        staged = std::min(staged + p.read, size - pos);
        // An exact-size copy, so any read past the staged bytes is seen by ASan.
        std::vector<uint8_t> window(data + pos, data + pos + staged);
        const size_t before = r.produced;
        const size_t used = unpackVideo(l, window.data(), staged, out, outBytes, wanted, &r.produced);
        CHECK(used <= staged);
        CHECK(r.produced >= before);
        pos += used;
        staged -= used;
        // Raw samples take one byte and others two, so the limit is the samples the buffer holds,
        // capped at wanted.
        const size_t limit = l.raw ? std::min(wanted, outBytes) : std::min(wanted, outBytes / 2);
        CHECK(r.produced <= limit);
        // Once the window already reaches the stream's end, another pass would see the same bytes
        // and could spin forever if nothing is consumed.
        if (r.produced == limit || pos + staged == size) break;
    }
    r.consumed = pos;

    if (!l.raw && outBytes == full) {
        r.converted.resize(full / 2);
        if (full) std::memcpy(r.converted.data(), r.frame.data(), full);
        std::vector<uint16_t> unconverted = r.converted;
        std::vector<uint16_t> one(4);
        postConvert(l, full ? r.converted.data() : one.data(), p.width, p.height, wanted);
        // The model works from the unconverted copy, so an in-place conversion that overwrites a
        // source sample before reading it fails here.
        CHECK(r.converted == modelConvert(l, unconverted, p.width, p.height, wanted));
    }
    return r;
}

void checkAgainstModel(const Params& p, const Result& r, const uint8_t* data, size_t size)
{
    const VideoLayout& l = p.layout;
    size_t unitBytes = 0;
    const std::vector<uint16_t> model = modelUnpack(l, data, size, &unitBytes);
    const size_t wanted = samplesWanted(l, p.width, p.height);
    const size_t outBytes = r.frame.size();
    const size_t limit = l.raw ? std::min(wanted, outBytes) : std::min(wanted, outBytes / 2);
    // The parser must neither stop early nor count a partial unit: its output is exactly the
    // model's whole-unit samples, up to the limit.
    CHECK(r.produced == std::min(limit, model.size()));
    for (size_t i = 0; i < r.produced; ++i) {
        if (l.raw) {
            CHECK(r.frame[i] == model[i]);
        } else {
            uint16_t v;
            std::memcpy(&v, r.frame.data() + 2 * i, 2);
            CHECK(v == model[i]);
        }
    }
    // Layouts without a model case must consume nothing, and the others must consume whole units
    // only.
    if (unitBytes == 0) {
        CHECK(r.consumed == 0);
    } else {
        CHECK(r.consumed % unitBytes == 0);
    }
}

void runAudio(const Params& p, const uint8_t* data, size_t size)
{
    const ptrdiff_t at = findSync(data, size, AUDIO_SYNC_AD, AUDIO_SYNC_DA);
    if (at >= 0) {
        // A sync position always leaves at least four bytes for the sync word itself.
        CHECK(size_t(at) + 4 <= size);
        if (size_t(at) + AUDIO_HEADER_BYTES <= size) {
            const AudioHeader h = readAudioHeader(data + at);
            CHECK(h.sync == AUDIO_SYNC_AD || h.sync == AUDIO_SYNC_DA);
            const AudioFormat f = decodeAudioAttributes(h.attributes);
            CHECK(f.channels >= 1 && f.channels <= 8);
            // Rate code 0 means both format and rate are 0; any other code gives a format from 100
            // to 126.
            CHECK(f.rateCode == 0 ? f.format == 0 && f.sampleRate == 0 : f.format >= 100 && f.format <= 126);
            CHECK(f.bitsPerSample == 16 || f.bitsPerSample == 20 || f.bitsPerSample == 24);
        }
    }
    // Audio is read in 32-bit words; trailing bytes are dropped and the copy is exact-size.
    const size_t words = size / 4;
    std::vector<uint8_t> in(data, data + words * 4);
    std::vector<uint16_t> out(p.audioWanted);
    size_t produced = 0;
    const size_t used = takeAudioSamples(in.data(), words, out.data(), p.audioWanted, &produced);
    CHECK(used <= words && produced <= p.audioWanted);
    size_t n = 0, i = 0;
    for (; i < words && n < p.audioWanted; ++i) {
        const uint32_t w = uint32_t(in[4 * i]) | uint32_t(in[4 * i + 1]) << 8 | uint32_t(in[4 * i + 2]) << 16 |
                           uint32_t(in[4 * i + 3]) << 24;
        // Only words with the top bit set carry a sample, its bits 8 to 23: 0x80123456 gives
        // 0x1234.
        if (w >> 31) CHECK(out[n++] == uint16_t(w >> 8));
    }
    // used must equal the words scanned, so the parser stops right after the sample that filled
    // the output.
    CHECK(n == produced && i == used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    Params p;
    p.layout.colourMode = int32_t(data[0] % 7) - 1; // -1 to 5: two values no case takes
    p.layout.encoding = data[1] % 7;
    p.layout.packing = (data[1] >> 3) & 3;
    p.layout.raw = (data[1] >> 5) & 1;
    p.width = data[2] % 26;
    p.height = data[3] % 10;
    p.read = 1 + data[4] % 80;
    // shrink is nonzero only when byte 5 is a multiple of four, then 0 to 23 bytes.
    p.shrink = data[5] % 4 == 0 ? data[5] / 4 % 24 : 0;
    p.audioWanted = data[5] % 40;
    // The unreduced first byte feeds colourModeFor below.
    const uint32_t bitsPerPixel = data[0];
    data += 6;
    size -= 6;

    const ptrdiff_t at = findSync(data, size, VIDEO_SYNC_VD, VIDEO_SYNC_DV);
    if (at >= 0) {
        CHECK(size_t(at) + 4 <= size);
        if (size_t(at) + VIDEO_HEADER_BYTES <= size) {
            const VideoHeader h = readVideoHeader(data + at);
            CHECK(h.sync == VIDEO_SYNC_VD || h.sync == VIDEO_SYNC_DV);
            CHECK(packingOf(h.attributes) < 4);
        }
    }
    // The pixel data: after a header when there is a whole one.
    const size_t start = at >= 0 && size_t(at) + VIDEO_HEADER_BYTES <= size ? size_t(at) + VIDEO_HEADER_BYTES : 0;
    // The pixel bytes are copied into an exact-size buffer so overruns are caught.
    std::vector<uint8_t> pixels(data + start, data + size);
    const uint8_t* px = pixels.empty() ? nullptr : pixels.data();
    uint8_t dummy = 0;

    // The previous loop setting is restored after both runs.
    const bool was = usePortableLoops(false);
    const Result vec = runVideo(p, px ? px : &dummy, pixels.size());
    usePortableLoops(true);
    const Result portable = runVideo(p, px ? px : &dummy, pixels.size());
    usePortableLoops(was);
    CHECK(vec.frame == portable.frame && vec.converted == portable.converted);
    CHECK(vec.produced == portable.produced && vec.consumed == portable.consumed);
    // Only the vector result is compared with the model, since the portable one must equal it.
    checkAgainstModel(p, vec, px ? px : &dummy, pixels.size());

    // The audio checks see the whole stream after the six option bytes, any video header included.
    runAudio(p, data, size);
    const int32_t mode = colourModeFor(bitsPerPixel, p.layout.encoding);
    // colourModeFor must map every first byte and encoding into 0 to 4.
    CHECK(mode >= 0 && mode <= 4);
    return 0;
}
