// Frame assembly of the FTDI instruments: raw FPGA data in, caller frames
// out.  Pure functions over buffers; no device, no state.
//
// Every FPGA sends its part of a frame (its sub-frame) as pixels of three
// elements (e0, e1, e2); an element is a byte for colour depth codes 0 and 1
// and a little-endian 16-bit word for codes 2 and 3.  An output pixel is
// four elements (e2, e1, e0, 0).  Output is built from pixel pairs: output
// pair k comes from
//   FPGA        k mod F                  (LVDS)
//               (k mod F) XOR 1          (V-by-One: 1, 0, 3, 2; alone: FPGA 1)
//   instrument  (k div F) mod D, where   (LVDS)     the master comes last:
//                 position D-1 is the master, position d < D-1 is slave D-2-d
//                                        (V-by-One) position 0 is the master,
//                 position d >= 1 is slave d-1
//   pair        k div (F x D) within that FPGA's sub-frame, which starts at
//               FPGA x sub-frame size in the instrument's raw buffer.
// Each pass converts two pixels at a time straight from the raw buffers into
// the output; nothing is copied in between.
//
// The mini-LVDS conversions take the raw byte stream of one or two FPGAs and
// lay it out by the channel count; they write only pixel pairs whose bytes
// were actually read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::ftdi {

enum class ChainOrder { Lvds, Vx1 };

struct AssemblyInput {
    ChainOrder order = ChainOrder::Lvds;
    // raw[0] is the master's raw buffer, raw[1 + s] slave s's; rawSize the
    // bytes each holds.
    const uint8_t* const* raw = nullptr;
    const size_t* rawSize = nullptr;
    int instruments = 1;    // D: 1 + number of slaves
    int fpgas = 1;          // F: FPGAs per instrument
    size_t subFrameSize = 0;  // bytes per FPGA
    bool wide = false;      // 16-bit elements (colour depth codes 2 and 3)
};

// Bytes the assembly writes: D x F x sub-frame size x 4 / 3 (whole pixels:
// D x F x 4 elements per pixel the sub-frame holds); false when the figures
// are out of range (F not 1 to 4, D below 1, a size that overflows).
bool assemblyOutputBytes(const AssemblyInput& in, size_t* bytes);

// Assembles the frame into out (outSize bytes).  0; -8 when the input is out
// of range or a raw buffer cannot hold the sub-frames the order reads; -29
// when out cannot hold assemblyOutputBytes.  Pixels of a sub-frame's last,
// incomplete pair (an odd pixel count) are converted where the output has
// room for them; output bytes no pixel reaches are zero.
int32_t assembleFrame(const AssemblyInput& in, uint8_t* out, size_t outSize);

// The assembly turns pixels around with SSSE3 shuffles where the processor
// has them; true makes it use its portable loops only (tests compare both).
// Returns the previous setting.
bool usePortableAssembly(bool portable);

// ---- mini-LVDS ---------------------------------------------------------------

struct MlcInput {
    const uint8_t* raw = nullptr;  // FPGA 0's data, then FPGA 1's at count
    size_t count = 0;              // bytes requested per FPGA
    size_t read[2] = {0, 0};       // bytes actually read per FPGA
    int fpgas = 1;                 // 1 or 2
    int channels = 1;              // 1 to 4
    uint32_t bytesPerLine = 0;     // per channel line
    uint32_t lines = 0;
};

// Bytes the conversion clears and fills: F x count x 4 / 3 (whole pixels:
// 4 bytes per 3 bytes of F x count); false when the figures overflow or are
// out of range.
bool mlcOutputBytes(const MlcInput& in, size_t* bytes);

// Clears mlcOutputBytes of out and converts the pixels (e0, e1, e2) ->
// (e2, e1, e0, 0) by channel count:
//   1 channel   the raw data in order (FPGA 0's count bytes, then FPGA 1's);
//   2 channels  line by line: a line's bytes per line from the first half of
//               FPGA 0's data, then the same line from the second half (which
//               begins at count / 2);
//   4 channels  pairs alternate between FPGA 0's data and FPGA 1's, FPGA 0
//               first;
//   3 channels  nothing is converted.
// Pixels are taken three bytes at a time from that byte order; a pair is
// written only when all its source bytes were read (a last lone pixel
// likewise).  0; -8 when the input is out of range (a read count above
// count, data of an FPGA beyond F, lines x bytes per line x 2 above count
// with 2 channels); -29 when out cannot hold the output.
int32_t convertMlc(const MlcInput& in, uint8_t* out, size_t outSize);

}  // namespace vkvx::ftdi
