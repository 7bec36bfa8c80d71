// The libftdi1 backend under the D2XX functions, over an emulated FT2232H
// device node: umockdev fakes /sys and /dev/bus/usb in-process and the
// handler of FtdiHarness (tests/umockdev) answers libftdi1's usbfs requests
// from the simulated chip: its vendor requests (reset, purge, latency, bit
// mode, flow control, characters, pins) and the bulk endpoints of both
// interfaces, each IN packet led by FTDI's two modem-status bytes.  The
// interfaces start bound to ftdi_sio, which the backend detaches.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../log/log_test_support.h"
#include "FtdiHarness.h"
#include "device/FtdiRegisters.h"
#include "ftdi/FtdiSimulator.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"
#include "transport/ftdi/FtdiBackend.h"

namespace {

using vkvx::ftdi::FtdiBackend;

const char* const kScenario = R"({"ftdi_instruments": [
    {"model": "KVX-E LV", "serial": "UM0001A", "firmware": "LA01", "revision": 3}]})";
// The chip's node in a testbed of this process (libusb keeps the first
// testbed it sees).
class FtdiNode {
public:
    FtdiNode()
    {
        testbed_ = umockdev_testbed_new();
        std::string error;
        harness_ = vkvx::umock::FtdiHarness::create(testbed_, kScenario, 1, &error);
        if (!harness_ || harness_->size() != 1) {
            std::fprintf(stderr, "umockdev FTDI harness: %s\n", error.c_str());
            std::abort();
        }
    }
    vkvx::sim::ftdi::FtdiSimulator& sim() { return harness_->simulator(); }
    std::string nodeFile() const { return harness_->nodeFile("UM0001"); }
    // Interfaces still bound to ftdi_sio.
    bool kernelDriver(int iface) const { return harness_->kernelDriver("UM0001", iface); }

private:
    UMockdevTestbed* testbed_ = nullptr;
    std::unique_ptr<vkvx::umock::FtdiHarness> harness_;
};

FtdiNode& node()
{
    static FtdiNode n;
    return n;
}

class LibftdiBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        node();
        const FtdiBackend* b = vkvx::ftdi::libftdiBackend();
        ASSERT_NE(b, nullptr);
        vkvx::ftdi::installFtdiBackend(b);
        ASSERT_EQ(vkvx::log::start("127.0.0.1", "127.0.0.1", listener.port(), 0), 0);
    }
    void TearDown() override
    {
        vkvx::log::stop();
        vkvx::ftdi::installFtdiBackend(nullptr);
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const auto& r : listener.drain(200)) out.push_back(r.str());
        return out;
    }
    log_test::Listener listener;
};

TEST_F(LibftdiBackend, ChannelsOfTheChipListedOpenedAndDriven)
{
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 2u);
    FT_DEVICE_LIST_INFO_NODE nodes[2];
    ASSERT_EQ(FT_GetDeviceInfoList(nodes, &n), FT_OK);
    EXPECT_STREQ(nodes[0].SerialNumber, "UM0001A");
    EXPECT_STREQ(nodes[1].SerialNumber, "UM0001B");
    EXPECT_STREQ(nodes[0].Description, "KVX-E LV A");
    EXPECT_STREQ(nodes[1].Description, "KVX-E LV B");
    EXPECT_EQ(nodes[0].Type, FT_DEVICE_2232H);
    EXPECT_EQ(nodes[0].ID, 0x04036010u);

    // The control channel: ftdi_sio detached (and logged), synchronised and
    // configured through libftdi1's requests.
    ASSERT_TRUE(node().kernelDriver(1));
    FT_HANDLE b = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &b), FT_OK);
    EXPECT_FALSE(node().kernelDriver(1));
    EXPECT_TRUE(node().kernelDriver(0));  // interface A untouched
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(vkvx::ftdi::resetAndSynchDevice(b), 0);
    EXPECT_EQ(vkvx::ftdi::configureFtdiPort(b), FT_OK);
    uint8_t readPins = 0x81;
    DWORD moved = 0;
    ASSERT_EQ(FT_Write(b, &readPins, 1, &moved), FT_OK);
    ASSERT_EQ(moved, 1u);
    uint8_t pins = 0;
    ASSERT_EQ(FT_Read(b, &pins, 1, &moved), FT_OK);
    ASSERT_EQ(moved, 1u);
    EXPECT_EQ((pins >> 4) & 7, 3);  // the revision straps
    node().sim().edit("UM0001A", [](vkvx::sim::ftdi::Ft2232h& chip) {
        EXPECT_EQ(chip.channel(1).latencyMs, 1);
        EXPECT_FALSE(chip.mpsse().settings().divideBy5);
        EXPECT_EQ(chip.mpsse().settings().highDirection, 0x40);
    });
    auto said = messages();
    EXPECT_NE(std::find(said.begin(), said.end(), "FTDI: UM0001B is held by the kernel driver ftdi_sio; detaching it"),
              said.end());

    // The data channel: set up for the synchronous FIFO, register 4 read.
    FT_HANDLE a = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001A"), FT_OPEN_BY_SERIAL_NUMBER, &a), FT_OK);
    EXPECT_EQ(vkvx::ftdi::setUpDataChannel(a), FT_OK);
    uint32_t id = 0;
    EXPECT_EQ(vkvx::ftdi::readRegister(a, 4, 1, &id), 0);
    EXPECT_EQ(id, 0x3130414Cu);  // "LA01"
    EXPECT_EQ(FT_Close(a), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
    // Closed channels open again.
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &b), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
}

// A node the user may not open: the open is refused and the message names
// the udev rule.
TEST_F(LibftdiBackend, NoPermissionNamesTheUdevRule)
{
    const std::string file = node().nodeFile();
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    FT_STATUS status = FT_OK;
    FT_HANDLE h = nullptr;
    testing::internal::CaptureStderr();
    // In a thread of its own that gives up the capabilities that bypass
    // file permissions (a test run as root).
    std::thread([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &head, caps) == 0) {
            for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                caps[bit / 32].effective &= ~(1u << (bit % 32));
            }
            syscall(SYS_capset, &head, caps);
        }
        DWORD n = 0;
        FT_CreateDeviceInfoList(&n);
        DWORD location = 0x1022;  // bus 1, address 2, interface B, as the backend numbers them
        FT_DEVICE_LIST_INFO_NODE nodes[4] = {};
        if (n >= 2 && n <= 4 && FT_GetDeviceInfoList(nodes, &n) == FT_OK) location = nodes[1].LocId;
        status = FT_OpenEx(reinterpret_cast<PVOID>(uintptr_t(location)), FT_OPEN_BY_LOCATION, &h);
    }).join();
    const std::string said = testing::internal::GetCapturedStderr();
    chmod(file.c_str(), st.st_mode & 07777);
    EXPECT_EQ(status, FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(said.find("packaging/udev/60-vkvx.rules"), std::string::npos) << said;
    bool logged = false;
    for (const std::string& m : messages()) logged = logged || m.find("60-vkvx.rules") != std::string::npos;
    EXPECT_TRUE(logged);
    if (h) FT_Close(h);
}

}  // namespace
