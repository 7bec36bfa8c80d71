// Choice of the FX3 driver backend.  The simulator is loaded only when
// VKVX_SIMULATION names a scenario file; otherwise the library never touches
// it.
#include "transport/usb/UsbDriver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "log/Log.h"
#include "platform/ModulePath.h"
#include "platform/SharedLibrary.h"

namespace vkvx::usb {

namespace {
std::atomic<const UsbDriverBackend*> g_installed{nullptr};
std::once_flag g_defaultOnce;
const UsbDriverBackend* g_default = nullptr;

constexpr const char* kSimulatorFile = "libVKVX_sim.so";

const UsbDriverBackend* refuse(const std::string& why, std::string* error)
{
    std::fprintf(stderr, "VKVX: %s\n", why.c_str());
    VKVX_LOG(log::Error, "USB driver: %s", why.c_str());
    if (error) *error = why;
    return nullptr;
}

// The backend of a loaded simulator library, after its version check.  The
// library stays loaded whatever the outcome: a backend it gave, or anything
// its code left behind, must not lose that code.
const UsbDriverBackend* backendOf(void* lib, const std::string& path, const char* scenarioPath, std::string* error)
{
    auto version = platform::libraryFunction<SimInterfaceVersionEntry>(lib, VKVX_SIM_VERSION_ENTRY);
    uint32_t reported = version ? version() : 1;
    if (reported != VKVX_SIM_INTERFACE_VERSION) {
        return refuse(path + " implements simulator interface version " + std::to_string(reported) +
                          ", this library needs version " + std::to_string(VKVX_SIM_INTERFACE_VERSION) +
                          "; rebuild the simulator with this library",
                      error);
    }
    auto entry = platform::libraryFunction<SimBackendEntry>(lib, VKVX_SIM_USB_ENTRY);
    if (!entry) {
        return refuse(path + " has no " + VKVX_SIM_USB_ENTRY, error);
    }
    std::string scenario = scenarioPath ? scenarioPath : "";
    const UsbDriverBackend* backend = entry(scenario.c_str());
    if (!backend) {
        // The simulator has said why on standard error.
        std::string why = "the simulator refused the scenario " + scenario;
        VKVX_LOG(log::Error, "USB driver: %s", why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    VKVX_LOG(log::Info, "USB driver: simulated instruments from %s", scenario.c_str());
    return backend;
}

const UsbDriverBackend* defaultSimulator(const char* scenario)
{
    // First beside libVKVX.so (the build tree), then in its private module
    // folder vkvx/ beside it (installed: <libdir>/vkvx/), then by the
    // loader's search.
    std::string self = ownModulePath();
    std::string dir = self.substr(0, self.find_last_of('/') + 1);
    std::string why;
    if (!dir.empty()) {
        for (const std::string& path : {dir + kSimulatorFile, dir + "vkvx/" + kSimulatorFile}) {
            if (void* lib = platform::loadLibrary(path)) {
                return backendOf(lib, path, scenario, nullptr);
            }
        }
    }
    void* lib = platform::loadLibrary(kSimulatorFile, &why);
    if (!lib) {
        return refuse(std::string("VKVX_SIMULATION is set but ") + kSimulatorFile + " cannot be loaded: " + why,
                      nullptr);
    }
    return backendOf(lib, kSimulatorFile, scenario, nullptr);
}
}  // namespace

const UsbDriverBackend* loadSimulatedBackend(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    std::string path = libraryPath ? libraryPath : "";
    std::string why;
    void* lib = platform::loadLibrary(path, &why);
    if (!lib) {
        return refuse("VKVX_SIMULATION is set but " + path + " cannot be loaded: " + why, error);
    }
    return backendOf(lib, path, scenarioPath, error);
}

const UsbDriverBackend* usbBackend()
{
    if (const UsbDriverBackend* b = g_installed.load()) {
        return b;
    }
    std::call_once(g_defaultOnce, [] {
        const char* scenario = std::getenv("VKVX_SIMULATION");
        g_default = (scenario && *scenario) ? defaultSimulator(scenario) : libusbBackend();
    });
    return g_default;
}

void installUsbBackend(const UsbDriverBackend* backend) { g_installed.store(backend); }

}  // namespace vkvx::usb
