// The power delivery controller (fixed addresses 0xE00 ... 0xE40, not listed
// in the directory), on the instruments whose scenario gives one
// (Instrument::pd; KVX-P30 and KVX-R20 by default).
//   0xE00 ... 0xE3F  the controller's registers: a read gives what the
//                    scenario set or what was written last (0 at first);
//                    among them 0xE01 and 0xE04 (roles and modes), 0xE03
//                    (status), 0xE0D, 0xE0F, 0xE33 (bits 8-15: the pin
//                    assignment byte), 0xE34, 0xE39
//   0xE40            the controller's version (read only)
// A FIFO read gives the registers from its address on, up to 0xE40; a FIFO
// write writes consecutive registers below 0xE40.  Without a controller
// every access is refused.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kFirst = 0xE00;
constexpr uint32_t kVersion = 0xE40;

class PdControllerModule : public Module {
public:
    PdControllerModule() : Module(0, kFirst, kVersion - kFirst + 1) { unlisted(); }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (!in.pd.present) return Reply::refuse();
        if (address == kVersion) return Reply::value(in.pd.version);
        auto it = in.pd.regs.find(address);
        return Reply::value(it == in.pd.regs.end() ? 0 : it->second);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (!in.pd.present || address == kVersion) return Reply::refuse();
        in.pd.regs[address] = value;
        return Reply::ack();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        if (!in.pd.present) return Reply::refuse();
        Reply all;
        for (uint32_t a = address; a <= kVersion && all.words.size() < words; ++a) {
            all.words.push_back(read(in, a).words[0]);
        }
        return all;
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        if (!in.pd.present || words.size() > kVersion - address) return Reply::refuse();
        for (size_t i = 0; i < words.size(); ++i) in.pd.regs[address + uint32_t(i)] = words[i];
        return Reply::ack();
    }
};

}  // namespace

ModuleList makePdController(const Instrument&)
{
    return oneModule<PdControllerModule>();
}

}  // namespace vkvx::sim::usb3
