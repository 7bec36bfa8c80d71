// Choice of the FX3 driver backend.  The simulator is loaded only when
// VKVX_SIMULATION names a scenario file; otherwise the library never touches
// it.
#include "transport/usb/UsbDriver.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "transport/SimulatorLibrary.h"

namespace vkvx::usb {

namespace {
std::atomic<const UsbDriverBackend*> g_installed{nullptr};
std::once_flag g_defaultOnce;
const UsbDriverBackend* g_default = nullptr;

// A simulator library without the version entry is of version 1.
const transport::SimulatorInterface kSimulator = {
    "USB driver", "simulator interface", VKVX_SIM_VERSION_ENTRY, VKVX_SIM_INTERFACE_VERSION, 1, VKVX_SIM_USB_ENTRY};

const UsbDriverBackend* simulated(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    return static_cast<const UsbDriverBackend*>(
        transport::simulatedBackend(kSimulator, libraryPath, scenarioPath, error));
}
}  // namespace

const UsbDriverBackend* loadSimulatedBackend(const char* libraryPath, const char* scenarioPath, std::string* error)
{
    return simulated(libraryPath ? libraryPath : "", scenarioPath, error);
}

const UsbDriverBackend* usbBackend()
{
    if (const UsbDriverBackend* b = g_installed.load()) {
        return b;
    }
    std::call_once(g_defaultOnce, [] {
        const char* scenario = std::getenv("VKVX_SIMULATION");
        g_default = (scenario && *scenario) ? simulated(nullptr, scenario, nullptr) : libusbBackend();
    });
    return g_default;
}

void installUsbBackend(const UsbDriverBackend* backend) { g_installed.store(backend); }

}  // namespace vkvx::usb
