// The module types of the simulated USB 3 instrument, in the order their
// modules appear in the module directory.  Adding a module type: a file with
// its module class and its make function, one line in the table
// (ModuleTable.cpp), one line in sim/CMakeLists.txt.
#pragma once

#include <vector>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

struct ModuleType {
    uint32_t type;     // the directory's module type
    const char* name;  // as the directory log names it
    // The modules of this type that the instrument has (none, one or
    // several), each at its base.
    ModuleList (*make)(const Instrument& in);
};

const std::vector<ModuleType>& moduleTypes();

}  // namespace vkvx::sim::usb3
