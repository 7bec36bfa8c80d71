// Module type 34, "DPTX source control": the DisplayPort transmitter, listed
// at 0x1200 with a window of 0x100 words.  Its link registers (0x09 voltage
// swing, 0x0A pre-emphasis, 0x0B lane count, 0x0C bit-rate code, 0x0F lane
// status) and 0x0D, the attached sink's HPD, are plain registers the device
// writes from "dp_out" (Inputs.cpp).
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class DptxSourceModule : public Module {
public:
    DptxSourceModule() : Module(34, kDptxBase, 0x100) {}
};

}  // namespace

ModuleList makeDptxSource(const Instrument&)
{
    return oneModule<DptxSourceModule>();
}

}  // namespace vkvx::sim::usb3
