// Choice of the FTDI backend.  The simulator is loaded only when
// VKVX_SIMULATION names a scenario file; otherwise the library never touches
// it.
#include "transport/ftdi/FtdiBackend.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "transport/SimulatorLibrary.h"

namespace vkvx::ftdi {

namespace {
std::atomic<const FtdiBackend*> g_installed{nullptr};
std::once_flag g_defaultOnce;
const FtdiBackend* g_default = nullptr;

// A simulator library without the FTDI version entry has no FTDI chips.
const transport::SimulatorInterface kSimulator = {"FTDI",
                                                  "FTDI simulator interface",
                                                  VKVX_SIM_FTDI_VERSION_ENTRY,
                                                  VKVX_SIM_FTDI_INTERFACE_VERSION,
                                                  0,
                                                  VKVX_SIM_FTDI_ENTRY};

const FtdiBackend* simulated(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    return static_cast<const FtdiBackend*>(transport::simulatedBackend(kSimulator, libraryPath, scenarioPath, error));
}
}  // namespace

const FtdiBackend* loadSimulatedFtdiBackend(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    return simulated(libraryPath ? libraryPath : "", scenarioPath, error);
}

const FtdiBackend* ftdiBackend()
{
    if (const FtdiBackend* b = g_installed.load()) return b;
    std::call_once(g_defaultOnce, [] {
        const char* scenario = std::getenv("VKVX_SIMULATION");
        g_default = (scenario && *scenario) ? simulated(nullptr, scenario, nullptr) : libftdiBackend();
    });
    return g_default;
}

void installFtdiBackend(const FtdiBackend* backend) { g_installed.store(backend); }

}  // namespace vkvx::ftdi
