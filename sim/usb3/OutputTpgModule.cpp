// Module type 8, "output test pattern generator": the pattern source of the
// outputs.
// Listed at 0x1300 with a window of 0x100 words; its registers are the plain
// register store, with no behaviour of their own yet.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

class OutputTpgModule : public Module {
public:
    OutputTpgModule() : Module(8, 0x1300, 0x100) {}
};

}  // namespace

ModuleList makeOutputTpg(const Instrument&)
{
    return oneModule<OutputTpgModule>();
}

}  // namespace vkvx::sim::usb3
