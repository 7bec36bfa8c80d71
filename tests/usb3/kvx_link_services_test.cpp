// The kvx link-test commands (cmd_edid.cpp) run in-process over libVKVX.so
// with the simulator that VKVX_SIMULATION names (the KVX-P13 scenario), so
// that what one command writes into the simulated instrument is there for
// the next: an EDID written reads back byte for byte, DPCD bytes likewise,
// and a pattern generator's timing is read back as programmed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Commands.h"
#include "vkvx/vkvx.h"

namespace {

const char* const kSerial = "1A2B3C4D5E6F7G8H";

template <class F>
std::string run(F f, std::vector<std::string> args, int* rc)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    *rc = f(int(argv.size()), argv.data());
    return testing::internal::GetCapturedStdout();
}

std::vector<char> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temp(const char* name) { return ::testing::TempDir() + "kvx_link_" + name; }

TEST(KvxLinkServices, EdidWrittenReadsBack)
{
    int rc = -1;
    const std::string hdmi = temp("hdmi.bin"), dp = temp("dp.bin"), back = temp("back.bin");
    std::string out = run(kvx_cmd_edid, {"edid", "read", kSerial, "0", "--out", hdmi}, &rc);
    ASSERT_EQ(rc, 0) << out;
    out = run(kvx_cmd_edid, {"edid", "read", kSerial, "1", "--out", dp}, &rc);
    ASSERT_EQ(rc, 0) << out;
    const auto written = bytesOf(hdmi);
    ASSERT_GE(written.size(), 128u);
    ASSERT_NE(written, bytesOf(dp));  // the two sinks present different EDIDs

    out = run(kvx_cmd_edid, {"edid", "write", kSerial, "1", hdmi}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, std::to_string(written.size()) + " bytes written to the EDID of connector 1\n");
    out = run(kvx_cmd_edid, {"edid", "read", kSerial, "1", "--out", back}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(bytesOf(back), written);

    out = run(kvx_cmd_edid, {"edid", "read", kSerial, "1"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.rfind("EDID: " + std::to_string(written.size()) + " bytes", 0), 0u) << out;
    EXPECT_EQ(out.find("INVALID"), std::string::npos) << out;
    std::remove(hdmi.c_str());
    std::remove(dp.c_str());
    std::remove(back.c_str());
}

TEST(KvxLinkServices, DpcdWrittenReadsBack)
{
    int rc = -1;
    std::string out = run(kvx_cmd_dpcd, {"dpcd", "write", kSerial, "1", "0x300", "1", "0x22", "255"}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "3 bytes written at 0x00300\n");
    out = run(kvx_cmd_dpcd, {"dpcd", "read", kSerial, "1", "0x300", "3"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "00300: 01 22 FF\n");
    run(kvx_cmd_dpcd, {"dpcd", "read", kSerial, "2", "0"}, &rc);
    EXPECT_EQ(rc, 1);  // an HDMI source has no DPCD
}

TEST(KvxLinkServices, PatternGeneratorTiming)
{
    int rc = -1;
    std::string out = run(kvx_cmd_tpg, {"tpg", kSerial, "3", "--timing", "1920x1080@60", "--pattern", "1"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "stream 0: 1920x1080, total 2200x1125, start 192x41, sync 44x5, 60 Hz\n");
    out = run(kvx_cmd_tpg, {"tpg", kSerial, "2", "--custom", "640,144,-96,800,480,35,-2,525,60", "--pattern", "2"},
              &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "stream 0: 640x480, total 800x525, start 144x35, sync -96x-2, 60 Hz\n");
    // One generator on the DisplayPort source of this instrument; a sink has none.
    run(kvx_cmd_tpg, {"tpg", kSerial, "3", "--timing", "1280x720@60", "--pattern", "1", "--stream", "1"}, &rc);
    EXPECT_EQ(rc, 1);
    run(kvx_cmd_tpg, {"tpg", kSerial, "1", "--timing", "1280x720@60", "--pattern", "1"}, &rc);
    EXPECT_EQ(rc, 1);
}

}  // namespace
