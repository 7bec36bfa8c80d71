// The CRCs of the video a sink receives: per frame, three 16-bit CRCs of
// the picture's red (Cr), green (Y) and blue (Cb) components, each a CRC-16
// (CCITT, 0x1021, start 0xFFFF) over the CRC-16s of the frame's lines, a
// line's CRC taken over its 16-bit component values, low byte first.  Equal
// pictures give equal CRCs; the picture of frame n of the test pattern
// (TestPattern.h) carries the frame counter and the moving bar, so frames of
// it differ; a looped-back pattern generator's picture does not move.
// The entry's tag is the frame number modulo 128.
//
// The current CRCs (registers of the DSB window, 0x1C0 ... 0x1C4) are those
// of the input DSB_INPUT_SEL selects:
//   0x1C4  write: the number of frames to collect, 0 ... 1024 (above:
//          refused); the collection starts again with the next frame
//   0x1C3  read: bit 0 set once that many frames are collected (read only)
//   0x1C0  read: entries collected so far (read only)
//   0x1C1  the index of the entry the FIFO gives next (above 1024 refused)
//   0x1C2  FIFO read: the entries from that index on, two words each
//          (crc0 | crc1 << 16, crc2 | tag << 24), as many as asked and
//          collected; the index advances over them
// A frame is collected when it arrives, 1 / fps after the one before; while
// the input sends no video none arrives.  The fault "crc_surplus" makes the
// collection take that many entries more than asked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Scenario.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

// The picture an input (a DSB select value) sends; ok false: none.
struct Picture {
    bool ok = false;
    uint32_t width = 0, height = 0, fps = 60;
    uint32_t generatorPattern = 0;  // 0: the test pattern, 1..8 a pattern generator's
    uint32_t params[3] = {0, 0, 0};
};
Picture pictureOf(const Instrument& in, uint32_t sel);

// The pixel of an output pattern generator's picture: 1 colour bars at 75 %,
// 2 chessboard (squares of parameter A pixels, 64 when 0), 3 black, 4 white,
// 5 red, 6 green, 7 blue, 8 red, blue and green vertical strips.
pattern::Rgb generatorPixel(uint32_t code, const uint32_t params[3], uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height);

CrcEntry frameCrc(const Picture& p, uint64_t frame);
// The CRC of the frame the input sends now (none without video).
std::optional<CrcEntry> currentFrameCrc(const Instrument& in, uint32_t sel);

// Collects the frames that have arrived by nowUs (current CRCs and the
// checker).
void advanceCrcs(Instrument& in, int64_t nowUs);

// The current-CRC registers; nullopt for other addresses.
constexpr uint32_t kCrcSize = 0x1C0, kCrcIndex = 0x1C1, kCrcFifo = 0x1C2, kCrcReady = 0x1C3, kCrcAsk = 0x1C4;
constexpr uint32_t kMaxCrcEntries = 1024;
std::optional<Reply> crcRead(Instrument& in, uint32_t address);
std::optional<Reply> crcWrite(Instrument& in, uint32_t address, uint32_t value);
std::optional<Reply> crcFifoRead(Instrument& in, uint32_t address, uint32_t words);

// Two FIFO words of an entry.
inline void putEntry(std::vector<uint32_t>& w, const CrcEntry& e)
{
    w.push_back(uint32_t(e.crc[0]) | uint32_t(e.crc[1]) << 16);
    w.push_back(uint32_t(e.crc[2]) | uint32_t(e.tag) << 24);
}

}  // namespace vkvx::sim::usb3
