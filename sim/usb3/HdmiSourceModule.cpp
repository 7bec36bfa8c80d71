// Module type 36, "HDMI source control": the HDMI transmitter, listed at
// 0x1800 with a window of 0x100 words (not on KVX-P30 and KVX-R20).  0x02
// HDTX_SINK_STATUS (bit 0: a sink attached) and 0x0D, the attached sink's
// HPD, are plain registers the device writes from "hdmi_out"
// (Inputs.cpp).
//   0x10, 0x11  the attached sink's EDID: address register and data FIFO
//               (Edid.h); read only, refused without a sink
//   0x18, 0x19  ARC control: 0x18 0 or 1, 0x19 16 bits (others refused)
//   0x22        capture state: 16 feature bits (a value above 0xFFFF refused)
// Its pattern generator sits at 0x1C00, not listed (OutputTpgModule.cpp).
// With hdmi_out looped back into hdmi_in the attached sink is the
// instrument's own receiver and its EDID.
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Edid.h"
#include "usb3/Generator.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kArc0 = 0x18, kArc1 = 0x19, kCaptureState = 0x22;

SinkMemory* attachedEdid(Instrument& in)
{
    Connections& c = in.inputs;
    if (c.hdmiIn.loopback) return &c.hdmiIn.memory;
    return c.hdmiOut.plugged ? &c.hdmiOut.memory : nullptr;
}

class HdmiSourceModule : public Module {
public:
    HdmiSourceModule()
        : Module(36, kHdmiSourceBase, 0x100),
          edid_(kHdmiSourceBase + 0x10, kHdmiSourceBase + 0x11, false, attachedEdid)
    {
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (auto r = edid_.read(in, address)) return *r;
        return Module::read(in, address);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (auto r = edid_.write(in, address, value)) return *r;
        const uint32_t offset = address - kHdmiSourceBase;
        if (offset == kArc0 && value > 1) return Reply::refuse();
        if ((offset == kArc1 || offset == kCaptureState) && value > 0xFFFF) return Reply::refuse();
        return Module::write(in, address, value);
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        return edid_.fifoRead(in, address, words);
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        return edid_.fifoWrite(in, address, words);
    }

private:
    EdidPort edid_;
};

}  // namespace

ModuleList makeHdmiSource(const Instrument& in)
{
    if (in.typeC()) return {};
    ModuleList list;
    list.push_back(std::make_unique<HdmiSourceModule>());
    list.push_back(makeGeneratorModule(0, kHdmiTpgBase, false));
    return list;
}

}  // namespace vkvx::sim::usb3
