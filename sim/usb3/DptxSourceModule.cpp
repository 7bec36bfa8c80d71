// Module type 34, "DPTX source control": the DisplayPort transmitter, listed
// at 0x1200 with a window of 0x100 words.  Its link registers (0x09 voltage
// swing, 0x0A pre-emphasis, 0x0B lane count, 0x0C bit-rate code, 0x0F lane
// status) and 0x0D, the attached sink's HPD, are plain registers the device
// writes from "dp_out" (Inputs.cpp).
//   0x10, 0x11  the attached sink's EDID: address register and data FIFO
//               (Edid.h); read only, refused without a sink
//   0x12, 0x13  the attached sink's DPCD (Dpcd.h); refused without a sink
//   0x18, 0x19  no ARC on DisplayPort: writes refused
//   0x22        capture state: 16 feature bits (a value above 0xFFFF refused)
// With dp_out looped back into dp_in the attached sink is the instrument's
// own receiver: its EDID and DPCD.
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Dpcd.h"
#include "usb3/Edid.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kArc0 = 0x18, kArc1 = 0x19, kCaptureState = 0x22;

SinkMemory* attachedEdid(Instrument& in)
{
    Connections& c = in.inputs;
    if (c.dpIn.loopback) return &c.dpIn.memory;
    return c.dpOut.plugged ? &c.dpOut.memory : nullptr;
}

DpcdView attachedDpcd(Instrument& in)
{
    Connections& c = in.inputs;
    if (c.dpIn.loopback) return DpcdView{&c.dpIn.memory, &c.dpIn.link, kDprxBase, &c.dpIn};
    if (c.dpOut.plugged) return DpcdView{&c.dpOut.memory, &c.dpOut.link, kDptxBase, nullptr};
    return DpcdView{};
}

class DptxSourceModule : public Module {
public:
    DptxSourceModule()
        : Module(34, kDptxBase, 0x100),
          edid_(kDptxBase + 0x10, kDptxBase + 0x11, false, attachedEdid),
          dpcd_(kDptxBase + 0x12, kDptxBase + 0x13, attachedDpcd)
    {
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (auto r = edid_.read(in, address)) return *r;
        if (auto r = dpcd_.read(in, address)) return *r;
        return Module::read(in, address);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (auto r = edid_.write(in, address, value)) return *r;
        if (auto r = dpcd_.write(in, address, value)) return *r;
        const uint32_t offset = address - kDptxBase;
        if (offset == kArc0 || offset == kArc1) return Reply::refuse();
        if (offset == kCaptureState && value > 0xFFFF) return Reply::refuse();
        return Module::write(in, address, value);
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        if (auto r = edid_.fifoRead(in, address, words)) return r;
        return dpcd_.fifoRead(in, address, words);
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        if (auto r = edid_.fifoWrite(in, address, words)) return r;
        return dpcd_.fifoWrite(in, address, words);
    }

private:
    EdidPort edid_;
    DpcdPort dpcd_;
};

}  // namespace

ModuleList makeDptxSource(const Instrument&)
{
    return oneModule<DptxSourceModule>();
}

}  // namespace vkvx::sim::usb3
