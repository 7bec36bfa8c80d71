// Module type 36, "HDMI source control": the HDMI transmitter, listed at
// 0x1800 with a window of 0x100 words (not on KVX-P30 and KVX-R20).  0x02
// HDTX_SINK_STATUS (bit 0: a sink attached) and 0x0D, the attached sink's
// HPD, are plain registers the device writes from "hdmi_out"
// (Inputs.cpp).
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class HdmiSourceModule : public Module {
public:
    HdmiSourceModule() : Module(36, kHdmiSourceBase, 0x100) {}
};

}  // namespace

ModuleList makeHdmiSource(const Instrument& in)
{
    if (in.typeC()) return {};
    return oneModule<HdmiSourceModule>();
}

}  // namespace vkvx::sim::usb3
