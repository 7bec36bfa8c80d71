#include "ftdi/FpgaBoard.h"

#include <cstdio>
#include <cstring>

namespace vkvx::sim::ftdi {

namespace {
constexpr size_t kPacket = 12;
constexpr uint16_t kIdentifierRegister = 4;
constexpr uint16_t kLastRegister = 0x1FFF;

std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}
}  // namespace

std::string FpgaBoard::identifier(int fpga) const
{
    std::string id = configuration_ && fpga < configuration_->fpgaCount() ? configuration_->loadedIdentifier(fpga)
                                                                          : std::string();
    return id.empty() ? preloaded_ : id;
}

uint32_t FpgaBoard::reg(int fpga, uint16_t r) const
{
    if (r == kIdentifierRegister) {
        const std::string id = identifier(fpga);
        uint32_t v = 0;
        for (size_t i = 0; i < 4 && i < id.size(); ++i) v |= uint32_t(uint8_t(id[i])) << (8 * i);
        return v;
    }
    auto it = regs_.find({fpga, r});
    return it == regs_.end() ? 0 : it->second;
}

void FpgaBoard::receive(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (length % kPacket != 0) {
        refuse("a write of " + std::to_string(length) + " bytes is not a whole number of 12-byte packets");
        return;
    }
    for (size_t at = 0; at < length; at += kPacket) packet(data + at, out);
}

void FpgaBoard::packet(const uint8_t* p, std::vector<uint8_t>& out)
{
    if (std::memcmp(p, "VKVX", 4) != 0) {
        refuse("a packet without the magic \"VKVX\"");
        return;
    }
    ++packets_;
    const uint8_t command = p[4], select = p[5];
    const uint16_t r = uint16_t(p[6] | p[7] << 8);
    const uint32_t value = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    const uint8_t boardMask = uint8_t((1u << fpgas_) - 1);
    auto bad = [&](const std::string& why) { refuse("command " + hex(command) + ": " + why); };
    packetLog_.push_back(Packet{command, select, r, value});
    switch (command) {
    case 0x43:  // write register
        if (!(select & boardMask)) return bad("FPGA select " + hex(select) + " names no FPGA of the board");
        if (r > kLastRegister) return bad("register " + hex(r) + " beyond 0x1FFF");
        for (int i = 0; i < fpgas_; ++i) {
            // The identifier register is read-only; a blank FPGA has no
            // registers.
            if ((select >> i) & 1 && r != kIdentifierRegister && !identifier(i).empty()) regs_[{i, r}] = value;
        }
        return;
    case 0x81: {  // read register
        if (!(select & boardMask)) return bad("FPGA select " + hex(select) + " names no FPGA of the board");
        if (r > kLastRegister) return bad("register " + hex(r) + " beyond 0x1FFF");
        if (value != 0) return bad("value field set in a read");
        int fpga = 0;
        while (!((select >> fpga) & 1)) ++fpga;
        if (fpga >= fpgas_ || identifier(fpga).empty()) return;  // nothing answers
        const uint32_t v = reg(fpga, r);
        const uint8_t answer[kPacket] = {'V', 'K', 'V', 'X', command, select, p[6], p[7],
                                         uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.insert(out.end(), answer, answer + kPacket);
        return;
    }
    case 0x41:  // arm
        if (!(select & boardMask)) return bad("FPGA mask " + hex(select) + " names no FPGA of the board");
        if (r != 0 || value != 0) return bad("register and value must be 0");
        for (int i = 0; i < fpgas_; ++i) {
            if ((select >> i) & 1) ++arms_[i];
        }
        return;
    case 0x44:  // frame done
        if (select != 15 || r != 0 || value != 0) return bad("FPGA select must be 15, register and value 0");
        ++framesDone_;
        return;
    default:
        return bad("unknown command");
    }
}

}  // namespace vkvx::sim::ftdi
