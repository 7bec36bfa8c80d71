// Module type 34, "DPTX source control": the DisplayPort transmitter.
// Listed at 0x1200 with a window of 0x100 words; its registers are the plain
// register store, with no behaviour of their own yet.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

class DptxSourceModule : public Module {
public:
    DptxSourceModule() : Module(34, 0x1200, 0x100) {}
};

}  // namespace

ModuleList makeDptxSource(const Instrument&)
{
    return oneModule<DptxSourceModule>();
}

}  // namespace vkvx::sim::usb3
