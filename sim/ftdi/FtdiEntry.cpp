// The FTDI entry points of libVKVX_sim.so, which libVKVX.so looks up when
// VKVX_SIMULATION names a scenario file.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "ftdi/FtdiSimulator.h"

#define VKVX_SIM_EXPORT extern "C" __attribute__((visibility("default")))

// The version of the FTDI backend interface this simulator was built against.
VKVX_SIM_EXPORT uint32_t vkvx_sim_ftdi_interface_version() { return VKVX_SIM_FTDI_INTERFACE_VERSION; }

// The simulated FTDI chips of the scenario file, made on the first call and
// kept for the life of the process; null, with "VKVX simulation: ..." on
// standard error, when the scenario cannot be read or is malformed.
VKVX_SIM_EXPORT const vkvx::ftdi::FtdiBackend* vkvx_sim_ftdi_backend(const char* scenarioPath)
{
    static std::unique_ptr<vkvx::sim::ftdi::FtdiSimulator> sim;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (!sim) {
        std::string error;
        sim = vkvx::sim::ftdi::FtdiSimulator::fromFile(scenarioPath ? scenarioPath : "", &error);
        if (!sim) {
            std::fprintf(stderr, "VKVX simulation: %s\n", error.c_str());
            return nullptr;
        }
    }
    return sim->backend();
}

// The entries have the types the library looks them up as.
static_assert(std::is_same_v<decltype(&vkvx_sim_ftdi_interface_version), vkvx::ftdi::SimFtdiVersionEntry>);
static_assert(std::is_same_v<decltype(&vkvx_sim_ftdi_backend), vkvx::ftdi::SimFtdiBackendEntry>);
