// Fuzzes the USB descriptor parsers: device, configuration (with and without
// SuperSpeed companions), BOS, language list and string descriptors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_stubs.h"
#include "transport/usb/UsbDescriptors.h"

using namespace vkvx::usb;

// Every parser runs on the same whole input, so one input exercises several descriptor formats at
// once; results are discarded apart from the size bounds, which trap when exceeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceDescriptor d;
    if (parseDeviceDescriptor(data, size, &d)) {
        (void)ep0MaxPacket(d);
    }
    // The configuration parser runs twice on the same bytes, once with usb2 false and once true,
    // so both readings are covered.
    for (bool usb2 : {false, true}) {
        Configuration c;
        if (parseConfiguration(data, size, usb2, &c)) {
            if (c.settings.size() > kMaxSettings) __builtin_trap();
            for (const auto& s : c.settings) {
                if (s.endpoints.size() > kMaxEndpoints) __builtin_trap();
                for (const auto& e : s.endpoints) (void)effectivePacketSize(e);
            }
        }
    }
    BosDescriptor b;
    (void)parseBos(data, size, &b);
    (void)chooseLanguage(data, size);
    std::u16string s;
    if (parseString(data, size, &s) && s.size() > 128) __builtin_trap();
    // statusText takes a little-endian 32-bit value from the first four bytes, so inputs shorter
    // than that skip it.
    if (size >= 4) {
        (void)statusText(getLe32(data));
    }
    return 0;
}
