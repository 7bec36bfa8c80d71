/*
 * Default module behaviour: reads and writes go to the plain register store, an unwritten address
 * reads 0, and both FIFO hooks answer nullopt so the access falls back to consecutive registers.
 */
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

Reply Module::read(Instrument& in, uint32_t address)
{
    auto it = in.regs.find(address);
    return Reply::value(it == in.regs.end() ? 0 : it->second);
}

Reply Module::write(Instrument& in, uint32_t address, uint32_t value)
{
    in.regs[address] = value;
    return Reply::ack();
}

std::optional<Reply> Module::fifoRead(Instrument&, uint32_t, uint32_t) { return std::nullopt; }

std::optional<Reply> Module::fifoWrite(Instrument&, uint32_t, const std::vector<uint32_t>&) { return std::nullopt; }

}  // namespace vkvx::sim::usb3
