// The device logic's register space: the registers of fixed meaning, the
// modules the instrument has (built from the table of module types), the
// module directory at 0xF000 generated from the listed modules, and the
// plain register store for every other address.
#pragma once

#include <cstdint>
#include <vector>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

constexpr uint32_t kDirectoryRoot = 0xF000;

class ModuleBus {
public:
    // (Re)builds the modules from the instrument's description.
    void build(const Instrument& in);
    const ModuleList& modules() const { return modules_; }

    Reply read(Instrument& in, uint32_t address);
    Reply write(Instrument& in, uint32_t address, uint32_t value);
    // A FIFO read: the directory, a module's FIFO, or else the registers
    // from address on, one word each.  May give more words than asked (the
    // channel cuts the answer).
    Reply fifoRead(Instrument& in, uint32_t address, uint32_t words);
    // Writes words to the registers from address on; refused when a register
    // refuses (the words before it are written).
    Reply fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words);

private:
    Module* owner(uint32_t address);
    ModuleList modules_;            // unlisted ones first: they own their addresses
    std::vector<Module*> listed_;   // the directory's entries, in table order
    Module store_{0, 0, 0};  // owns nothing: the plain register store
};

}  // namespace vkvx::sim::usb3
