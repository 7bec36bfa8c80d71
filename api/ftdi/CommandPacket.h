// The 12-byte command packet the FTDI instruments' FPGAs take on the data
// channel, and the answer packet of a register read.  Pure: bytes in, fields
// out.
//
//   offset 0  4 bytes  magic "VKVX"
//   offset 4  1 byte   command
//   offset 5  1 byte   FPGA select (an FPGA number or a mask, as the command defines)
//   offset 6  2 bytes  register number, little-endian
//   offset 8  4 bytes  value, little-endian
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace vkvx::ftdi {

constexpr size_t kPacketSize = 12;
using CommandPacket = std::array<uint8_t, kPacketSize>;

// Commands of the framework; the instrument classes add their own.
enum Command : uint8_t {
    kCmdArm = 0x41,
    kCmdBulkRead = 0x42,
    kCmdWriteRegister = 0x43,
    kCmdFrameDone = 0x44,
    kCmdFrontEndReset = 0x45,
    kCmdReadRegister = 0x81,
};

// All FPGAs of an instrument (writes, frame done).
constexpr uint8_t kAllFpgas = 15;

inline CommandPacket buildPacket(uint8_t command, uint8_t select, uint16_t reg, uint32_t value)
{
    return CommandPacket{'V',           'K',           'V',
                         'X',           command,       select,
                         uint8_t(reg),  uint8_t(reg >> 8), uint8_t(value),
                         uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

struct PacketFields {
    uint8_t command = 0;
    uint8_t select = 0;
    uint16_t reg = 0;
    uint32_t value = 0;
};

// The fields of a packet; false when its magic is not "VKVX".
inline bool parsePacket(const uint8_t* p, PacketFields* out)
{
    if (std::memcmp(p, "VKVX", 4) != 0) return false;
    out->command = p[4];
    out->select = p[5];
    out->reg = uint16_t(p[6] | p[7] << 8);
    out->value = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    return true;
}

// Register and FPGA select of the base class's register operations: reads
// take 13 register bits and default to FPGA select 3, writes 12 register
// bits and default to all FPGAs (15).
inline void readAddress(int32_t address, uint16_t* reg, uint8_t* select)
{
    *reg = uint16_t(uint32_t(address) & 0x1FFF);
    *select = uint8_t((uint32_t(address) >> 13) & 0xFF);
    if (*select == 0) *select = 3;
}
inline void writeAddress(int32_t address, uint16_t* reg, uint8_t* select)
{
    *reg = uint16_t(uint32_t(address) & 0xFFF);
    *select = uint8_t((uint32_t(address) >> 12) & 0xFF);
    if (*select == 0) *select = kAllFpgas;
}

}  // namespace vkvx::ftdi
