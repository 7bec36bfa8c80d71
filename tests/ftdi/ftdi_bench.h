// A bench of simulated FTDI instruments for the enumeration and open tests:
// the library initialised for the test with its log sent to a listener of
// the test, the plugin folder named by VKVX_TEST_PLUGINS (when set), and a
// scenario of FTDI instruments installed as the FTDI backend.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "ftdi_sim_fixture.h"
#include "usb3/sim_log.h"
#include "vkvx/vkvx.h"

namespace ftdi_test {

class Bench : public SimulatedFtdi {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log.bound());
        if (const char* plugins = std::getenv("VKVX_TEST_PLUGINS")) setenv("VKVX_PLUGIN_DIR", plugins, 1);
        ASSERT_GE(VKVX_Initialize(), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(VKVX_CleanUp(), 0);
        SimulatedFtdi::TearDown();
    }

    // Installs the instruments (each a JSON object of "ftdi_instruments").
    void bench(std::initializer_list<const char*> instruments)
    {
        std::string text = R"({"instruments": [], "ftdi_instruments": [)";
        const char* sep = "";
        for (const char* i : instruments) {
            text += sep;
            text += i;
            sep = ",";
        }
        install(text + "]}");
    }

    // The log records since the last call, and how many of them read text.
    std::vector<log_test::Record> records() { return log.records(); }
    static size_t count(const std::vector<log_test::Record>& all, const std::string& text, int level = -1)
    {
        return usb3_test::LogTap::count(all, text, level);
    }

    // What the simulated chip of serial shows.
    struct Chip {
        bool dataOpen = false, controlOpen = false;
        bool controlEverOpened = false;  // the control channel took a bit mode
        int role = -1;                   // low byte pin 7 as last driven: 1, 0, -1 never
        std::vector<uint8_t> dataModes;  // every bit mode of the data channel
        std::string firmware;            // what FPGA 0 runs
        uint64_t tckCycles = 0;
    };
    Chip chip(const std::string& serial)
    {
        Chip c;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) {
            c.dataOpen = f.channel(0).open;
            c.controlOpen = f.channel(1).open;
            c.controlEverOpened = !f.channel(1).bitModes.empty() || f.channel(1).resets > 0;
            c.role = f.rolePin();
            c.dataModes = f.channel(0).bitModes;
            c.firmware = f.board().identifier(0);
            c.tckCycles = f.mpsse().tckCycles();
        });
        return c;
    }

    usb3_test::LogTap log;
};

}  // namespace ftdi_test
