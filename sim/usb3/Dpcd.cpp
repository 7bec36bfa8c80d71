/*
 * Builds the DPCD bytes a DisplayPort sink presents and serves them through a port made of an
 * address register and a data FIFO. dpcdByte returns a stored byte for writable addresses once
 * written; every other byte is derived from the sink's link capabilities and from the connector's
 * link registers in the instrument's register map. DpcdPort keeps the next DPCD address in its own
 * address register, and the view callback picks whose sink memory and link a transfer reaches.
 * FIFO transfers check range and faults, move the bytes, then advance the address by the count.
 */
#include "usb3/Dpcd.h"

#include "usb3/Crc.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

// An unwritten register reads 0, so an untrained link shows zero lanes and no status.
uint32_t reg(const Instrument& in, uint32_t address)
{
    auto it = in.regs.find(address);
    return it == in.regs.end() ? 0 : it->second;
}

constexpr uint32_t kTestSink = 0x270;  // TEST_SINK: bit 0 starts the CRCs of 0x240 ...

}  // namespace

bool dpcdWritable(uint32_t a)
{
    return !(a <= 0xFF || a == 0x200 || (a >= 0x202 && a <= 0x20F) || (a >= 0x240 && a <= 0x24F) ||
             (a >= 0x400 && a <= 0x5FF) || a > kDpcdLast);
}

uint8_t dpcdByte(const Instrument& in, const DpcdView& v, uint32_t a)
{
    // A written writable byte overrides the derived value, so a written LINK_BW_SET (0x100) wins
    // over the bit-rate register; read-only bytes are always derived.
    if (dpcdWritable(a)) {
        auto it = v.memory->dpcd.find(a);
        if (it != v.memory->dpcd.end()) return it->second;
    }
    const DpLink& caps = *v.caps;
    const uint32_t lanes = reg(in, v.linkBase + kDpLaneCount), rate = reg(in, v.linkBase + kDpBitRate);
    const uint32_t status = reg(in, v.linkBase + kDpLinkStatus);
    const uint32_t swing = reg(in, v.linkBase + kDpVoltageSwing), emphasis = reg(in, v.linkBase + kDpPreEmphasis);
    // One byte per lane in the status register, low 3 bits used; with lanes 2 and status 0x0707,
    // lanes 0 and 1 give 7, lanes 2 and 3 give 0.
    auto laneStatus = [&](uint32_t lane) { return lane < lanes ? (status >> (8 * lane)) & 7 : 0; };
    // Swing goes in bits 0-1 and pre-emphasis in bits 2-3: lane 0 with swing 2 and pre-emphasis 1
    // gives 2 | 1 << 2 = 6.
    auto adjust = [&](uint32_t lane) {
        return lane < lanes ? ((swing >> (8 * lane)) & 3) | ((emphasis >> (8 * lane)) & 3) << 2 : 0;
    };
    // Aligned needs at least one lane, and every lane counted, up to four, reporting all three
    // status bits.
    bool aligned = lanes > 0;
    for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane) aligned = aligned && laneStatus(lane) == 7;
    switch (a) {
    // receiver capabilities
    case 0x000: return caps.bitRate > 0x14 ? 0x14 : 0x12;           // DPCD_REV
    case 0x001: return uint8_t(caps.bitRate);                        // MAX_LINK_RATE
    case 0x002: return uint8_t(caps.lanes | 0x80 | 0x40);            // MAX_LANE_COUNT, enhanced framing, TPS3
    case 0x003: return 0x01;                                         // MAX_DOWNSPREAD: 0.5 %
    case 0x004: return 0x01;                                         // NORP
    case 0x006: return 0x01;                                         // 8b/10b
    case 0x008: return 0x02;                                         // RECEIVE_PORT0_CAP_0: local EDID
    // link configuration as trained
    case 0x100: return uint8_t(rate);                                // LINK_BW_SET
    case 0x101: return uint8_t(lanes ? lanes | 0x80 : 0);            // LANE_COUNT_SET, enhanced framing
    case 0x103: case 0x104: case 0x105: case 0x106: {                // TRAINING_LANEi_SET
        const uint32_t lane = a - 0x103;
        // Here pre-emphasis sits at bits 3-4, not 2-3 as in the adjust request: swing 2,
        // pre-emphasis 1 gives 0x0A.
        return lane < lanes ? uint8_t(((swing >> (8 * lane)) & 3) | ((emphasis >> (8 * lane)) & 3) << 3) : 0;
    }
    // link and sink status
    case 0x200: return 0x01;                                         // SINK_COUNT
    case 0x202: return uint8_t(laneStatus(0) | laneStatus(1) << 4);  // LANE0_1_STATUS
    case 0x203: return uint8_t(laneStatus(2) | laneStatus(3) << 4);  // LANE2_3_STATUS
    case 0x204: return aligned ? 0x01 : 0x00;                        // LANE_ALIGN_STATUS_UPDATED
    case 0x205:                                                      // SINK_STATUS: port 0 in sync
        // For an attached external sink (no input) alignment alone decides; the instrument's own
        // sink also needs a live source with video.
        return aligned && (!v.input || (v.input->live() && v.input->video.present)) ? 0x01 : 0x00;
    case 0x206: return uint8_t(adjust(0) | adjust(1) << 4);          // ADJUST_REQUEST_LANE0_1
    case 0x207: return uint8_t(adjust(2) | adjust(3) << 4);          // ADJUST_REQUEST_LANE2_3
    case 0x240: case 0x241: case 0x242: case 0x243: case 0x244: case 0x245: {
        // TEST_CRC_R_Cr, TEST_CRC_G_Y, TEST_CRC_B_Cb of the current frame
        // while TEST_SINK bit 0 is set.
        if (!v.input) return 0;
        auto t = v.memory->dpcd.find(kTestSink);
        // CRC bytes stay 0 until TEST_SINK bit 0 has been written.
        if (t == v.memory->dpcd.end() || !(t->second & 1)) return 0;
        std::optional<CrcEntry> e = currentFrameCrc(in, 4);
        if (!e) return 0;
        // Each 16-bit CRC spans two bytes, low byte first: 0x243 gives index 1, odd, so the high
        // byte of crc[1].
        const uint16_t c = e->crc[(a - 0x240) / 2];
        return uint8_t(a & 1 ? c >> 8 : c);
    }
    case 0x246: {  // TEST_SINK_MISC: CRCs supported, the frame count
        if (!v.input) return 0;
        std::optional<CrcEntry> e = currentFrameCrc(in, 4);
        // 0x20 marks CRC support; the low nibble is the low 4 bits of the frame tag, 0 without a
        // CRC entry.
        return uint8_t(0x20 | (e ? e->tag & 0x0F : 0));
    }
    case 0x600: return 0x01;                                         // SET_POWER: D0
    default: return 0;
    }
}

bool DpcdPort::allowed(const Instrument& in, uint32_t first, uint32_t count) const
{
    // Comparing count - 1 with the room left avoids overflow in first + count: first 0xFFFFE with
    // count 3 gives 2 > 1, refused.
    if (count == 0 || first > kDpcdLast || count - 1 > kDpcdLast - first) return false;
    const uint32_t last = first + count - 1;
    for (const auto& r : in.faults.dpcdRefuse) {
        // Inclusive ranges overlap when each starts at or before the other's end.
        if (r.first <= last && first <= r.second) return false;
    }
    return true;
}

std::optional<Reply> DpcdPort::read(Instrument& in, uint32_t address)
{
    if (address == fifo_) return Reply::refuse();
    if (address != address_) return std::nullopt;
    return Reply::value(reg(in, address_));
}

std::optional<Reply> DpcdPort::write(Instrument& in, uint32_t address, uint32_t value)
{
    if (address == fifo_) return Reply::refuse();
    if (address != address_) return std::nullopt;
    // The address register holds only 0 ... kDpcdLast.
    if (value > kDpcdLast) return Reply::refuse();
    in.regs[address_] = value;
    return Reply::ack();
}

std::optional<Reply> DpcdPort::fifoRead(Instrument& in, uint32_t address, uint32_t words)
{
    if (address == address_) return Reply::refuse();
    if (address != fifo_) return std::nullopt;
    const DpcdView v = view_(in);
    const uint32_t first = reg(in, address_);
    // No sink memory, an oversized read or a refused range moves nothing and leaves the address as
    // it was.
    if (!v.memory || words > kDpcdReadWords || !allowed(in, first, words)) return Reply::refuse();
    Reply r;
    for (uint32_t i = 0; i < words; ++i) r.words.push_back(dpcdByte(in, v, first + i));
    // The next transfer continues after the last byte read.
    in.regs[address_] = first + words;
    return r;
}

std::optional<Reply> DpcdPort::fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words)
{
    if (address == address_) return Reply::refuse();
    if (address != fifo_) return std::nullopt;
    const DpcdView v = view_(in);
    const uint32_t first = reg(in, address_);
    if (!v.memory || words.size() > kDpcdWriteWords || !allowed(in, first, uint32_t(words.size()))) {
        return Reply::refuse();
    }
    for (uint32_t i = 0; i < words.size(); ++i) {
        // Every word is checked before any is stored, so a refused write changes no byte and
        // leaves the address unchanged.
        if (words[i] > 0xFF || !dpcdWritable(first + i)) return Reply::refuse();
    }
    for (uint32_t i = 0; i < words.size(); ++i) v.memory->dpcd[first + i] = uint8_t(words[i]);
    in.regs[address_] = first + uint32_t(words.size());
    return Reply::ack();
}

}  // namespace vkvx::sim::usb3
