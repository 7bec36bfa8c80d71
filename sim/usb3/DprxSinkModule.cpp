// Module type 33, "DPRX sink control": the DisplayPort receiver, listed at
// 0x1000 with a window of 0x100 words.  Its link registers (0x09 voltage
// swing, 0x0A pre-emphasis, 0x0B lane count, 0x0C bit-rate code, 0x0D link
// flags, 0x0F lane status) and 0x10, the HPD state, are plain registers the
// device writes from the source plugged into "dp_in" (Inputs.cpp).  A
// write to 0x11, the HPD control, drives the line: the value is kept and
// 0x10 reads it while a source is plugged; with bit 0 clear the source sees
// no HPD and stops (no link, no signal on the CVI).
//   0x14, 0x15  the EDID the receiver presents: address register and data
//               FIFO (Edid.h); writable
//   0x16, 0x17  its DPCD: address register and data FIFO (Dpcd.h)
//   0x18        read only: the words waiting in the stream-attribute FIFO,
//               7 per stream received (0 without video)
//   0x19        FIFO read of at most 28 words: the stream-attribute entries
//               (Inputs.h), as many as asked and waiting
//   0x22        capture state: 16 feature bits (a value above 0xFFFF refused)
//   0x29        FIFO read: the available-packet bitmap, 8 words (InfoFrames.h)
//   0x2A        the packet type to read, 0 ... 255 (above refused)
//   0x2B        FIFO read: that packet, 9 words at most (none: nothing)
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Dpcd.h"
#include "usb3/Edid.h"
#include "usb3/InfoFrames.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kTimingCount = 0x18, kTimingFifo = 0x19, kCaptureState = 0x22, kBitmap = 0x29,
                   kPacketType = 0x2A, kPacketFifo = 0x2B;
constexpr uint32_t kMaxTimingWords = 28;

class DprxSinkModule : public Module {
public:
    DprxSinkModule()
        : Module(33, kDprxBase, 0x100),
          edid_(kDprxBase + 0x14, kDprxBase + 0x15, true, [](Instrument& in) { return &in.inputs.dpIn.memory; }),
          dpcd_(kDprxBase + 0x16, kDprxBase + 0x17, [](Instrument& in) {
              Input& dp = in.inputs.dpIn;
              return DpcdView{&dp.memory, &dp.link, kDprxBase, &dp};
          })
    {
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (auto r = edid_.read(in, address)) return *r;
        if (auto r = dpcd_.read(in, address)) return *r;
        switch (address - kDprxBase) {
        case kTimingCount: return Reply::value(uint32_t(dpTimingWords(in).size()));
        case kTimingFifo:
        case kBitmap:
        case kPacketFifo: return Reply::refuse();  // FIFOs
        default: return Module::read(in, address);
        }
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (auto r = edid_.write(in, address, value)) return *r;
        if (auto r = dpcd_.write(in, address, value)) return *r;
        switch (address - kDprxBase) {
        case kTimingCount:
        case kTimingFifo:
        case kBitmap:
        case kPacketFifo: return Reply::refuse();  // read only
        case kCaptureState:
            if (value > 0xFFFF) return Reply::refuse();
            break;
        case kPacketType:
            if (value > 0xFF) return Reply::refuse();
            break;
        default: break;
        }
        Module::write(in, address, value);
        if (address == kDprxBase + kDpSinkHpdControl) {
            in.inputs.dpIn.hpd = value;
            deriveRegisters(in);
        }
        return Reply::ack();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        if (auto r = edid_.fifoRead(in, address, words)) return r;
        if (auto r = dpcd_.fifoRead(in, address, words)) return r;
        switch (address - kDprxBase) {
        case kTimingFifo: {
            if (words > kMaxTimingWords) return Reply::refuse();
            std::vector<uint32_t> w = dpTimingWords(in);
            if (w.size() > words) w.resize(words);
            return Reply::ack(std::move(w));
        }
        case kBitmap: {
            std::vector<uint32_t> w(8, 0);
            for (const auto& f : infoFrames(in.inputs.dpIn)) w[f.first / 32] |= 1u << (f.first % 32);
            if (w.size() > words) w.resize(words);
            return Reply::ack(std::move(w));
        }
        case kPacketFifo: {
            const auto frames = infoFrames(in.inputs.dpIn);
            auto it = frames.find(uint8_t(in.regs[kDprxBase + kPacketType]));
            std::vector<uint32_t> w;
            if (it != frames.end()) w = dpPacketWords(it->second);
            if (w.size() > words) w.resize(words);
            return Reply::ack(std::move(w));
        }
        default: return std::nullopt;
        }
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        if (auto r = edid_.fifoWrite(in, address, words)) return r;
        if (auto r = dpcd_.fifoWrite(in, address, words)) return r;
        return std::nullopt;
    }

private:
    EdidPort edid_;
    DpcdPort dpcd_;
};

}  // namespace

ModuleList makeDprxSink(const Instrument&)
{
    return oneModule<DprxSinkModule>();
}

}  // namespace vkvx::sim::usb3
