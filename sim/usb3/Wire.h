// The register protocol of the USB 3 instruments as the device sees it:
// request and answer words, and the device's limits.
#pragma once

#include <cstdint>

namespace vkvx::sim::usb3 {

// Command and answer words: on the wire 0x0B, two letters, 0x0B.
constexpr uint32_t word(char a, char b)
{
    return 0x0Bu | uint32_t(uint8_t(a)) << 8 | uint32_t(uint8_t(b)) << 16 | 0x0Bu << 24;
}
constexpr uint32_t kWordWrite = word('W', 'T');
constexpr uint32_t kWordRead = word('R', 'D');
constexpr uint32_t kFifoRead = word('r', 'd');
constexpr uint32_t kFifoWrite = word('w', 't');  // also a device text message
constexpr uint32_t kDataWrite = word('d', 't');
constexpr uint32_t kAck = word('A', 'C');
constexpr uint32_t kDataAck = word('d', 'a');
constexpr uint32_t kNack = word('K', 'N');
constexpr uint32_t kDataNack = word('d', 'k');

// Requests: word 0 command, word 1 TNS (16 bits), word 2 address, word 3 the
// number of words that follow the 16-byte header (1 for a word write and a
// FIFO read, 0 for a word read, n for a FIFO or data write of n words).
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kWordWriteBytes = 20;
constexpr uint32_t kWordReadBytes = 16;
constexpr uint32_t kFifoReadBytes = 20;
// The device's FIFOs: an answer holds at most 8192 bytes (2043 data words
// behind the header); a request at most 40960 bytes (40944 data bytes).
constexpr uint32_t kMaxReadWords = 2043;
constexpr uint32_t kMaxRequestBytes = 40960;

}  // namespace vkvx::sim::usb3
