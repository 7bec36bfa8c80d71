// Choice of the FTDI backend.  The simulator is loaded only when
// VKVX_SIMULATION names a scenario file; otherwise the library never touches
// it.
#include "transport/ftdi/FtdiBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "log/Log.h"
#include "platform/ModulePath.h"
#include "platform/SharedLibrary.h"

namespace vkvx::ftdi {

namespace {
std::atomic<const FtdiBackend*> g_installed{nullptr};
std::once_flag g_defaultOnce;
const FtdiBackend* g_default = nullptr;

constexpr const char* kSimulatorFile = "libVKVX_sim.so";

const FtdiBackend* refuse(const std::string& why, std::string* error)
{
    std::fprintf(stderr, "VKVX: %s\n", why.c_str());
    VKVX_LOG(log::Error, "FTDI: %s", why.c_str());
    if (error) *error = why;
    return nullptr;
}

// The FTDI backend of a loaded simulator library, after its version check.
// The library stays loaded whatever the outcome.
const FtdiBackend* backendOf(void* lib, const std::string& path, const char* scenarioPath, std::string* error)
{
    auto version = platform::libraryFunction<SimFtdiVersionEntry>(lib, VKVX_SIM_FTDI_VERSION_ENTRY);
    if (!version) {
        return refuse(path + " has no " + VKVX_SIM_FTDI_VERSION_ENTRY + " (a simulator without FTDI chips)", error);
    }
    const uint32_t reported = version();
    if (reported != VKVX_SIM_FTDI_INTERFACE_VERSION) {
        return refuse(path + " implements FTDI simulator interface version " + std::to_string(reported) +
                          ", this library needs version " + std::to_string(VKVX_SIM_FTDI_INTERFACE_VERSION) +
                          "; rebuild the simulator with this library",
                      error);
    }
    auto entry = platform::libraryFunction<SimFtdiBackendEntry>(lib, VKVX_SIM_FTDI_ENTRY);
    if (!entry) return refuse(path + " has no " + VKVX_SIM_FTDI_ENTRY, error);
    const std::string scenario = scenarioPath ? scenarioPath : "";
    const FtdiBackend* backend = entry(scenario.c_str());
    if (!backend) {
        std::string why = "the simulator refused the scenario " + scenario;
        VKVX_LOG(log::Error, "FTDI: %s", why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    VKVX_LOG(log::Info, "FTDI: simulated chips from %s", scenario.c_str());
    return backend;
}

const FtdiBackend* defaultSimulator(const char* scenario)
{
    // Where the USB side looks too: beside libVKVX.so, in vkvx/ beside it,
    // then the loader's search.  A library loaded twice is the same one.
    std::string self = ownModulePath();
    std::string dir = self.substr(0, self.find_last_of('/') + 1);
    if (!dir.empty()) {
        for (const std::string& path : {dir + kSimulatorFile, dir + "vkvx/" + kSimulatorFile}) {
            if (void* lib = platform::loadLibrary(path)) return backendOf(lib, path, scenario, nullptr);
        }
    }
    std::string why;
    void* lib = platform::loadLibrary(kSimulatorFile, &why);
    if (!lib) {
        return refuse(std::string("VKVX_SIMULATION is set but ") + kSimulatorFile + " cannot be loaded: " + why,
                      nullptr);
    }
    return backendOf(lib, kSimulatorFile, scenario, nullptr);
}
}  // namespace

const FtdiBackend* loadSimulatedFtdiBackend(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    std::string path = libraryPath ? libraryPath : "";
    std::string why;
    void* lib = platform::loadLibrary(path, &why);
    if (!lib) return refuse("VKVX_SIMULATION is set but " + path + " cannot be loaded: " + why, error);
    return backendOf(lib, path, scenarioPath, error);
}

const FtdiBackend* ftdiBackend()
{
    if (const FtdiBackend* b = g_installed.load()) return b;
    std::call_once(g_defaultOnce, [] {
        const char* scenario = std::getenv("VKVX_SIMULATION");
        g_default = (scenario && *scenario) ? defaultSimulator(scenario) : libftdiBackend();
    });
    return g_default;
}

void installFtdiBackend(const FtdiBackend* backend) { g_installed.store(backend); }

}  // namespace vkvx::ftdi
