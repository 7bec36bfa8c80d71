// A simulated set of FTDI instruments installed as the library's FTDI
// backend for one test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ftdi/FtdiSimulator.h"
#include "transport/ftdi/D2xx.h"
#include "transport/ftdi/FtdiBackend.h"

namespace ftdi_test {

// Two LVDS instruments (one with two configured FPGAs), a V-by-One one held
// by another program and an absent mini-LVDS one.
inline const char* kScenario = R"({
  "instruments": [],
  "ftdi_instruments": [
    {"model": "KVX-E LV", "serial": "LV0001A", "fpgas": 2, "firmware": "LA01", "revision": 5},
    {"model": "KVX-E LV", "serial": "LV0002A"},
    {"model": "KVX-F VX1", "serial": "VX0001A", "faults": {"held": true}},
    {"model": "KVX-E MLC", "serial": "ML0001A", "faults": {"absent": true}}
  ]
})";

class SimulatedFtdi : public ::testing::Test {
protected:
    void SetUp() override { install(kScenario); }
    void TearDown() override
    {
        for (FT_HANDLE h : opened) FT_Close(h);
        vkvx::ftdi::installFtdiBackend(nullptr);
    }

    void install(const std::string& scenario)
    {
        std::string error;
        sim = vkvx::sim::ftdi::FtdiSimulator::fromJson(scenario, &error);
        ASSERT_TRUE(sim) << error;
        vkvx::ftdi::installFtdiBackend(sim->backend());
    }

    // Opens a channel by serial; closed at the end of the test.
    FT_HANDLE open(const char* serial)
    {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << serial;
        if (h) opened.push_back(h);
        return h;
    }
    void close(FT_HANDLE h)
    {
        EXPECT_EQ(FT_Close(h), FT_OK);
        opened.erase(std::remove(opened.begin(), opened.end(), h), opened.end());
    }

    // The control channel in MPSSE mode.
    FT_HANDLE mpsse(const char* serial)
    {
        FT_HANDLE h = open(serial);
        EXPECT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
        EXPECT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
        return h;
    }
    // The data channel in synchronous FIFO mode.
    FT_HANDLE fifo(const char* serial)
    {
        FT_HANDLE h = open(serial);
        EXPECT_EQ(FT_SetBitMode(h, 0xFF, FT_BITMODE_RESET), FT_OK);
        EXPECT_EQ(FT_SetBitMode(h, 0xFF, FT_BITMODE_SYNC_FIFO), FT_OK);
        return h;
    }

    template <class F>
    void edit(const std::string& serial, F f)
    {
        ASSERT_TRUE(sim->edit(serial, f));
    }

    std::unique_ptr<vkvx::sim::ftdi::FtdiSimulator> sim;
    std::vector<FT_HANDLE> opened;
};

}  // namespace ftdi_test
