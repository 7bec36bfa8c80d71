/*
 * Serves word reads from the instrument's version fields at 0 and 1 and from fx3Regs elsewhere,
 * reading 0 until written; every write lands in fx3Regs before any reset effect.
 */
#include "usb3/Fx3Controller.h"

namespace vkvx::sim::usb3 {

namespace {
constexpr uint32_t kControllerVersion = 0;
constexpr uint32_t kFpgaVersion = 1;
constexpr uint32_t kFpgaReset = 0x90;
constexpr uint8_t kMainIn = 0x81;
}  // namespace

Reply Fx3Controller::wordRead(Instrument& in, uint32_t address)
{
    if (address == kControllerVersion) return Reply::value(in.fx3Version);
    if (address == kFpgaVersion) return Reply::value(in.fpgaVersion);
    auto it = in.fx3Regs.find(address);
    return Reply::value(it == in.fx3Regs.end() ? 0 : it->second);
}

Reply Fx3Controller::wordWrite(Instrument& in, uint32_t address, uint32_t value)
{
    in.fx3Regs[address] = value;
    // Any other value at 0x90 is only stored and resets nothing.
    if (address == kFpgaReset && value == 3) {
        ++in.fpgaResets;
        if (in.needs == Instrument::FpgaReset) in.answering = true;
        port_.clearPipe(kMainIn);
    }
    return Reply::ack();
}

}  // namespace vkvx::sim::usb3
