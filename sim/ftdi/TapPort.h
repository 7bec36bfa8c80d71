// What the simulated FT2232H's MPSSE engine drives on its JTAG pins, and what
// an FPGA board behind the data channel learns from the configured FPGAs: the
// seam between the chip (Ft2232h.*) and the chain of FPGAs (JtagChain.*).
#pragma once

#include <cstdint>
#include <string>

namespace vkvx::sim::ftdi {

// The TAP pins of a JTAG chain: TCK, TMS and TDI driven by the chip, TDO read
// back (ADBUS0 TCK, ADBUS1 TDI, ADBUS2 TDO, ADBUS3 TMS on the control
// channel).
class TapPort {
public:
    virtual ~TapPort() = default;
    // TDO as the chip samples it for this TCK cycle (before the edge shifts),
    // then one rising TCK edge with tms and tdi.
    virtual bool clock(bool tms, bool tdi) = 0;
};

// The configuration state of the FPGAs of one instrument.
class FpgaConfiguration {
public:
    virtual ~FpgaConfiguration() = default;
    // Number of FPGAs the board holds.
    virtual int fpgaCount() const = 0;
    // The firmware identifier ("LA01", ...) of the valid image FPGA i was
    // configured with and started; empty while it is not configured.
    virtual std::string loadedIdentifier(int fpga) const = 0;
};

}  // namespace vkvx::sim::ftdi
