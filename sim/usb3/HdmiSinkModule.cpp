// Module type 35, "HDMI sink control": the HDMI receiver, listed at 0x1400
// with a window of 0x100 words (not on KVX-P30 and KVX-R20, whose connector 0
// is the USB-C port).  0x01 HDRX_LINK_STATUS is a plain register the device
// writes from the source plugged into "hdmi_in" (Inputs.cpp); 0x02 is the
// HPD: it reads the line's value while a source is plugged, and a write
// drives the line (bit 0 clear: the source sees no HPD and stops).
//   0x08, 0x09  the EDID the receiver presents: address register and data
//               FIFO (Edid.h); writable
//   0x0C        the updated-packet mask: the InfoFrames that changed since
//               it was last read (InfoFrames.h); a read clears it
//   0x0D        the available-packet mask (read only)
//   0x0E        the packet index to read, 0 ... 21 (above refused)
//   0x0F        FIFO read: that packet, 8 words at most (none: nothing)
//   0x14        FIFO read of at most 12 words: the measured timing (Inputs.h)
//   0x18, 0x19  ARC control: 0x18 0 or 1 (ARC off, on), 0x19 16 bits
//               (other values refused)
//   0x23        capture state: 16 feature bits (a value above 0xFFFF refused)
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Edid.h"
#include "usb3/InfoFrames.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kUpdated = 0x0C, kAvailable = 0x0D, kPacketIndex = 0x0E, kPacketFifo = 0x0F, kTiming = 0x14,
                   kArc0 = 0x18, kArc1 = 0x19, kCaptureState = 0x23;
constexpr uint32_t kTimingWords = 12, kLastPacketIndex = 21;

class HdmiSinkModule : public Module {
public:
    HdmiSinkModule()
        : Module(35, kHdmiSinkBase, 0x100),
          edid_(kHdmiSinkBase + 0x08, kHdmiSinkBase + 0x09, true,
                [](Instrument& in) { return &in.inputs.hdmiIn.memory; })
    {
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (auto r = edid_.read(in, address)) return *r;
        switch (address - kHdmiSinkBase) {
        case kUpdated: {
            const uint32_t v = in.link.hdmiUpdated;
            in.link.hdmiUpdated = 0;
            return Reply::value(v);
        }
        case kAvailable: return Reply::value(hdmiMask(infoFrames(in.inputs.hdmiIn)));
        case kPacketFifo:
        case kTiming: return Reply::refuse();  // FIFOs
        default: return Module::read(in, address);
        }
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (auto r = edid_.write(in, address, value)) return *r;
        switch (address - kHdmiSinkBase) {
        case kUpdated:
        case kAvailable:
        case kPacketFifo:
        case kTiming: return Reply::refuse();  // read only
        case kPacketIndex:
            if (value > kLastPacketIndex) return Reply::refuse();
            break;
        case kArc0:
            if (value > 1) return Reply::refuse();
            break;
        case kArc1:
        case kCaptureState:
            if (value > 0xFFFF) return Reply::refuse();
            break;
        default: break;
        }
        Module::write(in, address, value);
        if (address == kHdmiSinkBase + kHdmiSinkHpd) {
            in.inputs.hdmiIn.hpd = value;
            deriveRegisters(in);
        }
        return Reply::ack();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        if (auto r = edid_.fifoRead(in, address, words)) return r;
        switch (address - kHdmiSinkBase) {
        case kTiming: {
            if (words > kTimingWords) return Reply::refuse();
            std::vector<uint32_t> w = hdmiTimingWords(in);
            w.resize(words);
            return Reply::ack(std::move(w));
        }
        case kPacketFifo: {
            const auto frames = infoFrames(in.inputs.hdmiIn);
            auto it = frames.find(hdmiPacketType(in.regs[kHdmiSinkBase + kPacketIndex]));
            std::vector<uint32_t> w;
            if (it != frames.end()) w = hdmiPacketWords(it->second);
            if (w.size() > words) w.resize(words);
            return Reply::ack(std::move(w));
        }
        default: return std::nullopt;
        }
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        return edid_.fifoWrite(in, address, words);
    }

private:
    EdidPort edid_;
};

}  // namespace

ModuleList makeHdmiSink(const Instrument& in)
{
    if (in.typeC()) return {};
    return oneModule<HdmiSinkModule>();
}

}  // namespace vkvx::sim::usb3
