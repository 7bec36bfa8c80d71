// The FPGA board behind an FT2232H's data channel (synchronous FIFO): it
// takes the 12-byte command packets the host writes and answers register
// reads with 12-byte packets.
//
// Packets ("VKVX", command, FPGA select, register u16, value u32, little-
// endian) are checked as the board's packet decoder does: a write that is
// not a whole number of packets, a wrong magic, an unknown command, a
// select naming no FPGA of the board, a register beyond 0x1FFF or a reserved
// field set is refused (dropped, and recorded in refused()).  FPGA n is
// select bit 1 << n; select bits of FPGAs the board does not hold are
// ignored.
//   0x43 write register   to every selected FPGA that runs a configuration
//   0x81 read register    answered by the lowest selected FPGA when it runs
//                         a configuration (a blank FPGA answers nothing);
//                         register 4 holds the identifier of the loaded
//                         configuration (its 4 characters, little-endian)
//   0x41 arm              select = FPGA mask; register and value 0
//   0x44 frame done       select 15, register and value 0
// Registers other than 4 read back what was last written (0 before).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftdi/TapPort.h"

namespace vkvx::sim::ftdi {

class FpgaBoard {
public:
    explicit FpgaBoard(int fpgas) : fpgas_(fpgas) {}

    int fpgaCount() const { return fpgas_; }
    // Where the FPGAs' configuration comes from (the JTAG chain); null: blank.
    void setConfiguration(const FpgaConfiguration* c) { configuration_ = c; }
    // The firmware the FPGAs run from the start (a scenario's "firmware"):
    // used for an FPGA the configuration reports none for.
    void setPreloaded(const std::string& id) { preloaded_ = id; }
    // The identifier FPGA i runs; empty while it is blank.
    std::string identifier(int fpga) const;

    // The bytes of one write to the data channel; answers appended to out.
    void receive(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    uint32_t reg(int fpga, uint16_t reg) const;
    const std::vector<std::string>& refused() const { return refused_; }
    int arms(int fpga) const { auto it = arms_.find(fpga); return it == arms_.end() ? 0 : it->second; }
    int framesDone() const { return framesDone_; }
    int packets() const { return packets_; }
    // Every packet with the right magic, in order (refused ones too).
    struct Packet {
        uint8_t command;
        uint8_t select;
        uint16_t reg;
        uint32_t value;
    };
    const std::vector<Packet>& packetLog() const { return packetLog_; }

private:
    void packet(const uint8_t* p, std::vector<uint8_t>& out);
    void refuse(const std::string& why) { refused_.push_back(why); }

    int fpgas_;
    const FpgaConfiguration* configuration_ = nullptr;
    std::string preloaded_;
    std::map<std::pair<int, uint16_t>, uint32_t> regs_;
    std::map<int, int> arms_;
    int framesDone_ = 0;
    int packets_ = 0;
    std::vector<std::string> refused_;
    std::vector<Packet> packetLog_;
};

}  // namespace vkvx::sim::ftdi
