// The FPGA registers, commands and limits of the FTDI capture instruments
// (USB_LVDS, USB_MLC, USB_VX1 and their shared chain read), addressed with
// the command packets of ftdi/CommandPacket.h; "FPGA n" is select bit 1 << n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::ftdi::capture {

// FPGA registers of the capture classes.
constexpr uint16_t kRegSyncRole = 0x0030;     // bits 2..3: V-by-One external trigger mode
constexpr uint16_t kRegStatus = 0x0038;       // "STAT1"
constexpr uint16_t kRegDataReady = 0x003C;    // bit 31: a frame is ready; bits 0..30 its length
constexpr uint16_t kRegDataReadyB = 0x0040;   // V-by-One timing, side B
constexpr uint16_t kRegConfig = 0x0060;       // capture configuration bit fields
constexpr uint16_t kRegConfig2 = 0x0064;
constexpr uint16_t kRegConfig3 = 0x0068;
constexpr uint16_t kRegConfig4 = 0x006C;
constexpr uint16_t kRegFormat = 0x00A0;       // bits 0..15 width per FPGA, 16..31 height ("VID_HRES")
constexpr uint16_t kRegFrameWord = 0x00A4;    // V-by-One: bits 0..21 counter, 30 and 31 flags

constexpr uint32_t kReadyBit = 0x80000000u;
constexpr uint32_t kPresentBits = 0x06000000u;  // STAT1: FPGA present / input valid
constexpr uint32_t kLengthMask = 0x7FFFFFFFu;

// Commands beyond the framework's (ftdi/CommandPacket.h).
constexpr uint8_t kCmdBulkReadB = 0x46;   // V-by-One timing, side B
constexpr uint8_t kCmdFrameDoneB = 0x47;

// The largest byte count of one bulk read.
constexpr uint32_t kMaxBulkRead = 65280;
// The largest raw buffer an instrument allocates for a frame: a format word
// or a geometry beyond it is refused (-19) instead of allocated.
constexpr size_t kMaxRawBytes = size_t(1) << 30;

inline uint8_t fpgaBit(int fpga) { return uint8_t(1u << fpga); }

}  // namespace vkvx::ftdi::capture
