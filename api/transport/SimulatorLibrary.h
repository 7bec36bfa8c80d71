// The simulated instruments' library, libVKVX_sim.so, as the transport
// backends load it when VKVX_SIMULATION names a scenario: found beside
// libVKVX.so, then in the vkvx/ folder beside it (installed:
// <libdir>/vkvx/), then by the loader's search; its interface version
// checked; its backend entry called with the scenario.  One loader for the
// USB driver backend and the FTDI backend.
#pragma once

#include <cstdint>
#include <string>

namespace vkvx::transport {

// What one backend takes from the simulator library.
struct SimulatorInterface {
    const char* logName;        // log prefix: "USB driver", "FTDI"
    const char* interfaceName;  // in messages: "simulator interface", "FTDI simulator interface"
    const char* versionEntry;   // entry returning the interface version
    uint32_t version;           // the version this library needs
    // Without the version entry: the version to assume (0: the library is
    // refused as one without this interface).
    uint32_t versionWithoutEntry;
    const char* backendEntry;   // entry taking the scenario path, returning the backend
};

// The backend (as the entry returned it) of the library at path (null: the
// usual places, in order), for scenario; null when it cannot be loaded,
// has another interface version or refuses the scenario.  Each refusal is
// said on standard error and in the log, and in *error when not null.  A
// loaded library stays loaded whatever the outcome.
const void* simulatedBackend(const SimulatorInterface& iface, const char* path, const char* scenario,
                             std::string* error);

}  // namespace vkvx::transport
