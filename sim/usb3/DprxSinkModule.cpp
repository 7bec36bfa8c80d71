// Module type 33, "DPRX sink control": the DisplayPort receiver.
// Listed at 0x1000 with a window of 0x100 words; its registers are the plain
// register store, with no behaviour of their own yet.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

class DprxSinkModule : public Module {
public:
    DprxSinkModule() : Module(33, 0x1000, 0x100) {}
};

}  // namespace

ModuleList makeDprxSink(const Instrument&)
{
    return oneModule<DprxSinkModule>();
}

}  // namespace vkvx::sim::usb3
