// The MPSSE engine of an FT2232H channel (FTDI application note AN108): the
// command bytes written to a channel in MPSSE mode, executed on its pins.
// The JTAG pins of the low byte (ADBUS0 TCK, ADBUS1 TDI, ADBUS2 TDO, ADBUS3
// TMS) drive a TapPort; the other pins read what the board straps them to.
//
// Commands carried out:
//   0x80 v d / 0x82 v d   set the low / high byte pins (value, direction)
//   0x81 / 0x83           read the low / high byte pins (one byte answered)
//   0x10 0x11 0x12 0x13 0x18 0x19 0x1A 0x1B    clock data out on TDI
//   0x20 0x22 0x24 0x26 0x28 0x2A 0x2C 0x2E    clock data in from TDO
//   0x31 0x33 0x34 0x36 0x39 0x3B 0x3C 0x3E    clock data out and in
//        (bit 1: bits rather than bytes, bit 3: LSB first)
//   0x4A 0x4B / 0x6A 0x6B 0x6E 0x6F   clock TMS bits out (TDI held at bit 7
//        of the data byte), with TDO read back for the 0x6_ forms
//   0x84 / 0x85           loop-back on (TDO reads TDI) / off
//   0x86 lo hi            clock divisor
//   0x87                  send immediate (answers are never held back here)
//   0x8A / 0x8B           divide-by-5 off / on
//   0x8C / 0x8D           three-phase clocking on / off
//   0x8E n / 0x8F lo hi   clock n + 1 bits / (n + 1) bytes without data
//   0x96 / 0x97           adaptive clocking on / off
// Any other byte in command position is a bad command: the engine answers
// 0xFA followed by that byte and goes on with the next byte (the pin-wait
// commands 0x88, 0x89, 0x94, 0x95, 0x9C, 0x9D included: nothing drives
// GPIOL1 on these boards).  A command split across writes waits for its
// remaining bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ftdi/TapPort.h"

namespace vkvx::sim::ftdi {

class Mpsse {
public:
    struct Settings {
        uint8_t lowValue = 0, lowDirection = 0;    // ADBUS
        uint8_t highValue = 0, highDirection = 0;  // ACBUS
        bool divideBy5 = true;
        bool adaptive = false;
        bool threePhase = false;
        bool loopback = false;
        uint16_t divisor = 0;
    };

    explicit Mpsse(TapPort* tap = nullptr) : tap_(tap) {}

    void setTap(TapPort* tap) { tap_ = tap; }
    // What the board holds on the input pins of each byte (straps, lines).
    void setInputs(uint8_t low, uint8_t high)
    {
        lowInputs_ = low;
        highInputs_ = high;
    }
    // Asked for the high byte's input levels at each read, in place of the
    // fixed high byte of setInputs: lines that follow another chip (the
    // sync cable).  An empty function goes back to the fixed byte.
    void setHighInputs(std::function<uint8_t()> source) { highSource_ = std::move(source); }
    // The engine as the chip enters MPSSE mode: power-on settings, all pins
    // inputs, no partial command.
    void reset();
    // Runs the command bytes; what the engine answers is appended to out.
    void feed(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
    // Drops a partial command (the channel's buffers were reset).
    void dropPartial() { pending_.clear(); }

    const Settings& settings() const { return s_; }
    // Levels of the low / high byte pins as the engine reads them.
    uint8_t lowPins() const;
    uint8_t highPins() const;
    uint64_t tckCycles() const { return cycles_; }
    // The bad command bytes, in order.
    const std::vector<uint8_t>& badCommands() const { return bad_; }

private:
    // Bytes the command at p needs in all (available: the bytes there so
    // far); 0 for a bad command.
    static size_t needed(const uint8_t* p, size_t available);
    void execute(const uint8_t* cmd, std::vector<uint8_t>& out);
    // One TCK cycle with tms and tdi: TDO as sampled.
    bool clock(bool tms, bool tdi);
    void shiftData(const uint8_t* cmd, std::vector<uint8_t>& out);
    bool tms() const { return (s_.lowValue >> 3) & 1; }
    bool tdi() const { return (s_.lowValue >> 1) & 1; }
    void setTdi(bool v) { s_.lowValue = uint8_t((s_.lowValue & ~0x02) | (v ? 0x02 : 0)); }

    TapPort* tap_;
    Settings s_;
    uint8_t lowInputs_ = 0, highInputs_ = 0;
    std::function<uint8_t()> highSource_;
    bool tdo_ = true;  // last TDO sample (pulled up until clocked)
    uint64_t cycles_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> bad_;
};

}  // namespace vkvx::sim::ftdi
