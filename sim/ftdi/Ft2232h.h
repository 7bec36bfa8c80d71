// One simulated FT2232H of an FTDI instrument: two channels, as D2XX lists
// them, each with the settings the host made.  Channel A (the data channel)
// in synchronous FIFO mode carries command packets to the FPGA board;
// channel B (the control channel) in MPSSE mode runs the MPSSE engine on the
// JTAG chain and the sync-cable pins.  Bytes written to a channel in any
// other mode reach nothing and are recorded as refused.
//
// The sync cable (FtdiInstrumentSetup::syncFrom) joins another chip's sync
// output (high byte pin 6) to this chip's sync input (high byte pin 5); the
// input is read at the moment of each 0x83, from the other chip's state.
//
// The chip is used under the simulator's lock (FtdiSimulator); that single
// lock also covers reading another chip's pins through the cable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ftdi/FpgaBoard.h"
#include "ftdi/FtdiScenario.h"
#include "ftdi/Mpsse.h"

namespace vkvx::sim::ftdi {

// A channel's receive queue: appended at the back, taken from the front.  A
// vector with a read position, so that megabytes of frame data move with
// memcpy rather than byte by byte.
class RxQueue {
public:
    size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    void clear()
    {
        buf_.clear();
        head_ = 0;
    }
    void append(const uint8_t* data, size_t length);
    // Moves up to length bytes from the front to out; the number moved.
    size_t take(uint8_t* out, size_t length);

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
};

class Ft2232h {
public:
    static constexpr int kData = 0, kControl = 1;

    struct Channel {
        bool open = false;  // by a handle of the host
        uint8_t bitMode = 0;
        uint8_t pinMask = 0;
        uint8_t latencyMs = 16;
        uint32_t inSize = 4096, outSize = 4096;
        uint16_t flow = 0;
        uint8_t eventChar = 0, eventEnabled = 0, errorChar = 0, errorEnabled = 0;
        uint32_t readMs = 0, writeMs = 0;
        RxQueue rx;              // the receive queue
        uint64_t written = 0;    // bytes the channel took
        int resets = 0, purges = 0;
        std::vector<uint8_t> bitModes;  // every mode set, in order
    };

    explicit Ft2232h(FtdiInstrumentSetup setup, int index);
    Ft2232h(const Ft2232h&) = delete;
    Ft2232h& operator=(const Ft2232h&) = delete;

    FtdiInstrumentSetup& setup() { return setup_; }
    const FtdiInstrumentSetup& setup() const { return setup_; }
    Channel& channel(int i) { return channels_[i]; }
    Mpsse& mpsse() { return mpsse_; }
    FpgaBoard& board() { return board_; }
    // The instrument's FPGAs: from a JTAG chain (a test double, or the chain
    // model), else blank or the scenario's preloaded firmware.
    void attach(TapPort* tap, const FpgaConfiguration* configuration);

    std::string serial(int ch) const { return ch == kData ? setup_.serial : setup_.controlSerial(); }
    std::string description(int ch) const { return setup_.model + (ch == kData ? " A" : " B"); }
    uint32_t location(int ch) const { return uint32_t(0x1000 + index_ * 0x10 + ch + 1); }

    // The host's requests on an open channel (FtdiBackend.h statuses).
    uint32_t write(int ch, const uint8_t* data, uint32_t length, uint32_t* moved);
    uint32_t read(int ch, uint8_t* data, uint32_t length, uint32_t* moved);
    uint32_t reset(int ch);
    uint32_t purge(int ch, uint32_t mask);
    uint32_t setBitMode(int ch, uint8_t mask, uint8_t mode);
    uint32_t pins(int ch, uint8_t* value);
    // A set-up call the scenario makes fail ("latency_timer", ...):
    // kFtIoError, else kFtOk.
    uint32_t call(int ch, const char* name) const;

    // The sync cable: finds the chip whose data channel has a serial (null:
    // none); set by the simulator, used for setup().syncFrom at each read.
    void setSyncResolver(std::function<const Ft2232h*(const std::string&)> resolve)
    {
        resolve_ = std::move(resolve);
    }
    // The level this chip puts on the cable from its sync output: high
    // byte pin 6 as driven while the control channel is open in MPSSE mode
    // and drives it; else 1 (the cable's pull-up).
    bool syncOutput() const;
    // The sync input (high byte pin 5): the driver's sync output through the
    // cable, 0 without a cable.
    bool syncInput() const;
    // The role pin (low byte pin 7) as last driven: 1 high (master or
    // stand-alone), 0 low (slave), -1 never driven.
    int rolePin() const { return role_; }

    // Why bytes were refused at the channel level, in order.
    const std::vector<std::string>& refused() const { return refused_; }
    int mpsseEntries() const { return mpsseEntries_; }

private:
    const ChannelFaults& faults(int ch) const { return ch == kData ? setup_.faults.data : setup_.faults.control; }

    FtdiInstrumentSetup setup_;
    int index_;
    Channel channels_[2];
    Mpsse mpsse_;
    FpgaBoard board_;
    int mpsseEntries_ = 0;
    int role_ = -1;
    std::function<const Ft2232h*(const std::string&)> resolve_;
    std::vector<uint8_t> answer_;  // what the engines answer to one write
    bool loseNextWrite_ = false;
    std::vector<std::string> refused_;
};

}  // namespace vkvx::sim::ftdi
