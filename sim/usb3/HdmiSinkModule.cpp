// Module type 35, "HDMI sink control": the HDMI receiver, listed at 0x1400
// with a window of 0x100 words (not on KVX-P30 and KVX-R20, whose connector 0
// is the USB-C port).  0x01 HDRX_LINK_STATUS is a plain register the device
// writes from the source plugged into "hdmi_in" (Inputs.cpp); 0x02 is the
// HPD: it reads the line's value while a source is plugged, and a write
// drives the line (bit 0 clear: the source sees no HPD and stops).
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class HdmiSinkModule : public Module {
public:
    HdmiSinkModule() : Module(35, kHdmiSinkBase, 0x100) {}

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        Module::write(in, address, value);
        if (address == kHdmiSinkBase + kHdmiSinkHpd) {
            in.inputs.hdmiIn.hpd = value;
            deriveRegisters(in);
        }
        return Reply::ack();
    }
};

}  // namespace

ModuleList makeHdmiSink(const Instrument& in)
{
    if (in.typeC()) return {};
    return oneModule<HdmiSinkModule>();
}

}  // namespace vkvx::sim::usb3
