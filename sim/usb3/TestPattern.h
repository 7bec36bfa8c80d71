// The pictures and tones the simulated sources send, and what a correct
// reader of the instrument's streams makes of them.  Pure functions, no
// state: the stream producers use them to build what goes on the wire, and
// tests include this header to compute what a capture must deliver.
//
// The picture of frame n (width W, height H), in 16-bit RGB:
//   - rows 0 .. band-1 (band = min(16, H)): the frame counter, the frame
//     number in binary, most significant bit first, as 32 blocks of
//     counterBlock(W) columns each: white for a 1, black for a 0; columns
//     right of the 32 blocks are mid grey (0x8000);
//   - rows band .. H-1: a moving bar of kBarWidth columns starting at column
//     barColumn(n, W) in the colour (0x2000, 0x8000, 0xE000); elsewhere
//   - rows band .. band + 3/4 (H - band) - 1: eight colour bars of W/8
//     columns each: white, yellow, cyan, green, magenta, red, blue, black;
//   - the rows below: a grey ramp, value x * 65535 / (W - 1).
//
// Samples a reader delivers (four 16-bit samples per pixel, s3 last): for
// RGB s0 = B, s1 = G, s2 = R (blue first, the order in which frames hold
// their components); for YCbCr s0 = Cr, s1 = Y, s2 = Cb (BT.709,
// limited range: Y 16..235, Cb and Cr 16..240 in 8 bits, 64..940 and
// 64..960 in 10 bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vkvx::sim::pattern {

// ---- the picture ----

constexpr uint32_t kBarWidth = 8;  // columns of the moving bar

struct Rgb {
    uint16_t r = 0, g = 0, b = 0;
};

// Rows carrying the frame counter.
uint32_t counterRows(uint32_t height);
// Columns of one counter block: (W / 32) rounded down to a multiple of 4, at
// least 4.
uint32_t counterBlock(uint32_t width);
// First column of the moving bar in frame n: it moves by kBarWidth columns a
// frame and wraps at the right edge.
uint32_t barColumn(uint32_t n, uint32_t width);
// The picture's pixel (x, y) of frame n.
Rgb picture(uint32_t x, uint32_t y, uint32_t n, uint32_t width, uint32_t height);

// ---- video formats the simulated sources send ----

// What a source's video-mode block announces and how its stream is packed.
struct VideoFormat {
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t bitsPerPixel = 24;  // 18, 24, 32 (encoding 0, 3, 5), 36, 48 (encoding 0)
    uint32_t encoding = 0;       // pixel encoding: 0 RGB, 3 YCbCr 4:2:2, 5 YCbCr 4:2:0
    uint32_t packing = 0;        // attribute bits 14-15: 0; 36 and 48 bits: 1 by default, 0..3 accepted
                                 // (the pixel data is the same; a reader expects 1)
};

// Empty when the format is one the sources can send, else why not.
std::string unsupported(const VideoFormat& f);
// The colour mode a reader derives from the video-mode block (18 -> 0,
// 24 -> 1, or 3 with encoding 3, 32 -> 2, 36 -> 3, 48 -> 4).
uint32_t colourMode(const VideoFormat& f);
// The frame header's width field: half the width with encoding 5.
uint32_t headerWidth(const VideoFormat& f);
// Frame header attribute word: interlaced bit 8, packing bits 14-15, colour
// format bits 16-18 (0 RGB, 1 YCbCr 4:2:2, 3 YCbCr 4:2:0), colorimetry bits
// 20-21 (2, ITU-709, for YCbCr; 0 for RGB).
uint32_t attributes(const VideoFormat& f, bool interlaced);

// The wire: H lines, each of units(f) units of unitBytes(f) bytes; a unit
// covers unitColumns(f) picture columns:
//   18/24/32 bits, encoding 0: one pixel in 4 bytes: b0..b2 the high 8 bits
//       of the 10-bit B, G, R; b3 their low 2 bits (B bits 0-1, G 2-3, R 4-5).
//       18 bits: 6-bit values (low 4 bits of the 10 zero); 24 bits: 8-bit
//       values (low 2 bits zero).
//   36/48 bits, encoding 0: one pixel in 6 bytes: B, G, R as 16-bit
//       little-endian samples (36 bits: a 12-bit value shifted left by 4).
//   24/32 bits, encoding 3 (4:2:2): two pixels in 8 bytes h0..h7: h1 Cr,
//       h3 Y of the left pixel, h5 Cb, h7 Y of the right pixel (the high 8
//       bits; the chroma is the left pixel's); h0, h2, h4, h6 carry the low
//       2 bits of Cr, Y left, Cb, Y right in their bits 6-7 (24 bits: 0).
//   24/32 bits, encoding 5 (4:2:0, packing 0): the wire lines are W/2
//       pixels of 4 bytes (c0, c1, c2, 0); a unit is two of them, P and Q,
//       covering picture columns 4j .. 4j+3.  On an even line R:
//       P = (Cr(4j), Y(4j), Y(4j+1)), Q = (Cr(4j+2), Y(4j+2), Y(4j+3)); on the
//       odd line R+1: P = (Cb(4j), Y'(4j), Y'(4j+1)), Q = (Cb(4j+2), Y'(4j+2),
//       Y'(4j+3)), chroma taken from line R, Y' from line R+1; 8-bit values.
uint32_t unitColumns(const VideoFormat& f);
uint32_t unitBytes(const VideoFormat& f);
uint32_t units(const VideoFormat& f);  // per line
size_t lineBytes(const VideoFormat& f);
size_t frameBytes(const VideoFormat& f);
// Writes units [first, first + count) of wire line `line` of frame n to dst.
void encodeUnits(const VideoFormat& f, uint32_t n, uint32_t line, uint32_t first, uint32_t count, uint8_t* dst);

// What a correct reader delivers for pixel (x, y) of frame n (after its
// unpacking and post-conversion):
//   encoding 0, 18/24/32 bits: (B10 << 6, G10 << 6, R10 << 6, 0);
//   encoding 0, 36/48 bits: (B, G, R, 0) as sent;
//   encoding 3, 24 bits (colour mode 3): (Cr << 8, Y << 8, Cb << 8, 0) with
//       the pair's chroma and the pixel's own Y (8-bit values);
//   encoding 3, 32 bits (colour mode 2): (Cr10 >> 2 << 8, Y10 >> 2 << 8,
//       Cb10 >> 2 << 8, x << 8) with x = Cr10 & 3 | (Y10 & 3) << 2 |
//       (Cb10 & 3) << 4;
//   encoding 5: the rows R = y & ~1 and R + 1 alike, from line R of the
//       picture: column 4j + k gives (Cr, Y(4j + k), Cb, 0) << 8 with the
//       chroma of column 4j for even k and of 4j + 2 for odd k.
std::array<uint16_t, 4> expectedPixel(const VideoFormat& f, uint32_t x, uint32_t y, uint32_t n);

// ---- audio ----

struct AudioFormat {
    uint32_t rate = 48000;  // 32000, 44100, 48000, 88200, 96000, 176400, 192000
    uint32_t bits = 16;     // 16, 20, 24
    uint32_t channels = 2;  // 1..8
    std::array<uint32_t, 8> toneHz = {1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500};
    uint32_t amplitude = 16384;  // peak, 16-bit scale
};

// Rate code (1..7) and bit code (1..3) of the packet attributes; 0 when unknown.
uint32_t rateCode(uint32_t rate);
uint32_t bitCode(uint32_t bits);
// Packet attribute word: channels - 1, rate code << 4, bit code << 8,
// audio format 1 << 12.
uint32_t audioAttributes(const AudioFormat& a);
// Sample frames (one sample per channel) per audio packet.
constexpr uint32_t kFramesPerPacket = 128;
// Sample words between padding words (a word with bit 31 clear, 0x00123400).
constexpr uint32_t kWordsPerPad = 64;
constexpr uint32_t kPadWord = 0x00123400;
// The 16-bit sample a reader delivers for channel c of sample frame i
// (counted from the capture's start): round(amplitude * sin(2 pi f_c i /
// rate)).  Samples go out interleaved, channel 0 first.
int16_t toneSample(const AudioFormat& a, uint32_t channel, uint64_t frame);
// The sample word on the wire: bit 31 set, bits 8-23 the 16-bit sample,
// bits 0-7 below it (20 bits: (frame & 15) << 4, 24 bits: frame & 0xFF).
uint32_t sampleWord(const AudioFormat& a, uint32_t channel, uint64_t frame);
// Words after the 28-byte packet header (samples and padding): the header's
// length field is this + 3.
uint32_t packetWords(const AudioFormat& a);

}  // namespace vkvx::sim::pattern
