// Standard descriptors of a simulated device, built from what its function
// offers: device, configuration (one interface, its endpoints with their
// SuperSpeed companions), strings and BOS.
#pragma once

#include <cstdint>
#include <vector>

#include "usb/Function.h"

namespace vkvx::sim::usb {

// The descriptor of type and index (GET_DESCRIPTOR's wValue high and low
// byte); empty when the device has none (the request then stalls).
std::vector<uint8_t> descriptor(const Function& f, uint8_t type, uint8_t index);

}  // namespace vkvx::sim::usb
