// libVKVX.so with VKVX_SIMULATION naming a scenario: the exported D2XX
// functions reach the simulated FT2232H chips of libVKVX_sim.so.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/ftdi/D2xx.h"

namespace {

TEST(FtdiSimulatorLoaded, ExportedFunctionsReachTheScenarioChips)
{
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 4u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    ASSERT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);
    EXPECT_STREQ(nodes[0].SerialNumber, "LV0101A");
    EXPECT_STREQ(nodes[1].Description, "KVX-E LV B");
    EXPECT_STREQ(nodes[3].SerialNumber, "ML0101B");

    // The control channel in MPSSE mode reads the revision straps.
    FT_HANDLE b = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("LV0101B"), FT_OPEN_BY_SERIAL_NUMBER, &b), FT_OK);
    ASSERT_EQ(FT_SetBitMode(b, 0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(FT_SetBitMode(b, 0, FT_BITMODE_MPSSE), FT_OK);
    uint8_t cmd[2] = {0xAA, 0x81};
    DWORD moved = 0;
    ASSERT_EQ(FT_Write(b, cmd, 2, &moved), FT_OK);
    ASSERT_EQ(moved, 2u);
    uint8_t answer[3] = {};
    ASSERT_EQ(FT_Read(b, answer, 3, &moved), FT_OK);
    ASSERT_EQ(moved, 3u);
    EXPECT_EQ(answer[0], 0xFA);
    EXPECT_EQ(answer[1], 0xAA);
    EXPECT_EQ((answer[2] >> 4) & 7, 2);
    EXPECT_EQ(FT_Close(b), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_INVALID_HANDLE);
}

}  // namespace
