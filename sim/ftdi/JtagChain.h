// The JTAG chain of FPGAs behind an FT2232H's control channel: what a
// scenario says about it (ChainSetup) and the chain model (JtagChain), each
// FPGA an IEEE 1149.1 TAP that only works once configured with a valid image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftdi/TapPort.h"

namespace vkvx::sim::ftdi {

// A scenario's chain ("chain": {...} of an FTDI instrument).
struct ChainSetup {
    std::vector<std::string> parts;  // part names of the device table, TDI side first
    bool broken = false;             // TDO stuck: the chain does not answer
    int wrongIdcode = -1;            // this device (0-based) reports another IDCODE
    bool neverConfDone = false;      // no image ever sets CONF_DONE
};

// A chain of FPGAs, TDI -> parts[0] -> parts[1] ... -> TDO.  Each FPGA is an
// IEEE 1149.1 TAP with a 10-bit instruction register (capturing 0x155) and
// the instructions
//   0x002 configuration program: the DR path feeds the configuration receiver
//   0x003 start-up: 200 clocks in RUN/IDLE (at least 128) start a
//         configured FPGA
//   0x004 status check: the boundary-scan register, 3 cells per pin; the
//         cell (pins - CONF_DONE position) * 3 + 1 from TDO holds CONF_DONE
//   0x006 IDCODE (also after TEST-LOGIC-RESET): the part's identifier
//   0x3FF BYPASS, and every other code: one bit, capturing 0
// Loading the configuration program clears the FPGA's configuration.  The
// receiver hunts, bit by bit, for the sync word 6A D5 3C 93 0F E1 5A 2B
// (least significant bit first) and then takes the configuration stream
// (firmware identifier, JTAG identifier, length, data, CRC-32; the layout
// is documented in the firmware generator, api/ftdi/firmware/gen/) byte by
// byte.  CONF_DONE rises when the whole stream arrived, its CRC holds and
// it names this part's JTAG identifier.  Parts of the Cyclone and Cyclone II
// families expect the stream without the image's 44-byte file header: for
// them any 0 bit after the lead-in's ones and before the sync word spoils
// the configuration.
class JtagChain : public TapPort, public FpgaConfiguration {
public:
    // Throws std::invalid_argument for a part this model does not know.
    explicit JtagChain(const ChainSetup& setup);
    ~JtagChain() override;
    JtagChain(const JtagChain&) = delete;
    JtagChain& operator=(const JtagChain&) = delete;

    // True for a part name the chain can model.
    static bool knownPart(const std::string& name);

    bool clock(bool tms, bool tdi) override;
    int fpgaCount() const override;
    // FPGA i counts from the TDI side (the chain description's device i + 1).
    std::string loadedIdentifier(int fpga) const override;

    // What a test may look at.
    bool confDone(int fpga) const;
    // Configuration-program instructions FPGA i received.
    int configurationStarts(int fpga) const;
    uint64_t clocks() const { return clocks_; }

private:
    class Fpga;
    std::vector<std::unique_ptr<Fpga>> fpgas_;
    std::vector<uint8_t> outs_;
    bool broken_ = false;
    uint64_t clocks_ = 0;
};

}  // namespace vkvx::sim::ftdi
