// The USB controller's own registers, reached through the controller channel
// (0x03/0x83): 0 its firmware version, 1 the FPGA version, 0x90 the FPGA
// reset (writing 3 resets the FPGA: it answers again when it needed that,
// and what waited in the main channel's IN pipe is gone).  Any other address
// keeps what is written (Instrument::fx3Regs).  Word requests only.
#pragma once

#include "usb/Port.h"
#include "usb3/DeviceChannel.h"

namespace vkvx::sim::usb3 {

class Fx3Controller : public Target {
public:
    explicit Fx3Controller(usb::Port& port) : port_(port) {}
    bool answering(const Instrument& in) const override { return in.fx3Answering && !in.faults.fx3Silent; }
    bool servesFifos() const override { return false; }
    Reply wordRead(Instrument& in, uint32_t address) override;
    Reply wordWrite(Instrument& in, uint32_t address, uint32_t value) override;
    Reply fifoRead(Instrument&, uint32_t, uint32_t) override { return Reply::refuse(); }
    Reply fifoWrite(Instrument&, uint32_t, const std::vector<uint32_t>&) override { return Reply::refuse(); }

private:
    usb::Port& port_;
};

}  // namespace vkvx::sim::usb3
