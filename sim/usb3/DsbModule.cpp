// Module type 1, "data storage board" (the DSB): the capture path's registers.
// Present unless the scenario says "dsb": false.
// Listed at 0x100 with a window of 0x100 words; its registers are the plain
// register store, with no behaviour of their own yet.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

class DsbModule : public Module {
public:
    DsbModule() : Module(1, 0x100, 0x100) {}
};

}  // namespace

ModuleList makeDsb(const Instrument& in)
{
    ModuleList list;
    if (in.dsb) list.push_back(std::make_unique<DsbModule>());
    return list;
}

}  // namespace vkvx::sim::usb3
