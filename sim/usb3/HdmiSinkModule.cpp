// Module type 35, "HDMI sink control": the HDMI receiver.
// Listed at 0x1100 with a window of 0x100 words; its registers are the plain
// register store, with no behaviour of their own yet.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

class HdmiSinkModule : public Module {
public:
    HdmiSinkModule() : Module(35, 0x1100, 0x100) {}
};

}  // namespace

ModuleList makeHdmiSink(const Instrument&)
{
    return oneModule<HdmiSinkModule>();
}

}  // namespace vkvx::sim::usb3
