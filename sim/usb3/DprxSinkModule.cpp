// Module type 33, "DPRX sink control": the DisplayPort receiver, listed at
// 0x1000 with a window of 0x100 words.  Its link registers (0x09 voltage
// swing, 0x0A pre-emphasis, 0x0B lane count, 0x0C bit-rate code, 0x0D link
// flags, 0x0F lane status) and 0x10, the HPD state, are plain registers the
// device writes from the source plugged into "dp_in" (Inputs.cpp).  A
// write to 0x11, the HPD control, drives the line: the value is kept and
// 0x10 reads it while a source is plugged; with bit 0 clear the source sees
// no HPD and stops (no link, no signal on the CVI).
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class DprxSinkModule : public Module {
public:
    DprxSinkModule() : Module(33, kDprxBase, 0x100) {}

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        Module::write(in, address, value);
        if (address == kDprxBase + kDpSinkHpdControl) {
            in.inputs.dpIn.hpd = value;
            deriveRegisters(in);
        }
        return Reply::ack();
    }
};

}  // namespace

ModuleList makeDprxSink(const Instrument&)
{
    return oneModule<DprxSinkModule>();
}

}  // namespace vkvx::sim::usb3
