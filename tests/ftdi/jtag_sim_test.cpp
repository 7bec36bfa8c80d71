// The JTAG player end to end: the library's FT_* functions over the
// simulated FT2232H, whose MPSSE engine drives the simulated chain of FPGAs;
// the FPGA board then reports the configured firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftdi/firmware/CarriedFirmware.h"
#include "ftdi/jtag/JtagPlayer.h"
#include "ftdi_sim_fixture.h"
#include "jtag_double.h"

namespace {

// Each chip lists two serials: program() opens the one ending in B to play JTAG, and loaded()
// reads back through the one ending in A.
class JtagOverFtdi : public ftdi_test::SimulatedFtdi {
protected:
    void SetUp() override
    {
        // The third instrument's chain is marked broken; ABrokenChainFails programs it and expects
        // nothing to be loaded.
        install(R"({
          "instruments": [],
          "ftdi_instruments": [
            {"model": "KVX-E LV", "serial": "LV0001A", "chain": {"parts": ["EP3C25F324"]}},
            {"model": "KVX-F VX1", "serial": "VX0001A", "chain": {"parts": ["EP2C35F484", "EP4CE6E22"]}},
            {"model": "KVX-E LV", "serial": "LV0002A", "chain": {"parts": ["EP3C25F324"], "broken": true}}
          ]
        })");
    }

    int32_t program(const char* controlSerial, const vkvx::firmware::CarriedBlob& chain, const char* id)
    {
        // The image is dereferenced unchecked, so id must name one of the carried images.
        const vkvx::firmware::CarriedBlob* image = vkvx::firmware::carriedImage(id);
        JtagPlayer player(open(controlSerial), vkvx::jtag::libraryD2xxCalls(), messages);
        // Both flags are set because the chain description and the image are both handed over
        // packed, and the player unpacks them before anything reaches the chip.
        return player.Program(JtagPlayer::kChainCompressed | JtagPlayer::kImageCompressed, chain.data,
                              uint32_t(chain.size), image->data, uint32_t(image->size));
    }

    std::string loaded(const std::string& serial)
    {
        std::string id;
        std::vector<std::string> refused;
        // edit runs the lambda on the chip holding that serial and reads FPGA 0's identifier and
        // the requests the chip refused.
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& chip) {
            id = chip.board().identifier(0);
            refused = chip.refused();
        });
        // The streamed front() is evaluated only when the expectation fails, and then the vector
        // is not empty.
        EXPECT_TRUE(refused.empty()) << refused.front();
        return id;
    }

    // The recorder is shared by every program() call in a test, so errors accumulate; the first
    // test checks it is still empty after each step.
    jtagtest::Recorder messages;
};

}  // namespace

TEST_F(JtagOverFtdi, CarriedFirmwareConfiguresTheSimulatedInstruments)
{
    // A return of 0 only says the player finished; loaded() then confirms the board reports the
    // image's Id.
    EXPECT_EQ(program("LV0001B", vkvx::firmware::kCarriedLvdsChain, "MB01"), 0);
    EXPECT_EQ(messages.errors, "");
    EXPECT_EQ(loaded("LV0001A"), "MB01");
    EXPECT_EQ(program("VX0001B", vkvx::firmware::kCarriedVx1Chain, "VGB1"), 0);
    EXPECT_EQ(messages.errors, "");
    EXPECT_EQ(loaded("VX0001A"), "VGB1");
}

TEST_F(JtagOverFtdi, ABrokenChainFails)
{
    EXPECT_EQ(program("LV0002B", vkvx::firmware::kCarriedLvdsChain, "LA01"), -1);
    EXPECT_EQ(messages.errors, "Error: JTAG chain broken! Error: Bits unloaded: 0x3FF\n");
    // The broken chain took no configuration, so FPGA 0 reports an empty identifier.
    EXPECT_EQ(loaded("LV0002A"), "");
}
