/*
 * Computes the test picture, its byte layout on the wire and the audio tone words, all as pure
 * functions of the format and the frame number. picture() gives each pixel as 16-bit RGB.
 * encodeUnits() converts those pixels into the layout of the encoding and depth, using ycc10/ycc8
 * for YCbCr and depth10/depth16 for RGB. expectedPixel() starts from the same picture() to give
 * what a reader should deliver, so sender and checker agree by construction. unsupported() vets a
 * format before its frameBytes() size is relied on, and the audio helpers build attribute and
 * sample words from the frame number counted from the capture's start.
 */
#include "usb3/TestPattern.h"

#include <algorithm>
#include <cmath>

namespace vkvx::sim::pattern {

namespace {

constexpr double kPi = 3.14159265358979323846;

// YCbCr of a pixel (BT.709, limited range), in 10-bit steps.
struct Ycc10 {
    uint32_t y = 0, cb = 0, cr = 0;
};

Ycc10 ycc10(const Rgb& p)
{
    // The three luma weights sum to 1, so white gives y = 1 with cb = cr = 0, which maps to Y 940
    // and Cb = Cr 512, while black gives Y 64. Pure blue gives y = 0.0722 and cb = 0.9278 / 1.8556
    // = 0.5, which maps to Cb 960, the top of the 10-bit chroma range.
    const double r = p.r / 65535.0, g = p.g / 65535.0, b = p.b / 65535.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
    Ycc10 out;
    out.y = uint32_t(std::lround(64 + 876 * y));
    out.cb = uint32_t(std::lround(512 + 896 * cb));
    out.cr = uint32_t(std::lround(512 + 896 * cr));
    return out;
}

// 8-bit YCbCr: the 10-bit values rounded to 8 bits.
Ycc10 ycc8(const Rgb& p)
{
    Ycc10 v = ycc10(p);
    // Adding 2 before the shift rounds to nearest: 940 becomes 235 and 960 becomes 240. The min
    // keeps a 10-bit value near 1023 from yielding 256.
    auto to8 = [](uint32_t x) { return std::min<uint32_t>((x + 2) >> 2, 255); };
    return Ycc10{to8(v.y), to8(v.cb), to8(v.cr)};
}

// 10-bit value of a 16-bit component at the format's depth.
uint32_t depth10(uint16_t c, uint32_t bits)
{
    switch (bits) {
    // Keeps only the component's top 6 (18 bits) or 8 (24 bits) bits and places them at the top of
    // 10. For 0xFFFF this gives 1008, 1020, or 1023 by default.
    case 18: return uint32_t(c >> 10) << 4;
    case 24: return uint32_t(c >> 8) << 2;
    default: return c >> 6;
    }
}

// At 36 bits the low 4 bits are cleared, so a 12-bit value sits left-aligned in 16 bits. Every
// other depth keeps all 16.
uint16_t depth16(uint16_t c, uint32_t bits) { return bits == 36 ? uint16_t((c >> 4) << 4) : c; }

bool fullPixels(const VideoFormat& f) { return f.encoding == 0; }

}  // namespace

std::string unsupportedSize(const VideoFormat& f);

uint32_t counterRows(uint32_t height) { return std::min<uint32_t>(16, height); }

// Width 1920 gives 60 & ~3 = 60 columns per block. Width 100 gives 3, which rounds down to 0, so
// the floor of 4 applies.
uint32_t counterBlock(uint32_t width) { return std::max<uint32_t>(4, (width / 32) & ~3u); }

uint32_t barColumn(uint32_t n, uint32_t width)
{
    const uint32_t positions = width / kBarWidth;
    // Width 1920 has 240 positions, so frame 241 puts the bar at column 8. A width under 8 has no
    // positions and pins the bar at column 0.
    return positions ? (n % positions) * kBarWidth : 0;
}

Rgb picture(uint32_t x, uint32_t y, uint32_t n, uint32_t width, uint32_t height)
{
    const uint32_t band = counterRows(height);
    if (y < band) {
        const uint32_t block = x / counterBlock(width);
        // Block 0 shows bit 31, so the counter reads most significant bit first from the left
        // edge.
        if (block >= 32) return Rgb{0x8000, 0x8000, 0x8000};
        const uint16_t v = (n >> (31 - block)) & 1 ? 0xFFFF : 0;
        return Rgb{v, v, v};
    }
    const uint32_t bar = barColumn(n, width);
    if (x >= bar && x < bar + kBarWidth) return Rgb{0x2000, 0x8000, 0xE000};
    // With H 1080 the band is 16 rows and the bars end before row 16 + 1064 * 3 / 4 = 814. The
    // ramp fills the rest.
    if (y < band + (height - band) * 3 / 4) {
        static const uint8_t bars[8] = {7, 6, 3, 2, 5, 4, 1, 0};  // RGB bits: white ... black
        // The index x * 8 / W is clamped to 7. At W 1920, x 240 gives index 1, code 6 (R and G),
        // which is yellow.
        const uint8_t c = bars[std::min<uint32_t>(7, uint32_t(uint64_t(x) * 8 / width))];
        return Rgb{uint16_t(c & 4 ? 0xFFFF : 0), uint16_t(c & 2 ? 0xFFFF : 0), uint16_t(c & 1 ? 0xFFFF : 0)};
    }
    // The width > 1 test avoids dividing by zero. Column 0 is black and column W - 1 is 65535.
    const uint16_t v = width > 1 ? uint16_t(uint64_t(x) * 65535 / (width - 1)) : 0;
    return Rgb{v, v, v};
}

std::string unsupported(const VideoFormat& f)
{
    // Checks run in order and the first failing rule is the reason returned.
    if (f.width == 0 || f.height == 0) return "the picture is empty";
    if (f.width > 8192 || f.height > 8192) return "the picture is larger than 8192 x 8192";
    switch (f.encoding) {
    case 0:
        if (f.bitsPerPixel == 36 || f.bitsPerPixel == 48) {
            // 36 and 48 bits return here, so the later packing-must-be-0 rule never applies to
            // them.
            return f.packing <= 3 ? unsupportedSize(f) : "the packing is 0 to 3";
        }
        if (f.bitsPerPixel != 18 && f.bitsPerPixel != 24 && f.bitsPerPixel != 32) {
            return "encoding 0 has 18, 24, 32, 36 or 48 bits per pixel";
        }
        break;
    case 3:
        if (f.bitsPerPixel != 24 && f.bitsPerPixel != 32) return "encoding 3 has 24 or 32 bits per pixel";
        if (f.width % 2) return "encoding 3 needs an even width";
        break;
    case 5:
        if (f.bitsPerPixel != 24 && f.bitsPerPixel != 32) return "encoding 5 has 24 or 32 bits per pixel";
        if (f.width % 4 || f.height % 2) return "encoding 5 needs a width divisible by 4 and an even height";
        break;
    default:
        return "the encoding is 0 (RGB), 3 (YCbCr 4:2:2) or 5 (YCbCr 4:2:0)";
    }
    if (f.packing != 0) return "packing 0 goes with 18, 24 and 32 bits per pixel";
    return unsupportedSize(f);
}

std::string unsupportedSize(const VideoFormat& f)
{
    // 8192 x 8192 at 48 bits needs 8192 * 6 * 8192 = 402,653,184 bytes, which is over the
    // 268,435,456 limit. 1920 x 1080 at 24 bits needs 8,294,400.
    if (frameBytes(f) > (size_t(256) << 20)) return "a frame would be larger than 256 MiB";
    return {};
}

uint32_t colourMode(const VideoFormat& f)
{
    switch (f.bitsPerPixel) {
    case 18: return 0;
    // 24 bits gives mode 3 only with encoding 3, so 24-bit 4:2:0 reports 1. The default covers 32
    // bits.
    case 24: return f.encoding == 3 ? 3 : 1;
    case 36: return 3;
    case 48: return 4;
    default: return 2;
    }
}

// A 4:2:0 wire line holds W/2 pixels of 4 bytes, hence the halved width.
uint32_t headerWidth(const VideoFormat& f) { return f.encoding == 5 ? f.width / 2 : f.width; }

uint32_t attributes(const VideoFormat& f, bool interlaced)
{
    uint32_t colourFormat = f.encoding == 3 ? 1 : f.encoding == 5 ? 3 : 0;
    uint32_t colorimetry = f.encoding == 0 ? 0 : 2;
    // An interlaced 4:2:2 frame with packing 0 gives 0x100 | 0x10000 | 0x200000 = 0x210100.
    return (interlaced ? 1u << 8 : 0) | (f.packing & 3) << 14 | colourFormat << 16 | colorimetry << 20;
}

uint32_t unitColumns(const VideoFormat& f) { return f.encoding == 3 ? 2 : f.encoding == 5 ? 4 : 1; }

uint32_t unitBytes(const VideoFormat& f)
{
    if (f.encoding == 3 || f.encoding == 5) return 8;
    return f.bitsPerPixel == 36 || f.bitsPerPixel == 48 ? 6 : 4;
}

uint32_t units(const VideoFormat& f) { return f.width / unitColumns(f); }

// At width 1920, encoding 3 gives 960 units * 8 = 7680 bytes, and encoding 5 gives 480 * 8 = 3840
// bytes.
size_t lineBytes(const VideoFormat& f) { return size_t(units(f)) * unitBytes(f); }

size_t frameBytes(const VideoFormat& f) { return lineBytes(f) * f.height; }

void encodeUnits(const VideoFormat& f, uint32_t n, uint32_t line, uint32_t first, uint32_t count, uint8_t* dst)
{
    const uint32_t w = f.width, h = f.height;
    // dst must hold count * unitBytes(f) bytes. With encoding 0 the unit index is the picture
    // column.
    for (uint32_t u = first; u < first + count; ++u) {
        uint8_t* d = dst + size_t(u - first) * unitBytes(f);
        if (fullPixels(f)) {
            const Rgb p = picture(u, line, n, w, h);
            if (f.bitsPerPixel == 36 || f.bitsPerPixel == 48) {
                // Blue goes first and each 16-bit sample is written little-endian, low byte first.
                const uint16_t c[3] = {depth16(p.b, f.bitsPerPixel), depth16(p.g, f.bitsPerPixel),
                                       depth16(p.r, f.bitsPerPixel)};
                for (int i = 0; i < 3; ++i) {
                    d[2 * i] = uint8_t(c[i]);
                    d[2 * i + 1] = uint8_t(c[i] >> 8);
                }
            } else {
                const uint32_t r = depth10(p.r, f.bitsPerPixel), g = depth10(p.g, f.bitsPerPixel),
                               b = depth10(p.b, f.bitsPerPixel);
                // Each 10-bit value splits into its high 8 bits here and its low 2 bits packed
                // into d[3]. 24-bit white is 1020, which gives 255 with low bits 0.
                d[0] = uint8_t(b >> 2);
                d[1] = uint8_t(g >> 2);
                d[2] = uint8_t(r >> 2);
                d[3] = uint8_t((b & 3) | (g & 3) << 2 | (r & 3) << 4);
            }
        } else if (f.encoding == 3) {
            const Ycc10 a = ycc10(picture(2 * u, line, n, w, h)), b = ycc10(picture(2 * u + 1, line, n, w, h));
            if (f.bitsPerPixel == 24) {
                // The 24-bit layout carries 8-bit values in the odd bytes and zeros in the even
                // ones. The pair's chroma is always the left pixel's.
                const Ycc10 a8 = ycc8(picture(2 * u, line, n, w, h)), b8 = ycc8(picture(2 * u + 1, line, n, w, h));
                const uint8_t bytes[8] = {0, uint8_t(a8.cr), 0, uint8_t(a8.y), 0, uint8_t(a8.cb), 0, uint8_t(b8.y)};
                for (int i = 0; i < 8; ++i) d[i] = bytes[i];
            } else {
                const uint32_t v[4] = {a.cr, a.y, a.cb, b.y};
                for (int i = 0; i < 4; ++i) {
                    // The low 2 bits go to bits 6-7 of the even byte and the high 8 bits to the
                    // odd byte.
                    d[2 * i] = uint8_t((v[i] & 3) << 6);
                    d[2 * i + 1] = uint8_t(v[i] >> 2);
                }
            }
        } else {  // 4:2:0
            // Both lines of a pair take chroma from the even line, so the odd line can send Cb
            // where the even one sent Cr.
            const uint32_t top = line & ~1u;
            for (uint32_t half = 0; half < 2; ++half) {
                // Half 0 covers columns 4u and 4u+1, and half 1 covers 4u+2 and 4u+3.
                const uint32_t x = 4 * u + 2 * half;
                const Ycc10 c = ycc8(picture(x, top, n, w, h));
                const Ycc10 y0 = ycc8(picture(x, line, n, w, h)), y1 = ycc8(picture(x + 1, line, n, w, h));
                uint8_t* q = d + 4 * half;
                q[0] = uint8_t(line & 1 ? c.cb : c.cr);
                q[1] = uint8_t(y0.y);
                q[2] = uint8_t(y1.y);
                q[3] = 0;
            }
        }
    }
}

std::array<uint16_t, 4> expectedPixel(const VideoFormat& f, uint32_t x, uint32_t y, uint32_t n)
{
    const uint32_t w = f.width, h = f.height;
    if (fullPixels(f)) {
        const Rgb p = picture(x, y, n, w, h);
        if (f.bitsPerPixel == 36 || f.bitsPerPixel == 48) {
            return {depth16(p.b, f.bitsPerPixel), depth16(p.g, f.bitsPerPixel), depth16(p.r, f.bitsPerPixel), 0};
        }
        // Shifting left by 6 scales a 10-bit value to 16 bits, so 1020 becomes 65280.
        return {uint16_t(depth10(p.b, f.bitsPerPixel) << 6), uint16_t(depth10(p.g, f.bitsPerPixel) << 6),
                uint16_t(depth10(p.r, f.bitsPerPixel) << 6), 0};
    }
    if (f.encoding == 3) {
        const uint32_t left = x & ~1u;
        if (f.bitsPerPixel == 24) {
            const Ycc10 c = ycc8(picture(left, y, n, w, h)), own = ycc8(picture(x, y, n, w, h));
            return {uint16_t(c.cr << 8), uint16_t(own.y << 8), uint16_t(c.cb << 8), 0};
        }
        const Ycc10 c = ycc10(picture(left, y, n, w, h)), own = ycc10(picture(x, y, n, w, h));
        // The low 2-bit parts that 32-bit 4:2:2 sends are gathered into the fourth sample.
        const uint32_t low = (c.cr & 3) | (own.y & 3) << 2 | (c.cb & 3) << 4;
        return {uint16_t((c.cr >> 2) << 8), uint16_t((own.y >> 2) << 8), uint16_t((c.cb >> 2) << 8),
                uint16_t(low << 8)};
    }
    const uint32_t top = y & ~1u;
    // Both the chroma and Y come from row top, so the two rows of a pair read alike. Column 5
    // takes chroma from 6 and column 4 from 4.
    const uint32_t chromaColumn = (x & ~3u) + (x & 1 ? 2 : 0);
    const Ycc10 c = ycc8(picture(chromaColumn, top, n, w, h)), own = ycc8(picture(x, top, n, w, h));
    return {uint16_t(c.cr << 8), uint16_t(own.y << 8), uint16_t(c.cb << 8), 0};
}

uint32_t rateCode(uint32_t rate)
{
    static const uint32_t rates[7] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (uint32_t i = 0; i < 7; ++i) {
        // The code is the table index plus 1, so 48000 gives 3. Any rate not in the table falls
        // through to 0.
        if (rates[i] == rate) return i + 1;
    }
    return 0;
}

uint32_t bitCode(uint32_t bits) { return bits == 16 ? 1 : bits == 20 ? 2 : bits == 24 ? 3 : 0; }

uint32_t audioAttributes(const AudioFormat& a)
{
    // Two channels at 48000 Hz and 16 bits give 1 | 0x30 | 0x100 | 0x1000 = 0x1131.
    return ((a.channels - 1) & 7) | rateCode(a.rate) << 4 | bitCode(a.bits) << 8 | 1u << 12;
}

int16_t toneSample(const AudioFormat& a, uint32_t channel, uint64_t frame)
{
    // Channel numbers wrap over the eight tones.
    const double hz = a.toneHz[channel % a.toneHz.size()];
    // The phase from the frame number modulo the rate keeps the argument small.
    const double phase = 2 * kPi * hz * double(frame % a.rate) / a.rate;
    const long v = std::lround(double(a.amplitude) * std::sin(phase));
    // The clamp matters because amplitude is a uint32 that can exceed the 16-bit range.
    return int16_t(std::max<long>(-32768, std::min<long>(32767, v)));
}

uint32_t sampleWord(const AudioFormat& a, uint32_t channel, uint64_t frame)
{
    // The sample's two's-complement 16 bits go to bits 8-23, so -1 becomes 0x80FFFF00 at 16 bits.
    // Bit 31 tells sample words from padding.
    const uint32_t s = uint16_t(toneSample(a, channel, frame));
    uint32_t low = 0;
    if (a.bits == 20) low = uint32_t(frame & 15) << 4;
    if (a.bits == 24) low = uint32_t(frame & 0xFF);
    return 0x80000000u | s << 8 | low;
}

uint32_t packetWords(const AudioFormat& a)
{
    const uint32_t samples = kFramesPerPacket * a.channels;
    // Two channels give 256 samples plus 4 padding words, 260 in all, so the header length is 263.
    return samples + samples / kWordsPerPad;
}

}  // namespace vkvx::sim::pattern
