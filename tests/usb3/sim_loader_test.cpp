// libVKVX.so loads a simulator only when it implements the same version of
// the driver interface; a mismatched one is refused with a message that says
// so, on standard error and in the result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "transport/usb/UsbDriver.h"

using vkvx::usb::loadSimulatedBackend;

namespace {

std::string scenarioFile(const char* name, const char* text)
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(SimulatorLoading, OnlyTheSameInterfaceVersionIsAccepted)
{
    std::string good = scenarioFile("loader-good.json", R"({"instruments":[{"serial":"1A2B3C4D5E6F"}]})");
    std::string misspelt = scenarioFile("loader-misspelt.json", R"({"instruments":[{"modle":"KVX-P13"}]})");
    std::string needs = ", this library needs version " + std::to_string(VKVX_SIM_INTERFACE_VERSION);
    struct {
        std::string library;
        std::string scenario;
        std::string error;  // empty: loads
        std::string stderrHas;
    } cases[] = {
        {FAKE_SIM_V3, good, "implements simulator interface version 3" + needs,
         std::string("VKVX: ") + FAKE_SIM_V3 + " implements simulator interface version 3" + needs},
        {FAKE_SIM_V1, good, "implements simulator interface version 1" + needs, "interface version 1" + needs},
        {"/nonexistent/libVKVX_sim.so", good, "cannot be loaded", "/nonexistent/libVKVX_sim.so cannot be loaded"},
        // The real simulator: a scenario it refuses, then one it takes (it
        // keeps the first scenario it takes for the life of the process).
        {REAL_SIM, misspelt, "the simulator refused the scenario",
         misspelt + ": unknown key \"modle\" in instruments[0]"},
        {REAL_SIM, good, "", ""},
    };
    for (const auto& c : cases) {
        std::string error;
        testing::internal::CaptureStderr();
        const vkvx::usb::UsbDriverBackend* backend =
            loadSimulatedBackend(c.library.c_str(), c.scenario.c_str(), &error);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.library << ": " << err;
        if (!c.error.empty()) {
            EXPECT_EQ(backend, nullptr) << c.library;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.library << ": " << error;
            continue;
        }
        ASSERT_NE(backend, nullptr) << c.library << ": " << error << err;
        EXPECT_STREQ(backend->name, "simulation");
        int paths = 0;
        backend->enumerate(
            backend->context, [](void* n, const char*) { ++*static_cast<int*>(n); }, &paths);
        EXPECT_EQ(paths, 1);
    }
}

}  // namespace
