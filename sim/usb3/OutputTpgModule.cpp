// Module type 8, "output test pattern generator": the pattern sources of the
// outputs.  The DisplayPort source has `output_tpgs` of them (1 by
// default, up to 4: one per stream), listed at 0x1300, 0x1340, 0x1380 and
// 0x13C0 with windows of 0x40 words; the HDMI source's generator sits at
// 0x1C00 (Generator.h).  Registers (other offsets are refused):
//   0x00  pattern: 0 disabled (nothing is sent), 1 colour bars 75 %,
//         2 chessboard, 3 black, 4 white, 5 red, 6 green, 7 blue, 8 red,
//         blue and green strips; above 8 refused
//   0x01  horizontal active pixels, 0x02 vertical active lines (0 ... 8192)
//   0x03  frame rate in Hz (0 ... 240)
//   0x04  horizontal start, 0x06 vertical start (16 bits)
//   0x05  horizontal sync, 0x07 vertical sync: signed, -32768 ... 32767 as
//         32-bit two's complement (negative: negative polarity)
//   0x08  horizontal total, 0x09 vertical total (16 bits; 0: derived)
//   0x0B, 0x0C, 0x0D  pattern parameters A, B, C (A: the chessboard's
//         square in pixels, 64 when 0)
// An output looped back into an input of the instrument sends what its
// generators are programmed with (Inputs.cpp): every write re-derives it.
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Generator.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

class OutputTpgModule : public Module {
public:
    OutputTpgModule(uint32_t type, uint32_t base, bool listed) : Module(type, base, kOutputTpgSpan)
    {
        if (!listed) unlisted();
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (!known(address - base())) return Reply::refuse();
        return Module::read(in, address);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        const uint32_t offset = address - base();
        if (!known(offset)) return Reply::refuse();
        const int32_t s = int32_t(value);
        bool ok = true;
        switch (offset) {
        case kTpgPattern: ok = value <= kMaxTpgPattern; break;
        case kTpgHActive:
        case kTpgVActive: ok = value <= 8192; break;
        case kTpgFps: ok = value <= 240; break;
        case kTpgHSync:
        case kTpgVSync: ok = s >= -32768 && s <= 32767; break;
        case kTpgHStart:
        case kTpgVStart:
        case kTpgHTotal:
        case kTpgVTotal: ok = value <= 0xFFFF; break;
        default: break;  // the parameters take any value
        }
        if (!ok) return Reply::refuse();
        Module::write(in, address, value);
        deriveRegisters(in);
        return Reply::ack();
    }

private:
    static bool known(uint32_t offset) { return offset <= kTpgVTotal || (offset >= kTpgParamA && offset <= kTpgParamC); }
};

}  // namespace

std::unique_ptr<Module> makeGeneratorModule(uint32_t type, uint32_t base, bool listed)
{
    return std::make_unique<OutputTpgModule>(type, base, listed);
}

ModuleList makeOutputTpg(const Instrument& in)
{
    ModuleList list;
    for (uint32_t s = 0; s < in.outputTpgs; ++s) {
        list.push_back(makeGeneratorModule(8, kOutputTpgBase + kOutputTpgSpan * s, true));
    }
    return list;
}

}  // namespace vkvx::sim::usb3
