/*
 * Finds, loads and checks the simulator library for one backend. simulatedBackend picks the
 * library: either the given path alone, or a search beside this library followed by the loader's
 * search. It hands the first library that loads to backendOf, which checks the interface version
 * and calls the backend entry with the scenario. Each failure is reported and returns null, and no
 * library is ever unloaded.
 */
#include "transport/SimulatorLibrary.h"

#include <cstdio>

#include "log/Log.h"
#include "platform/ModulePath.h"
#include "platform/SharedLibrary.h"

namespace vkvx::transport {

namespace {

constexpr const char* kSimulatorFile = "libVKVX_sim.so";

using VersionEntry = uint32_t (*)(void);
using BackendEntry = const void* (*)(const char* scenarioPath);

// Reports why on standard error and in the log, and copies it to *error when given. It returns
// null so callers can return its result directly.
const void* refuse(const SimulatorInterface& iface, const std::string& why, std::string* error)
{
    std::fprintf(stderr, "VKVX: %s\n", why.c_str());
    VKVX_LOG(log::Error, "%s: %s", iface.logName, why.c_str());
    if (error) *error = why;
    return nullptr;
}

// The backend of a loaded simulator library, after its version check.  The
// library stays loaded whatever the outcome: a backend it gave, or anything
// its code left behind, must not lose that code.
const void* backendOf(const SimulatorInterface& iface, void* lib, const std::string& path, const char* scenarioPath,
                      std::string* error)
{
    auto version = platform::libraryFunction<VersionEntry>(lib, iface.versionEntry);
    // Example: with no version entry, a versionWithoutEntry of 2 is taken as the version and must
    // equal iface.version; a value of 0 refuses the library outright.
    if (!version && iface.versionWithoutEntry == 0) {
        return refuse(iface, path + " has no " + iface.versionEntry, error);
    }
    const uint32_t reported = version ? version() : iface.versionWithoutEntry;
    if (reported != iface.version) {
        return refuse(iface,
                      path + " implements " + iface.interfaceName + " version " + std::to_string(reported) +
                          ", this library needs version " + std::to_string(iface.version) +
                          "; rebuild the simulator with this library",
                      error);
    }
    auto entry = platform::libraryFunction<BackendEntry>(lib, iface.backendEntry);
    if (!entry) return refuse(iface, path + " has no " + iface.backendEntry, error);
    // A null scenario reaches the entry as an empty string, never as null.
    const std::string scenario = scenarioPath ? scenarioPath : "";
    const void* backend = entry(scenario.c_str());
    if (!backend) {
        // The simulator has said why on standard error.
        const std::string why = "the simulator refused the scenario " + scenario;
        VKVX_LOG(log::Error, "%s: %s", iface.logName, why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    VKVX_LOG(log::Info, "%s: simulated instruments from %s", iface.logName, scenario.c_str());
    return backend;
}

}  // namespace

const void* simulatedBackend(const SimulatorInterface& iface, const char* path, const char* scenario,
                             std::string* error)
{
    std::string why;
    if (path) {
        void* lib = platform::loadLibrary(path, &why);
        if (!lib) {
            return refuse(iface, std::string("VKVX_SIMULATION is set but ") + path + " cannot be loaded: " + why,
                          error);
        }
        return backendOf(iface, lib, path, scenario, error);
    }
    const std::string self = ownModulePath();
    // Example: /usr/lib/libVKVX.so gives /usr/lib/. A path without '/' makes npos + 1, that is 0,
    // so dir is empty and the search beside this library is skipped.
    const std::string dir = self.substr(0, self.find_last_of('/') + 1);
    if (!dir.empty()) {
        // Candidates that fail to load are passed over silently. The first one that loads is
        // final, even if backendOf then refuses it.
        for (const std::string& candidate : {dir + kSimulatorFile, dir + "vkvx/" + kSimulatorFile}) {
            if (void* lib = platform::loadLibrary(candidate)) return backendOf(iface, lib, candidate, scenario, error);
        }
    }
    void* lib = platform::loadLibrary(kSimulatorFile, &why);
    if (!lib) {
        return refuse(iface, std::string("VKVX_SIMULATION is set but ") + kSimulatorFile + " cannot be loaded: " + why,
                      error);
    }
    return backendOf(iface, lib, kSimulatorFile, scenario, error);
}

}  // namespace vkvx::transport
