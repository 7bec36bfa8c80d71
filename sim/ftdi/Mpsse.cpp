/*
 * Runs MPSSE command bytes against the pin state in s_ and a TapPort. feed queues each write in
 * pending_, asks needed how long the command at the front is, and then reports a bad byte, waits
 * for more bytes, or passes the whole command to execute. Every TCK cycle goes through clock,
 * which counts it and keeps the TDO sample that lowPins reads back. TMS and TDI live in bits 3 and
 * 1 of s_.lowValue, so pin writes and shifts share them.
 */
#include "ftdi/Mpsse.h"

namespace vkvx::sim::ftdi {

namespace {

// The data-shifting opcodes AN108 defines (0x10 ... 0x3F).
bool isDataCommand(uint8_t c)
{
    // Only the listed opcodes count. Any other byte in 0x10..0x3F has no case in needed either, so
    // it is reported as bad.
    switch (c) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B:
    case 0x20: case 0x22: case 0x24: case 0x26: case 0x28: case 0x2A: case 0x2C: case 0x2E:
    case 0x31: case 0x33: case 0x34: case 0x36: case 0x39: case 0x3B: case 0x3C: case 0x3E:
        return true;
    default:
        return false;
    }
}

// Bit 5 (0x20) marks the forms that also answer TDO, as execute tests.
bool isTmsCommand(uint8_t c) { return c == 0x4A || c == 0x4B || c == 0x6A || c == 0x6B || c == 0x6E || c == 0x6F; }

}  // namespace

void Mpsse::reset()
{
    // cycles_, bad_ and the input straps survive a reset. Only the settings, the partial command
    // and the TDO sample start over.
    s_ = Settings{};
    pending_.clear();
    tdo_ = true;
}

uint8_t Mpsse::lowPins() const
{
    // TDO (ADBUS2) comes from the chain; the others from the board straps.
    uint8_t inputs = uint8_t((lowInputs_ & ~0x04) | (tdo_ ? 0x04 : 0));
    // Example: lowDirection 0x0B with TDO low gives bits 0, 1 and 3 from lowValue, bit 2 clear,
    // and bits 4..7 from the straps.
    return uint8_t((s_.lowValue & s_.lowDirection) | (inputs & ~s_.lowDirection));
}

uint8_t Mpsse::highPins() const
{
    const uint8_t inputs = highSource_ ? highSource_() : highInputs_;
    return uint8_t((s_.highValue & s_.highDirection) | (inputs & ~s_.highDirection));
}

bool Mpsse::clock(bool tms, bool tdi)
{
    ++cycles_;
    // With no TapPort, TDO reads high. In loop-back the chain is still clocked, but the reported
    // sample is TDI.
    bool tdo = tap_ ? tap_->clock(tms, tdi) : true;
    tdo_ = s_.loopback ? tdi : tdo;
    return tdo_;
}

size_t Mpsse::needed(const uint8_t* p, size_t available)
{
    const uint8_t c = p[0];
    if (isDataCommand(c)) {
        // Bit mode has a fixed size: opcode and length, plus a data byte when writing. Byte mode
        // needs its 16-bit length first, so 3 is returned until three bytes are there. Example:
        // 0x19 0x03 0x00 needs 3 + 4 = 7 bytes, while a read-only 0x28 needs 3.
        const bool bits = c & 0x02, write = c & 0x10;
        if (bits) return write ? 3 : 2;
        if (available < 3) return 3;
        const size_t count = size_t(p[1] | p[2] << 8) + 1;
        return write ? 3 + count : 3;
    }
    if (isTmsCommand(c)) return 3;
    switch (c) {
    case 0x80: case 0x82: case 0x86: case 0x8F:
        return 3;
    case 0x8E:
        return 2;
    case 0x81: case 0x83: case 0x84: case 0x85: case 0x87: case 0x8A: case 0x8B: case 0x8C: case 0x8D:
    case 0x96: case 0x97:
        return 1;
    default:
        return 0;
    }
}

void Mpsse::feed(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    pending_.insert(pending_.end(), data, data + length);
    // Commands run from the front; the bytes consumed are dropped once at
    // the end so that long data commands stay linear.
    size_t at = 0;
    while (at < pending_.size()) {
        const size_t available = pending_.size() - at;
        const size_t need = needed(pending_.data() + at, available);
        // A bad byte moves parsing on by one position only, so the next byte is read as a command
        // even if it was data.
        if (need == 0) {
            out.push_back(0xFA);
            out.push_back(pending_[at]);
            bad_.push_back(pending_[at]);
            ++at;
            continue;
        }
        if (available < need) break;  // the rest comes with the next write
        execute(pending_.data() + at, out);
        at += need;
    }
    // Only the consumed prefix is erased. A split command stays at the front for the next feed.
    pending_.erase(pending_.begin(), pending_.begin() + long(at));
}

void Mpsse::shiftData(const uint8_t* cmd, std::vector<uint8_t>& out)
{
    const uint8_t c = cmd[0];
    const bool bits = c & 0x02, lsbFirst = c & 0x08, write = c & 0x10, read = c & 0x20;
    const bool tmsLevel = tms();
    if (bits) {
        // (length & 7) + 1 bits are clocked. A read-only shift keeps TDI at its current level.
        const int n = (cmd[1] & 7) + 1;
        const uint8_t d = write ? cmd[2] : 0;
        uint8_t in = 0;
        for (int i = 0; i < n; ++i) {
            const bool bit = write ? (lsbFirst ? (d >> i) & 1 : (d >> (7 - i)) & 1) : tdi();
            const bool tdo = clock(tmsLevel, bit);
            if (write) setTdi(bit);
            in = lsbFirst ? uint8_t((in >> 1) | (tdo ? 0x80 : 0)) : uint8_t((in << 1) | (tdo ? 1 : 0));
        }
        // LSB-first shifting fills from bit 7 down. Three bits b0 b1 b2 therefore end in bits 5, 6
        // and 7; MSB-first bits end in the low bits.
        if (read) out.push_back(in);
        return;
    }
    const size_t count = size_t(cmd[1] | cmd[2] << 8) + 1;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t d = write ? cmd[3 + k] : 0;
        uint8_t in = 0;
        for (int i = 0; i < 8; ++i) {
            const bool bit = write ? (lsbFirst ? (d >> i) & 1 : (d >> (7 - i)) & 1) : tdi();
            const bool tdo = clock(tmsLevel, bit);
            // TDI is left at the last bit written, and later read-only shifts and 0x8E hold that
            // level.
            if (write) setTdi(bit);
            if (tdo) in = uint8_t(in | (lsbFirst ? 1 << i : 0x80 >> i));
        }
        if (read) out.push_back(in);
    }
}

void Mpsse::execute(const uint8_t* cmd, std::vector<uint8_t>& out)
{
    const uint8_t c = cmd[0];
    if (isDataCommand(c)) {
        shiftData(cmd, out);
        return;
    }
    if (isTmsCommand(c)) {
        // Bits 0..6 of the data byte on TMS, least significant first; bit 7
        // is held on TDI for the whole command.
        const int n = (cmd[1] & 7) + 1;
        const uint8_t d = cmd[2];
        const bool tdiLevel = d & 0x80;
        setTdi(tdiLevel);
        uint8_t in = 0;
        bool lastTms = tms();
        // Bit 7 is the TDI level, so a length field of 7 still clocks only seven TMS bits.
        for (int i = 0; i < n && i < 7; ++i) {
            lastTms = (d >> i) & 1;
            const bool tdo = clock(lastTms, tdiLevel);
            in = uint8_t((in >> 1) | (tdo ? 0x80 : 0));
        }
        // TMS stays at the last bit clocked.
        s_.lowValue = uint8_t((s_.lowValue & ~0x08) | (lastTms ? 0x08 : 0));
        if (c & 0x20) out.push_back(in);
        return;
    }
    switch (c) {
    case 0x80:
        // This also sets TMS and TDI, which tms() and tdi() read from lowValue.
        s_.lowValue = cmd[1];
        s_.lowDirection = cmd[2];
        break;
    case 0x82:
        s_.highValue = cmd[1];
        s_.highDirection = cmd[2];
        break;
    case 0x81:
        out.push_back(lowPins());
        break;
    case 0x83:
        out.push_back(highPins());
        break;
    case 0x84: s_.loopback = true; break;
    case 0x85: s_.loopback = false; break;
    case 0x86: s_.divisor = uint16_t(cmd[1] | cmd[2] << 8); break;
    case 0x87: break;
    case 0x8A: s_.divideBy5 = false; break;
    case 0x8B: s_.divideBy5 = true; break;
    case 0x8C: s_.threePhase = true; break;
    case 0x8D: s_.threePhase = false; break;
    case 0x8E:
        for (int i = 0; i <= (cmd[1] & 7); ++i) clock(tms(), tdi());
        break;
    case 0x8F: {
        // Example: 0x8F 0x01 0x00 clocks (1 + 1) * 8 = 16 cycles, with TMS and TDI held.
        const size_t n = (size_t(cmd[1] | cmd[2] << 8) + 1) * 8;
        for (size_t i = 0; i < n; ++i) clock(tms(), tdi());
        break;
    }
    case 0x96: s_.adaptive = true; break;
    case 0x97: s_.adaptive = false; break;
    default:
        break;
    }
}

}  // namespace vkvx::sim::ftdi
