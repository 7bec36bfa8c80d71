// The libusb backend through the FX3 driver interface, over emulated device
// nodes whose requests the simulated instrument answers: bounded waits,
// listing without claiming, port cycles that re-enumerate, the statuses of
// failed control requests, a node that cannot be opened for permissions,
// and the public API over libusb.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "UsbHarness.h"
#include "transport/usb/LibusbTesting.h"
#include "transport/usb/UsbDriver.h"
#include "vkvx/vkvx.h"

using namespace vkvx::usb;
using vkvx::umock::UsbHarness;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kSerial = "1A2B3C4D5E6F7G8H";

UsbHarness& harness()
{
    static std::unique_ptr<UsbHarness> h = [] {
        std::string error;
        auto made = UsbHarness::create(std::string(R"({ "instruments": [ { "serial": ")") + kSerial + "\" } ] }",
                                       &error);
        if (!made) {
            std::fprintf(stderr, "umockdev harness: %s\n", error.c_str());
            std::abort();
        }
        return made;
    }();
    return *h;
}

const UsbDriverBackend& libusb()
{
    harness();  // the testbed exists before libusb starts
    const UsbDriverBackend* b = libusbBackend();
    if (!b) std::abort();
    return *b;
}

// Runs f; a call still running after limit is a hang, which ends the test
// program (its thread cannot be taken back).
template <class F>
void withinOrDie(std::chrono::seconds limit, const char* what, F f)
{
    auto task = std::async(std::launch::async, f);
    if (task.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what, (long long)limit.count());
        std::fflush(stderr);
        std::_Exit(1);
    }
    task.get();
}

std::string instrumentPath()
{
    std::vector<std::string> paths;
    EXPECT_EQ(libusb().enumerate(
                  libusb().context,
                  [](void* user, const char* path) { static_cast<std::vector<std::string>*>(user)->push_back(path); },
                  &paths),
              kOk);
    for (const auto& p : paths)
        if (p.find(kSerial) != std::string::npos) return p;
    ADD_FAILURE() << "the instrument is not listed over libusb";
    return {};
}

void* openInstrument()
{
    void* h = nullptr;
    EXPECT_EQ(libusb().open(libusb().context, instrumentPath().c_str(), &h), kOk);
    return h;
}

struct Header {
    uint8_t b[kHeaderSize] = {};
    explicit Header(uint8_t endpoint, uint32_t timeoutSec = 0)
    {
        b[hdr::Endpoint] = endpoint;
        putLe32(b + hdr::TimeoutSec, timeoutSec);
    }
    uint32_t usbd() const { return getLe32(b + hdr::UsbdStatus); }
    uint32_t nt() const { return getLe32(b + hdr::NtStatus); }
};

// A control request with its data behind the header.
struct Control {
    std::vector<uint8_t> b;
    Control(uint8_t type, uint8_t request, uint16_t value, uint16_t length) : b(kHeaderSize + length)
    {
        b[hdr::RequestType] = type;
        b[hdr::Request] = request;
        putLe16(&b[hdr::Value], value);
        putLe16(&b[hdr::Length], length);
        putLe32(&b[hdr::TimeoutSec], 1);
        putLe32(&b[hdr::DataOffset], kHeaderSize);
        putLe32(&b[hdr::DataLength], length);
    }
    uint32_t run(void* h, uint32_t* returned)
    {
        return libusb().ioControl(h, kControlTransfer, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()),
                                  returned, nullptr);
    }
    uint32_t usbd() const { return getLe32(&b[hdr::UsbdStatus]); }
};

struct Recorder : UsbCompletion {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> error{0xFFFFFFFF};
    Recorder()
    {
        done = [](UsbCompletion* self, uint32_t e, uint32_t) {
            auto* r = static_cast<Recorder*>(self);
            r->error = e;
            ++r->calls;
        };
    }
};

int claims() { return harness().count(USBDEVFS_CLAIMINTERFACE) + harness().count(USBDEVFS_DISCONNECT_CLAIM); }

}  // namespace

// A synchronous bulk IN that nothing answers ends with a time-out (not a
// stall) within the header's time-out, instead of waiting forever.
TEST(LibusbBackend, SynchronousBulkInWithoutAnswerTimesOut)
{
    void* h = openInstrument();
    ASSERT_NE(h, nullptr);
    withinOrDie(std::chrono::seconds(30), "a synchronous bulk IN", [&] {
        Header header(0x81, 1);
        std::vector<uint8_t> data(1024);
        uint32_t returned = 7;
        auto start = Clock::now();
        EXPECT_EQ(libusb().ioControl(h, kDirectTransfer, header.b, kHeaderSize, data.data(), uint32_t(data.size()),
                                     &returned, nullptr),
                  kSemTimeout);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(returned, 0u);
        EXPECT_NE(header.usbd(), kUsbdStallPid);
        EXPECT_NE(header.usbd(), kUsbdSuccess);
        EXPECT_NE(header.nt(), 0u);
    });
    libusb().close(h);
}

// Closing a handle with an IN transfer pending completes it as aborted and
// returns, whether the cancellation is honoured or libusb never gets the
// transfer back.
TEST(LibusbBackend, CloseWithTransferPendingReturns)
{
    for (bool kernelKeepsIt : {false, true}) {
        SCOPED_TRACE(kernelKeepsIt ? "cancellation ignored" : "cancellation honoured");
        void* h = openInstrument();
        ASSERT_NE(h, nullptr);
        harness().keepDiscarded(kernelKeepsIt);
        Header header(0x83);
        std::vector<uint8_t> data(1024);
        Recorder done;
        uint32_t returned = 0;
        ASSERT_EQ(libusb().ioControl(h, kDirectTransfer, header.b, kHeaderSize, data.data(), uint32_t(data.size()),
                                     &returned, &done),
                  kIoPending);
        withinOrDie(std::chrono::seconds(30), "close with a transfer pending", [&] { libusb().close(h); });
        EXPECT_EQ(done.calls.load(), 1);
        EXPECT_EQ(done.error.load(), kOperationAborted);
        harness().keepDiscarded(false);  // the kept transfer comes back to libusb now
    }
    // The backend still works afterwards.
    void* h = openInstrument();
    ASSERT_NE(h, nullptr);
    Control device(0x80, 6, 0x0100, 18);
    uint32_t returned = 0;
    EXPECT_EQ(device.run(h, &returned), kOk);
    EXPECT_EQ(returned, kHeaderSize + 18);
    libusb().close(h);
}

// Opens and closes from two threads at once: the event thread is started
// and stopped in turn without a deadlock, and every handle works.
TEST(LibusbBackend, ConcurrentOpenAndClose)
{
    std::string path = instrumentPath();
    std::atomic<int> failures{0};
    withinOrDie(std::chrono::seconds(120), "concurrent open and close", [&] {
        auto worker = [&] {
            for (int i = 0; i < 40; ++i) {
                void* h = nullptr;
                if (libusb().open(libusb().context, path.c_str(), &h) != kOk) {
                    ++failures;
                    continue;
                }
                uint8_t speed[4] = {};
                uint32_t returned = 0;
                if (libusb().ioControl(h, kDeviceSpeed, speed, 4, speed, 4, &returned, nullptr) != kOk ||
                    getLe32(speed) != 4)
                    ++failures;
                libusb().close(h);
            }
        };
        std::thread a(worker), b(worker);
        a.join();
        b.join();
    });
    EXPECT_EQ(failures.load(), 0);
}

// An open that comes while the last close is stopping the event thread (told
// to stop, not yet joined) must neither keep the old thread alive, which
// would hang the close's join, nor be left without an event thread: the open
// waits for the stop, then starts a thread of its own, which completes its
// transfers.
TEST(LibusbBackend, OpenDuringTheEventThreadStop)
{
    std::string path = instrumentPath();
    struct Window {
        std::string path;
        std::future<void*> open;
        bool openedInsideTheWindow = false;
    } window{path, {}, false};
    void* first = openInstrument();
    ASSERT_NE(first, nullptr);
    vkvx::usb::hooks::setEventThreadStopHook(
        [](void* user) {
            auto* w = static_cast<Window*>(user);
            vkvx::usb::hooks::setEventThreadStopHook(nullptr, nullptr);  // once
            w->open = std::async(std::launch::async, [w] {
                void* h = nullptr;
                return libusb().open(libusb().context, w->path.c_str(), &h) == kOk ? h : nullptr;
            });
            // Give the open every chance to slip into the window.
            w->openedInsideTheWindow =
                w->open.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        },
        &window);
    withinOrDie(std::chrono::seconds(30), "the last close while an open comes", [&] { libusb().close(first); });
    vkvx::usb::hooks::setEventThreadStopHook(nullptr, nullptr);
    ASSERT_TRUE(window.open.valid()) << "the close did not stop the event thread";
    EXPECT_FALSE(window.openedInsideTheWindow) << "the open did not wait for the event thread to stop";
    void* second = nullptr;
    withinOrDie(std::chrono::seconds(30), "the open after the stop", [&] { second = window.open.get(); });
    ASSERT_NE(second, nullptr);
    // A register read needs the event thread: both of its transfers
    // complete through it.
    withinOrDie(std::chrono::seconds(30), "a register read on the new handle", [&] {
        uint8_t request[16] = {};
        putLe32(request, 0x0B44520B);  // word read
        putLe32(request + 8, 3);
        Header out(0x01, 2);
        uint32_t returned = 0;
        EXPECT_EQ(libusb().ioControl(second, kDirectTransfer, out.b, kHeaderSize, request, sizeof request, &returned,
                                     nullptr),
                  kOk);
        Header in(0x81, 2);
        std::vector<uint8_t> answer(8192);
        EXPECT_EQ(libusb().ioControl(second, kDirectTransfer, in.b, kHeaderSize, answer.data(),
                                     uint32_t(answer.size()), &returned, nullptr),
                  kOk);
        EXPECT_EQ(returned, 20u);
        EXPECT_EQ(getLe32(answer.data()), 0x0B43410Bu);  // ACK
    });
    libusb().close(second);
}

// Listing instruments and reading their names claims no interface; the
// first bulk transfer does.
TEST(LibusbBackend, ListingClaimsNothing)
{
    harness().resetCounts();
    std::string path = instrumentPath();
    void* h = nullptr;
    ASSERT_EQ(libusb().open(libusb().context, path.c_str(), &h), kOk);
    uint8_t name[256] = {};
    uint32_t returned = 0;
    EXPECT_EQ(libusb().ioControl(h, kDeviceName, name, sizeof name, name, sizeof name, &returned, nullptr), kOk);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "KVX-P13");
    EXPECT_EQ(claims(), 0);

    Header header(0x81, 1);
    uint8_t data[64];
    libusb().ioControl(h, kDirectTransfer, header.b, kHeaderSize, data, sizeof data, &returned, nullptr);
    EXPECT_GE(claims(), 1);
    libusb().close(h);
}

// A port cycle re-enumerates the instrument (a new device number, the old
// node gone); the handle carries on with the device found by its serial.
TEST(LibusbBackend, HandleWorksAfterPortCycle)
{
    void* h = openInstrument();
    ASSERT_NE(h, nullptr);
    for (uint32_t code : {uint32_t(kCyclePort), uint32_t(kResetParentPort)}) {
        SCOPED_TRACE(code == kCyclePort ? "cycle port" : "reset parent port");
        int before = harness().devnum(kSerial);
        uint32_t returned = 0;
        withinOrDie(std::chrono::seconds(30), "a port cycle",
                    [&] { EXPECT_EQ(libusb().ioControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr), kOk); });
        EXPECT_EQ(harness().devnum(kSerial), before + 1);
        uint8_t address = 0;
        EXPECT_EQ(libusb().ioControl(h, kUsbAddress, &address, 1, &address, 1, &returned, nullptr), kOk);
        EXPECT_EQ(address, before + 1);
        Control device(0x80, 6, 0x0100, 18);
        EXPECT_EQ(device.run(h, &returned), kOk);
        EXPECT_EQ(returned, kHeaderSize + 18);
        // A bulk IN reaches the live instrument: nothing to read, so a
        // time-out rather than "not connected".
        Header header(0x81, 1);
        uint8_t data[64];
        EXPECT_EQ(libusb().ioControl(h, kDirectTransfer, header.b, kHeaderSize, data, sizeof data, &returned, nullptr),
                  kSemTimeout);
    }
    libusb().close(h);
}

// Each way a control request can fail gives its own error and USBD status.
TEST(LibusbBackend, ControlFailuresMapToStatuses)
{
    struct Case {
        const char* what;
        int status;  // the URB's status; 0: never answered
        uint32_t error;
        uint32_t usbd;
    } cases[] = {
        {"stall", -EPIPE, kGenFailure, kUsbdStallPid},
        {"no device", -ENODEV, kDeviceNotConnected, kUsbdDevNotResponding},
        {"overflow", -EOVERFLOW, kGenFailure, kUsbdDataOverrun},
        {"protocol error", -EPROTO, kGenFailure, kUsbdDevNotResponding},
        {"no answer", 0, kSemTimeout, kUsbdCanceled},
    };
    void* h = openInstrument();
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness().answerNextControl(c.status);
        Control device(0x80, 6, 0x0100, 18);
        uint32_t returned = 5;
        withinOrDie(std::chrono::seconds(30), "a control request", [&] { EXPECT_EQ(device.run(h, &returned), c.error); });
        EXPECT_EQ(device.usbd(), c.usbd);
        EXPECT_EQ(returned, 0u);
    }
    // The instrument itself stalls a vendor request.
    Control vendor(0xC0, 0x42, 0, 4);
    uint32_t returned = 0;
    EXPECT_EQ(vendor.run(h, &returned), kGenFailure);
    EXPECT_EQ(vendor.usbd(), kUsbdStallPid);
    libusb().close(h);
}

// A node the user may not open: kAccessDenied and a message that names the
// udev rules to install.
TEST(LibusbBackend, NoPermissionNamesTheUdevRules)
{
    std::string path = instrumentPath();
    std::string node = harness().nodeFile(kSerial);
    struct stat st {};
    ASSERT_EQ(stat(node.c_str(), &st), 0) << node;
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    uint32_t result = 0;
    void* h = nullptr;
    testing::internal::CaptureStderr();
    // In a thread of its own that gives up the capabilities that bypass
    // file permissions (a test run as root).
    std::thread([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &head, caps) == 0) {
            for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) caps[bit / 32].effective &= ~(1u << (bit % 32));
            syscall(SYS_capset, &head, caps);
        }
        result = libusb().open(libusb().context, path.c_str(), &h);
    }).join();
    std::string said = testing::internal::GetCapturedStderr();
    chmod(node.c_str(), st.st_mode & 07777);
    EXPECT_EQ(result, kAccessDenied);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(said.find("60-vkvx.rules"), std::string::npos) << said;
    EXPECT_NE(said.find("udevadm control --reload"), std::string::npos) << said;
    if (h) libusb().close(h);
}

// The public API over libusb: the instrument is listed, opened, and its
// registers read through the emulated nodes.
TEST(LibusbBackend, PublicApiReadsRegisters)
{
    libusb();
    installUsbBackend(libusbBackend());
    ASSERT_EQ(VKVX_Initialize(), 1);
    VKVX_DEVICE_INFO list[8] = {};
    int n = VKVX_EnumDevices(list, 8);
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (std::string(list[i].SerialNumber) == kSerial) found = i;
    ASSERT_GE(found, 0);
    EXPECT_STREQ(list[found].Description, "KVX-P13");
    int32_t status = 0;
    VKVX_HANDLE d = VKVX_OpenDevice(&list[found], 0, &status);
    ASSERT_NE(d, nullptr) << status;
    uint32_t nios = 0, fpga = 0;
    EXPECT_EQ(VKVX_ReadRegister(d, 2, &nios, 1), 0);
    EXPECT_EQ(nios, 0xB05u);
    EXPECT_EQ(VKVX_ReadRegister(d, 3, &fpga, 1), 0);
    EXPECT_EQ(fpga, 0x010203u);
    VKVX_CloseDevice(d);
    VKVX_CleanUp();
    installUsbBackend(nullptr);
}
