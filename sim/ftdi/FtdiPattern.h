// The test pattern the simulated FTDI instruments' FPGAs send.  Pure
// functions, no state: the FPGA boards use them to fill their bulk reads,
// and tests include this header to compute what a capture must deliver.
//
// Each FPGA of an instrument delivers its part of a frame (its sub-frame)
// as a sequence of pixels of three elements; an element is a byte for
// colour depth codes 0 and 1 and a little-endian 16-bit word for codes 2
// and 3.  Pixel p (0-based, in the order the FPGA sends them) of frame n
// from FPGA f of the instrument tagged t carries:
//   e0 = t << 4 | f                 which instrument and which FPGA sent it
//   e1 = p mod M                    its place in the sub-frame (low part)
//   e2 = (p div M + n) mod M        its place (high part) plus the frame number
// with M = 256 for byte elements and 65536 for word elements.  A reader that
// puts a pixel together from the wrong FPGA, instrument, position or frame
// therefore gets a visibly different value.
//
// The mini-LVDS boards send the same elements as one byte stream: byte b of
// FPGA f's data is element b mod 3 of pixel b div 3.
#pragma once

#include <cstdint>

namespace vkvx::sim::ftdi::pattern {

// Element e (0, 1, 2) of pixel p of frame n from FPGA f of instrument tag t;
// wide: 16-bit elements (colour depth codes 2 and 3).
inline uint32_t element(uint32_t t, uint32_t f, uint64_t p, uint32_t n, int e, bool wide)
{
    const uint64_t m = wide ? 65536u : 256u;
    switch (e) {
    case 0:
        return uint32_t((t << 4 | f) % m);
    case 1:
        return uint32_t(p % m);
    default:
        return uint32_t((p / m + n) % m);
    }
}

// Byte b of the byte stream FPGA f of instrument t sends for frame n with
// byte elements (mini-LVDS and depth codes 0 and 1).
inline uint8_t streamByte(uint32_t t, uint32_t f, uint64_t b, uint32_t n)
{
    return uint8_t(element(t, f, b / 3, n, int(b % 3), false));
}

}  // namespace vkvx::sim::ftdi::pattern
