// A stand-in for libVKVX_sim.so built against another version of the driver
// interface: it reports FAKE_SIM_VERSION (no version entry at all when that is
// not defined, as a simulator older than the entry) and would hand out a
// backend if asked, so that a library that skipped the check would accept it.
#include "transport/usb/UsbDriver.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef FAKE_SIM_VERSION
FAKE_EXPORT uint32_t vkvx_sim_interface_version() { return FAKE_SIM_VERSION; }
#endif

FAKE_EXPORT const vkvx::usb::UsbDriverBackend* vkvx_sim_usb_backend(const char*)
{
    static vkvx::usb::UsbDriverBackend backend{};
    backend.name = "fake simulation";
    return &backend;
}
