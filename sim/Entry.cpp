// The entry points of libVKVX_sim.so, which libVKVX.so looks up when
// VKVX_SIMULATION names a scenario file.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "SimUsb3.h"

#define VKVX_SIM_EXPORT extern "C" __attribute__((visibility("default")))

// The version of the driver interface this simulator was built against.
VKVX_SIM_EXPORT uint32_t vkvx_sim_interface_version() { return VKVX_SIM_INTERFACE_VERSION; }

// The simulated backend for the scenario file, made on the first call and
// kept for the life of the process; null, with "VKVX simulation: ..." on
// standard error, when the scenario cannot be read or is malformed.
VKVX_SIM_EXPORT const vkvx::usb::UsbDriverBackend* vkvx_sim_usb_backend(const char* scenarioPath)
{
    static std::unique_ptr<vkvx::sim::Simulator> sim;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (!sim) {
        std::string error;
        sim = vkvx::sim::Simulator::fromFile(scenarioPath ? scenarioPath : "", &error);
        if (!sim) {
            std::fprintf(stderr, "VKVX simulation: %s\n", error.c_str());
            return nullptr;
        }
    }
    return sim->backend();
}

// The entries have the types the library looks them up as.
static_assert(std::is_same_v<decltype(&vkvx_sim_interface_version), vkvx::usb::SimInterfaceVersionEntry>);
static_assert(std::is_same_v<decltype(&vkvx_sim_usb_backend), vkvx::usb::SimBackendEntry>);
