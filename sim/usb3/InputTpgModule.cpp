// Module type 4, "input test pattern generator": the internal source that
// the DSB captures with input select value 1.  Listed at 0xD0 with a window
// of 3 words: 0xD0 ITPG_ENABLE (1 on, 0 off; other values refused),
// 0xD1 ITPG_WIDTH, 0xD2 ITPG_HEIGHT, kept in the plain register store.
// While enabled with a size of 1 to 8192 in both directions it sends the
// test pattern at that size, 32 bits per pixel, encoding 0, 60 frames a
// second (Streams.cpp).
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class InputTpgModule : public Module {
public:
    InputTpgModule() : Module(4, kItpgBase, 3) {}

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (address == kItpgBase && value > 1) return Reply::refuse();
        return Module::write(in, address, value);
    }
};

}  // namespace

ModuleList makeInputTpg(const Instrument&)
{
    return oneModule<InputTpgModule>();
}

}  // namespace vkvx::sim::usb3
