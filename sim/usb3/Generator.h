// An output pattern generator's register window (OutputTpgModule.cpp): the
// DisplayPort source's generators are modules of type 8, the HDMI source's
// one sits at 0x1C00 unlisted.
#pragma once

#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

std::unique_ptr<Module> makeGeneratorModule(uint32_t type, uint32_t base, bool listed);

}  // namespace vkvx::sim::usb3
