// JtagEngine: the bit-level JTAG engine of the player.  It emulates the
// parallel-port byte of a JTAG cable (bit 0 TCK, bit 1 TMS, bit 6 TDI),
// walks the IEEE 1149.1 TAP state machine, and runs the configuration
// program over a chain description and a configuration image: chain
// verification (instruction capture 0x155, bypass path length, IDCODEs),
// configuration of every device marked for it with a status check of its
// CONF_DONE pin (three tries), and start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftdi/jtag/ChainDescription.h"
#include "ftdi/jtag/JtagEngineIO.h"
#include "ftdi/jtag/JtagMessages.h"

namespace vkvx::jtag {

enum TapState : uint8_t {
    RESET,
    RUN_IDLE,
    SELECT_IR,
    CAPTURE_IR,
    SHIFT_IR,
    EXIT1_IR,
    PAUSE_IR,
    EXIT2_IR,
    UPDATE_IR,
    SELECT_DR,
    CAPTURE_DR,
    SHIFT_DR,
    EXIT1_DR,
    PAUSE_DR,
    EXIT2_DR,
    UPDATE_DR,
};

// Name of a state ("UNDEFINE" for any other value).
const char* tapStateName(int state);
// The state after one TCK with tms.
TapState nextTapState(TapState state, bool tms);

// JTAG instructions (10-bit instruction registers).
enum : uint32_t {
    kInstructionConfigure = 0x002,
    kInstructionStartUp = 0x003,
    kInstructionStatusCheck = 0x004,
    kInstructionIdcode = 0x006,
    kInstructionBypass = 0x3FF,
};
// What every device's instruction register captures.
constexpr uint32_t kCapturedInstruction = 0x155;
// Image bytes skipped for the devices of the skip ranges below.
constexpr size_t kSkippedImageBytes = 44;
// Configuration tries per device.
constexpr int kConfigureTries = 3;

// True for identifiers whose devices take the image without its first 44 bytes.
bool skipsImageHeader(uint32_t idcode);

class JtagEngine {
public:
    JtagEngine(JtagEngineIO& io, const uint8_t* chain, size_t chainSize, const uint8_t* image, size_t imageSize,
               JtagMessages& messages);
    virtual ~JtagEngine();
    JtagEngine(const JtagEngine&) = delete;
    JtagEngine& operator=(const JtagEngine&) = delete;

    // The configuration program: 0 when every device marked for
    // configuration reported CONF_DONE (or none was marked), -1 on a parse
    // or verification failure or a device left unconfigured.
    int32_t program();

    // What the last program() parsed.
    const JtagChainInfo& chain() const { return chain_; }
    // Devices configured by the last program().
    int configuredCount() const { return configured_; }
    // True when the last program() ran the start-up step.
    bool startedUp() const { return startedUp_; }
    TapState state() const { return state_; }

    // Parses the chain description (as program() does first); the device
    // count, 0 when there is none, -1 for more than 10.
    int32_t parseChain();
    // The configuration image of device k (1-based, after parseChain)
    // clocked into the chain: the engine's hot path, exposed for measurement.
    void configureDevice(int k);

private:
    struct Stream {
        const uint8_t* data;
        size_t length;
        size_t position;
    };

    void clock(bool tms);
    void clocks(int n, bool tms);
    bool tdo();
    void setTdi(bool tdi)
    {
        port_ = static_cast<uint8_t>(tdi ? (port_ | 0x40) : (port_ & ~0x40));
    }
    uint64_t shiftBits(uint64_t value, uint32_t n, bool lastTms, bool read, bool* extraOnes);
    void shiftImage();
    void toRunIdle();
    void toShiftDr();
    void leaveShiftDr();
    void loadInstruction(int k, uint32_t instruction);
    bool loadInstructionAll(uint32_t instruction);
    bool verifyChain();
    bool statusCheck(int k);
    void startUp();

    JtagEngineIO& io_;
    JtagMessages& messages_;
    Stream image_;
    Stream chainText_;
    uint8_t port_ = 0x42;
    JtagChainInfo chain_;
    TapState state_ = RESET;
    int configured_ = 0;
    bool startedUp_ = false;
};

}  // namespace vkvx::jtag
