// Register-protocol packets as a test builds them to talk to the simulated
// instrument at the driver level, without the library's protocol code.
#pragma once

#include <cstdint>
#include <vector>

namespace sim_wire {

// Protocol words: 0x0B, two letters, 0x0B.
constexpr uint32_t wire(char a, char b)
{
    return 0x0Bu | uint32_t(uint8_t(a)) << 8 | uint32_t(uint8_t(b)) << 16 | 0x0Bu << 24;
}
constexpr uint32_t WT = wire('W', 'T'), RD = wire('R', 'D'), FRD = wire('r', 'd'), FWT = wire('w', 't'),
                   DWT = wire('d', 't'), ACK = wire('A', 'C'), DACK = wire('d', 'a'), NACK = wire('K', 'N'),
                   DNACK = wire('d', 'k');

// A request: the four header words, then data words.
inline std::vector<uint8_t> request(uint32_t code, uint32_t tns, uint32_t address, uint32_t w3,
                                    const std::vector<uint32_t>& data = {})
{
    std::vector<uint8_t> r;
    for (uint32_t w : std::vector<uint32_t>{code, tns, address, w3}) {
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(w >> (8 * i)));
    }
    for (uint32_t w : data) {
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(w >> (8 * i)));
    }
    return r;
}

}  // namespace sim_wire
