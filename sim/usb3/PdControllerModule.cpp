// The power delivery controller (fixed addresses 0xE00 ... 0xE40, not listed
// in the directory), on the instruments whose scenario gives one
// (Instrument::pd; KVX-P30 and KVX-R20 by default).
//   0xE00 ... 0xE3F  the controller's registers: a read gives what the
//                    scenario set or what was written last (0 at first);
//                    among them 0xE01 and 0xE04 (roles and modes), 0xE03
//                    (status), 0xE0D, 0xE0F, 0xE33 (bits 8-15: the pin
//                    assignment byte), 0xE34, 0xE39
//   0xE40            the controller's version (read only)
// On KVX-P30 and KVX-R20 the block is also connector 0, the USB-C port:
// 0xE08 and 0xE09 are the EDID port of the EDID it presents (Edid.h;
// writable), 0xE44 its capture state (16 feature bits; a value above 0xFFFF
// refused).
// A FIFO read gives the registers from its address on, up to 0xE40; a FIFO
// write writes consecutive registers below 0xE40.  Without a controller
// every access is refused.
#include <memory>

#include "usb3/BusModule.h"
#include "usb3/Edid.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kFirst = 0xE00;
constexpr uint32_t kVersion = 0xE40;
constexpr uint32_t kCaptureState = 0xE44;

class PdControllerModule : public Module {
public:
    PdControllerModule()
        : Module(0, kFirst, kCaptureState - kFirst + 1),
          edid_(0xE08, 0xE09, true, [](Instrument& in) { return &in.pd.memory; })
    {
        unlisted();
    }

    Reply read(Instrument& in, uint32_t address) override
    {
        if (address > kVersion) return Module::read(in, address);  // the capture state: a plain register
        if (!in.pd.present) return Reply::refuse();
        if (in.typeC()) {
            if (auto r = edid_.read(in, address)) return *r;
        }
        if (address == kVersion) return Reply::value(in.pd.version);
        auto it = in.pd.regs.find(address);
        return Reply::value(it == in.pd.regs.end() ? 0 : it->second);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (address > kVersion) {
            if (in.typeC() && address == kCaptureState && value > 0xFFFF) return Reply::refuse();
            return Module::write(in, address, value);
        }
        if (!in.pd.present || address == kVersion) return Reply::refuse();
        if (in.typeC()) {
            if (auto r = edid_.write(in, address, value)) return *r;
        }
        in.pd.regs[address] = value;
        return Reply::ack();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        if (address > kVersion) return std::nullopt;  // consecutive registers
        if (!in.pd.present) return Reply::refuse();
        if (in.typeC()) {
            if (auto r = edid_.fifoRead(in, address, words)) return r;
        }
        // The controller's registers as they are (the EDID port aside).
        Reply all;
        for (uint32_t a = address; a <= kVersion && all.words.size() < words; ++a) {
            auto it = in.pd.regs.find(a);
            all.words.push_back(a == kVersion ? in.pd.version : it == in.pd.regs.end() ? 0 : it->second);
        }
        return all;
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        if (address > kVersion) return std::nullopt;
        if (!in.pd.present) return Reply::refuse();
        if (in.typeC()) {
            if (auto r = edid_.fifoWrite(in, address, words)) return r;
        }
        if (words.size() > kVersion - address) return Reply::refuse();
        for (size_t i = 0; i < words.size(); ++i) in.pd.regs[address + uint32_t(i)] = words[i];
        return Reply::ack();
    }

private:
    EdidPort edid_;
};

}  // namespace

ModuleList makePdController(const Instrument&)
{
    return oneModule<PdControllerModule>();
}

}  // namespace vkvx::sim::usb3
