// The kvx commands of the USB 3 instruments, run in-process over libVKVX.so
// with the simulator that VKVX_SIMULATION names: the KVX-P13 scenario, or
// with KVX_SERVICE_CASES the KVX-P30 scenario and the service commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "vkvx/vkvx.h"

namespace {

// Args are taken by value, so data() gives writable char buffers that live until the command
// returns; stdout is captured only around the call, and the status comes back through rc.
template <class F>
std::string run(F f, std::vector<std::string> args, int* rc)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Capture must begin before the command runs, or its printing goes to the real stdout and the
    // returned text is empty.
    testing::internal::CaptureStdout();
    *rc = f(int(argv.size()), argv.data());
    return testing::internal::GetCapturedStdout();
}

#ifndef KVX_SERVICE_CASES
// Exit codes follow one rule throughout: 0 on success, 1 when the device or operation fails, 2 on
// a usage error.
TEST(Kvx, InfoRegAndReinit)
{
    int rc = -1;
    std::string out = run(kvx_cmd_info, {"info", "1A2B3C4D5E6F7G8H"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("KVX-P13"), std::string::npos) << out;
    EXPECT_NE(out.find("connectors:  5"), std::string::npos) << out;
    EXPECT_NE(out.find("version:     3.2.1"), std::string::npos) << out;

    // The two values after the address go into consecutive words, 0x300 and 0x301, as the read of
    // two words below shows.
    out = run(kvx_cmd_reg, {"reg", "write", "0", "0x300", "0x1234", "0x5678"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    out = run(kvx_cmd_reg, {"reg", "read", "0", "0x300", "2"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "0x0300: 0x00001234\n0x0301: 0x00005678\n");
    // A count of 0 is refused as usage (2) before any device is touched, unlike the absent device
    // 7, which gives 1.
    out = run(kvx_cmd_reg, {"reg", "read", "0", "0x300", "0"}, &rc);
    EXPECT_EQ(rc, 2);  // usage
    out = run(kvx_cmd_reg, {"reg", "read", "7", "0x300"}, &rc);
    EXPECT_EQ(rc, 1);  // no such device

    out = run(kvx_cmd_reinit, {"reinit", "0", "2"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "image 2 loaded\n");
    out = run(kvx_cmd_reinit, {"reinit", "0", "7"}, &rc);
    EXPECT_EQ(rc, 1);
}

#else
// Serial of the KVX-P30 in the service scenario; all service commands below address this
// instrument.
const char* const kP30 = "P30P30P30P30P30A";

TEST(KvxService, DiagAndPd)
{
    int rc = -1;
    std::string out = run(kvx_cmd_diag, {"diag", kP30}, &rc);
    EXPECT_EQ(rc, 0);
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // this prefix.
    EXPECT_EQ(out.rfind("\nUX 2.2.2 UF ", 0), 0u) << out;
    EXPECT_NE(out.find("\nFE0 0002 00010203\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nPD 00020105\n"), std::string::npos) << out;

    out = run(kvx_cmd_pd, {"pd", "read", kP30, "0x608"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "0x608: 0x00000301\n");
    // After this write to 0x604, the read of 0x602 below is expected to give 3.
    out = run(kvx_cmd_pd, {"pd", "write", kP30, "0x604", "4"}, &rc);
    EXPECT_EQ(rc, 0);
    out = run(kvx_cmd_pd, {"pd", "read", kP30, "0x602"}, &rc);
    EXPECT_EQ(out, "0x602: 0x00000003\n");
    run(kvx_cmd_pd, {"pd", "write", kP30, "0x600", "8"}, &rc);
    EXPECT_EQ(rc, 1);  // refused by the device operation

    // Each entry must end with usage status 2; the last argument is printed to say which one
    // failed.
    struct {
        std::vector<std::string> args;
    } usage[] = {
        {{"pd", "read", kP30}},
        {{"pd", "read", kP30, "0x700"}},
        {{"pd", "read", kP30, "0x602", "1"}},
        {{"pd", "write", kP30, "0x600"}},
        {{"pd", "write", kP30, "0x600", "-1"}},
        {{"pd", "poke", kP30, "0x600"}},
        {{"diag"}},
        {{"diag", kP30, "--frames", "2"}},
    };
    for (auto& u : usage) {
        // Only pd and diag appear in the table, so the first argument is enough to pick the
        // command.
        run(u.args[0] == "pd" ? kvx_cmd_pd : kvx_cmd_diag, u.args, &rc);
        EXPECT_EQ(rc, 2) << u.args.back();
    }
}

TEST(KvxService, TestsAndMemory)
{
    int rc = -1;
    std::string out = run(kvx_cmd_tests, {"tests", "list", kP30}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out,
              "0x00020000  port 1  Link compliance / Eye scan\n"
              "0x00020001  port 1  Link compliance / PRBS7\n"
              "0x00020002  port 1  Link compliance / Soak\n"
              "0x00050000  port 2  Memory / Walking ones\n"
              "0x00050001  port 2  Memory / Short read\n");

    // Each word of the file has four equal bytes, so the host's byte order does not change what
    // the device receives.
    const std::string input = ::testing::TempDir() + "kvx-service-input.bin";
    {
        std::ofstream f(input, std::ios::binary);
        const uint32_t words[2] = {0x11111111, 0x22222222};
        f.write(reinterpret_cast<const char*>(words), sizeof words);
    }
    // The expected result words come from the input XOR 0x5A5A0000: 0x11111111 gives 0x4B4B1111
    // and 0x22222222 gives 0x78782222.
    out = run(kvx_cmd_tests, {"tests", "run", kP30, "0x20000", "--input", input, "--timeout", "20"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("status: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("eye open\n"), std::string::npos) << out;
    EXPECT_NE(out.find("result: 12 bytes\n"), std::string::npos) << out;
    // Input XOR configuration word 0 (0x5A5A0000).
    EXPECT_NE(out.find("  0x4B4B1111 0x78782222 "), std::string::npos) << out;

    // With a one-second time-out the command gives up: exit 1, with the test's status printed as
    // 3.
    out = run(kvx_cmd_tests, {"tests", "run", kP30, "0x20002", "--timeout", "1"}, &rc);
    EXPECT_EQ(rc, 1);  // never ends: stopped after the time-out
    EXPECT_NE(out.find("status: 3\n"), std::string::npos) << out;
    run(kvx_cmd_tests, {"tests", "run", kP30, "0x30000"}, &rc);
    EXPECT_EQ(rc, 1);  // not in the catalogue
    out = run(kvx_cmd_tests, {"tests", "stop", kP30, "0x20000"}, &rc);
    EXPECT_EQ(rc, 0);

    // The file holds two 32-bit words, hence the 8 bytes reported.
    out = run(kvx_cmd_mem, {"mem", "load", kP30, "1", input}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "8 bytes sent to block 1\n");
    run(kvx_cmd_mem, {"mem", "load", kP30, "1", input + ".missing"}, &rc);
    EXPECT_EQ(rc, 1);
    std::remove(input.c_str());

    // Function pointers let one table mix tests and mem usage errors; every entry must exit with
    // 2.
    struct {
        int (*f)(int, char**);
        std::vector<std::string> args;
    } usage[] = {
        {kvx_cmd_tests, {"tests", "run", kP30}},
        {kvx_cmd_tests, {"tests", "run", kP30, "abc"}},
        {kvx_cmd_tests, {"tests", "run", kP30, "0x20000", "--timeout", "0"}},
        {kvx_cmd_tests, {"tests", "run", kP30, "0x20000", "--timeout"}},
        {kvx_cmd_tests, {"tests", "list", kP30, "--input", "x"}},
        {kvx_cmd_tests, {"tests", "list"}},
        {kvx_cmd_tests, {"tests", "walk", kP30}},
        {kvx_cmd_mem, {"mem", "load", kP30, "16", "x"}},
        {kvx_cmd_mem, {"mem", "load", kP30, "1"}},
        {kvx_cmd_mem, {"mem", "store", kP30, "1", "x"}},
    };
    for (auto& u : usage) {
        run(u.f, u.args, &rc);
        EXPECT_EQ(rc, 2) << u.args[1] << " " << u.args.back();
    }
}
#endif

}  // namespace

// ---- kvx link and timing (cmd_link.cpp), KVX-P13 scenario ----
#ifndef KVX_SERVICE_CASES
namespace {

// The address of DSB_CVIx_STS of connector of the scenario's instrument.
int32_t cviAddress(int32_t connector)
{
    // Stays -1 when initialising fails or no instrument with the serial opens, which the ASSERT_GT
    // in the test rejects.
    int32_t address = -1;
    if (VKVX_Initialize() < 0) return address;
    // A null list with size 0 asks only for the count; the vector gets at least one entry so
    // data() is never null.
    int32_t n = VKVX_EnumDevices(nullptr, 0);
    std::vector<VKVX_DEVICE_INFO> all(size_t(n > 0 ? n : 1));
    // n is replaced by the number actually filled, so the loop never reads past what the library
    // wrote.
    n = VKVX_EnumDevices(all.data(), n);
    for (int32_t i = 0; i < n; ++i) {
        // Only the scenario's KVX-P13 is opened, and its handle is closed as soon as the address
        // is read.
        if (std::string(all[size_t(i)].SerialNumber) != "1A2B3C4D5E6F7G8H") continue;
        int32_t status = 0;
        VKVX_HANDLE h = VKVX_OpenDevice(&all[size_t(i)], 0, &status);
        if (h) {
            address = VKVX_GetCVIAddress(h, connector);
            VKVX_CloseDevice(h);
        }
    }
    // Pairs with the successful VKVX_Initialize above; the early return skips it because nothing
    // was initialised.
    VKVX_CleanUp();
    return address;
}

TEST(KvxLink, LinkAndTiming)
{
    int rc = -1;
    // HDMI sink (connector 0, block at 0x1400): HPD 1, then link status 0x77
    // (driving the HPD makes the device report its link status afresh).
    run(kvx_cmd_reg, {"reg", "write", "0", "0x1402", "1"}, &rc);
    // The HPD must be driven first so the device reports the link status written next, per the
    // comment above.
    ASSERT_EQ(rc, 0);
    run(kvx_cmd_reg, {"reg", "write", "0", "0x1401", "0x77"}, &rc);
    ASSERT_EQ(rc, 0);
    // The link command takes just the serial and lists every connector in turn.
    std::string out = run(kvx_cmd_link, {"link", "1A2B3C4D5E6F7G8H"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    // Only connector 0's block must match exactly; as a prefix it ends where connector 1's heading
    // begins.
    EXPECT_EQ(out.rfind("connector 0: HDMI sink\n"
                        "  lane count    1\n"
                        "  bit rate      0x02\n"
                        "  link flags    0 0 0\n"
                        "  lane active   0 0 0 0\n"
                        "  cr done       1 0 0 0\n"
                        "  eq done       0 0 0 0\n"
                        "  symbol locked 4 16 32 64\n"
                        "  voltage swing 0 0 0 0\n"
                        "  pre-emphasis  0 0 0 0\n"
                        "  hpd           0x00000001\n"
                        "connector 1: DisplayPort sink\n",
                        0),
              0u)
        << out;
    // The generator has no link, so its line carries the library's status -8 and its message.
    EXPECT_NE(out.find("connector 4: test pattern generator\n  link status   (-8) Invalid parameter\n"),
              std::string::npos)
        << out;

    // The status address comes from a separate session that cviAddress opens and closes itself.
    const int32_t sts = cviAddress(0);
    ASSERT_GT(sts, 0);
    // DSB_CVIx_FRATE is nine words above the status, the second value three more.
    run(kvx_cmd_reg, {"reg", "write", "0", std::to_string(sts + 9), "60", "0", "0", "0x1234"}, &rc);
    ASSERT_EQ(rc, 0);
    // Of the four words written from sts + 9, the first and fourth are read back, as Id 29 (60 =
    // 0x3C) and Id 57 (0x1234 = 4660).
    out = run(kvx_cmd_timing, {"timing", "0"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "Id 29: 0x0000003C (60)\nId 57: 0x00001234 (4660)\n");
    // The generator has no timing words, which is reported as text with exit 0; connector 9 does
    // not exist and gives 1.
    out = run(kvx_cmd_timing, {"timing", "0", "--connector", "4"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "no timing data\n");
    run(kvx_cmd_timing, {"timing", "0", "--connector", "9"}, &rc);
    EXPECT_EQ(rc, 1);

    // Each malformed command line below must stop with usage status 2 before the device is used.
    struct {
        int (*f)(int, char**);
        std::vector<std::string> args;
    } usage[] = {
        {kvx_cmd_link, {"link"}},
        {kvx_cmd_link, {"link", "0", "1"}},
        {kvx_cmd_link, {"link", "0", "--connector", "1"}},
        {kvx_cmd_timing, {"timing", "0", "--connector", "x"}},
        {kvx_cmd_timing, {"timing", "0", "--connector"}},
        {kvx_cmd_timing, {"timing", "0", "--mode", "m"}},
    };
    for (auto& u : usage) {
        run(u.f, u.args, &rc);
        EXPECT_EQ(rc, 2) << u.args[0] << " " << u.args.back();
    }
}

}  // namespace
#endif
