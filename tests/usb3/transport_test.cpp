// The FX3 driver layer over the simulated driver, and its pure parsers.
#include <chrono>
#include <cstring>
#include <thread>

#include "sim_fixture.h"
#include "transport/usb/UsbDescriptors.h"
#include "transport/usb/UsbDevice.h"

using namespace vkvx::usb;
using usb3_test::Sim;

namespace {

class NoDevice : public Sim {
    // The simulator lists no instruments, so the driver layer sees no device.
    std::string scenario() const override { return R"({"instruments":[]})"; }
};

TEST_F(NoDevice, CountIsZeroAndNothingOpens)
{
    UsbDriverDevice dev(sim->backend());
    // Opening index 0 fails when the count is 0, and the device stays closed.
    EXPECT_EQ(dev.CountDevices(), 0);
    EXPECT_FALSE(dev.OpenIndex(0));
    EXPECT_FALSE(dev.IsOpen());
    // Only the emulated instrument is listed.
    EXPECT_EQ(VKVX_EnumDevices(nullptr, 0), 1);
}

class Driver : public Sim {
protected:
    std::string scenario() const override
    {
        // Endpoint 133 (0x85) gets 1000-byte packets; SetTransferSizeRoundsUpToPackets relies on
        // this.
        return R"({"instruments":[{"model":"KVX-P17","serial":"1A2B3C4D5E6F7G8H",
                   "packet_sizes":{"133":[1000,0]}}]})";
    }
    void SetUp() override
    {
        Sim::SetUp();
        dev = std::make_unique<UsbDriverDevice>(sim->backend());
        // The ASSERTs stop the test at once if the one scenario instrument cannot be found or
        // opened.
        ASSERT_EQ(dev->CountDevices(), 1);
        ASSERT_TRUE(dev->OpenIndex(0));
    }
    void TearDown() override
    {
        // The device is destroyed before the simulator, because it was built on the simulator's
        // backend.
        dev.reset();
        Sim::TearDown();
    }
    std::unique_ptr<UsbDriverDevice> dev;
};

TEST_F(Driver, OpenIndexBeyondTheCountFails)
{
    UsbDriverDevice other(sim->backend());
    // An index equal to the count is one past the last device.
    EXPECT_FALSE(other.OpenIndex(other.CountDevices()));
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(Driver, OpenReadsDescriptorsStringsAndEndpoints)
{
    EXPECT_EQ(dev->bcdUSB(), 0x0300);
    EXPECT_EQ(dev->ep0MaxPacketSize(), 512);
    EXPECT_EQ(dev->languageId(), 0x0409);
    // The expected serial has each pair of characters of the scenario's serial swapped.
    EXPECT_EQ(dev->serial_number(), u"A1B2C3D4E5F6G7H8");
    EXPECT_EQ(dev->product(), u"KVX-P17");
    EXPECT_STREQ(dev->device_name(), "KVX-P17");
    EXPECT_TRUE(dev->super_speed);
    EXPECT_FALSE(dev->high_speed);
    EXPECT_TRUE(dev->bos().hasSuperSpeed);
    EXPECT_TRUE(dev->bos().hasContainerId);
    ASSERT_NE(dev->FindEndpoint(0), nullptr);
    // Address 0 is the control endpoint, and the lookup returns the same object the device stores.
    EXPECT_EQ(dev->FindEndpoint(0), dev->controlEndPoint());
    // An address the configuration does not list gives null.
    EXPECT_EQ(dev->FindEndpoint(0x02), nullptr);
    UsbEndPoint* video = dev->FindEndpoint(0x84);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->max_packet_size, 16384);  // 1024 x burst of 16
    EXPECT_EQ(video->timeout_ms, 10000);
    EXPECT_EQ(dev->bulkOut, dev->FindEndpoint(0x01));
    EXPECT_EQ(dev->bulkIn, dev->FindEndpoint(0x81));
}

TEST_F(Driver, ZeroByteTransferSucceedsWithLengthZero)
{
    uint8_t none[1] = {0};
    uint32_t length = 0;
    // A zero-length OUT transfer succeeds and reports 0 bytes.
    EXPECT_TRUE(dev->FindEndpoint(0x01)->Transfer(none, &length));
    EXPECT_EQ(length, 0u);
}

TEST_F(Driver, PendingTransferIsAbortedAfterTheTimeout)
{
    UsbEndPoint* in = dev->FindEndpoint(0x81);
    // Nothing is ever injected on 0x81 here, so the transfer can only end by its timeout.
    in->timeout_ms = 100;
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(in->Transfer(buffer, &length));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 100 + 50 + 350);  // the abort is honoured (slack for loaded sanitizer runs)
    // An aborted transfer reports 0 bytes and the cancelled status.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(in->usbd_status, kUsbdCanceled);
}

TEST_F(Driver, LateAnswerCompletesAPendingTransfer)
{
    UsbEndPoint* in = dev->FindEndpoint(0x81);
    in->timeout_ms = 1000;
    std::thread feeder([&] {
        // The answer arrives 20 ms into a 1000 ms wait, so it completes the transfer that is
        // already pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim->inject("", 0x81, {1, 2, 3, 4, 5});
    });
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_TRUE(in->Transfer(buffer, &length));
    // The thread is joined before the results are checked, so nothing outlives the test.
    feeder.join();
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[4], 5);
}

TEST_F(Driver, BufferedModeCopiesTheAnswerBehindTheHeader)
{
    UsbEndPoint* in = dev->FindEndpoint(0x81);
    // direct_mode 0 selects the buffered path.
    in->direct_mode = 0;
    in->timeout_ms = 200;
    sim->inject("", 0x81, {9, 8, 7});
    uint8_t buffer[2] = {};
    uint32_t length = sizeof buffer;
    // An answer longer than the caller's buffer is never copied past it.
    EXPECT_FALSE(in->Transfer(buffer, &length));
    EXPECT_LE(length, 2u);
    // An answer that fits exactly succeeds with its full length.
    sim->inject("", 0x81, {9, 8});
    length = sizeof buffer;
    EXPECT_TRUE(in->Transfer(buffer, &length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[1], 8);
}

TEST_F(Driver, SetTransferSizeRoundsUpToPackets)
{
    struct {
        uint8_t address;
        uint32_t bytes;
        uint32_t sent;
    } cases[] = {{0x84, 65536, 65536}, {0x85, 65536, 66000}, {0x85, 1, 1000}};
    for (const auto& c : cases) {
        UsbEndPoint* ep = dev->FindEndpoint(c.address);
        ASSERT_NE(ep, nullptr);
        ep->SetTransferSize(c.bytes);
        // The checked size is the one the simulator recorded for the endpoint.
        EXPECT_EQ(sim->snapshot("").transferSizes[c.address], c.sent) << int(c.address) << " " << c.bytes;
    }
}

TEST_F(Driver, UnpluggedDeviceFailsTransfers)
{
    // After unplugging, an open device fails transfers and a new enumeration finds nothing.
    sim->edit("", [](vkvx::sim::Instrument& i) { i.unplugged = true; });
    uint8_t b[4] = {};
    uint32_t length = 4;
    EXPECT_FALSE(dev->FindEndpoint(0x01)->Transfer(b, &length));
    UsbDriverDevice other(sim->backend());
    EXPECT_EQ(other.CountDevices(), 0);
}

class Broken : public Sim {
    std::string scenario() const override
    {
        // Each instrument has one broken descriptor set, BOS for the first and configuration for
        // the second.
        return R"({"instruments":[{"serial":"AAAABBBBCCCC","broken_descriptor":"bos"},
                                  {"serial":"DDDDEEEEFFFF","broken_descriptor":"config"}]})";
    }
};

TEST_F(Broken, UnparsableDescriptorSetsCloseTheDevice)
{
    UsbDriverDevice dev(sim->backend());
    // Both instruments are counted; only opening them fails.
    ASSERT_EQ(dev.CountDevices(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(dev.OpenIndex(i)) << i;
        EXPECT_FALSE(dev.IsOpen());
        // A failed open leaves no endpoints behind, not even the control endpoint.
        EXPECT_EQ(dev.FindEndpoint(0), nullptr);
    }
}

TEST(StatusText, NamesStateAndStatus)
{
    // Success gives text with no leading space, while the other values start with a space. A value
    // with no matching state gives the status part alone.
    EXPECT_EQ(UsbDriverDevice::StatusText(0), "[state=SUCCESS status=USBD_STATUS_SUCCESS]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0xC0000004), " [state=STALLED status=USBD_STATUS_STALL_PID]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0x80000030), " [state=ERROR   status=USBD_STATUS_ENDPOINT_HALTED]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0x40000D00),
              " [state=PENDING status=USBD_STATUS_FRAME_CONTROL_NOT_OWNED]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0xC0010000), " [state=STALLED status=UNKNOWN]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0x00000001), " [state=SUCCESS status=USBD_STATUS_CRC]");
    EXPECT_EQ(UsbDriverDevice::StatusText(0x20000001), "status=UNKNOWN]");  // no state part
}

TEST(Descriptors, EffectivePacketSizes)
{
    struct {
        uint8_t attributes;
        uint16_t wMax;
        bool companion;
        uint8_t burst, compAttr;
        uint16_t expected;
    } cases[] = {
        {2, 512, false, 0, 0, 512},
        {1, 0x1400, false, 0, 0, 3072},     // 1024 x 3 (bits 11-12 = 2)
        {2, 1024, true, 15, 0, 16384},
        {1, 1024, true, 15, 2, 49152},      // isochronous: x 3 for the companion's mult
        {2, 0x1FFF, true, 31, 0, uint16_t((0x7FF * 4 * 32) & 0xFFFF)},  // truncated to 16 bits
    };
    for (const auto& c : cases) {
        EndpointDescriptor e;
        e.attributes = c.attributes;
        e.wMaxPacketSize = c.wMax;
        e.hasCompanion = c.companion;
        e.maxBurst = c.burst;
        e.companionAttributes = c.compAttr;
        EXPECT_EQ(effectivePacketSize(e), c.expected) << c.wMax;
    }
}

TEST(Descriptors, ConfigurationWithCompanionsAndMalformedSets)
{
    // The configuration's byte 2 gives the total length, 38 = 9 + 9 + 13 + 7. The IN endpoint has
    // wMaxPacketSize 0x0400 = 1024 and is followed by a 6-byte SuperSpeed companion (type 0x30)
    // with burst 3.
    const uint8_t good[] = {9, 2, 9 + 9 + 13 + 7, 0, 1, 1, 0, 0x80, 50,     // configuration
                            9, 4, 0, 0, 2, 0xFF, 0, 0, 0,                  // interface 0
                            7, 5, 0x81, 2, 0x00, 0x04, 0, 6, 0x30, 3, 0, 0, 0,  // bulk IN + companion
                            7, 5, 0x01, 2, 0x00, 0x04, 0};                 // bulk OUT
    Configuration c;
    ASSERT_TRUE(parseConfiguration(good, sizeof good, false, &c));
    ASSERT_EQ(c.settings.size(), 1u);
    ASSERT_EQ(c.settings[0].endpoints.size(), 2u);
    EXPECT_TRUE(c.settings[0].endpoints[0].hasCompanion);
    // 1024 x (3 + 1) = 4096.
    EXPECT_EQ(effectivePacketSize(c.settings[0].endpoints[0]), 4096);
    EXPECT_EQ(c.settings[0].altSettings, 1);
    // A USB 2 device's companion is not joined.
    ASSERT_TRUE(parseConfiguration(good, sizeof good, true, &c));
    EXPECT_FALSE(c.settings[0].endpoints[0].hasCompanion);

    uint8_t bad[sizeof good];
    std::memcpy(bad, good, sizeof good);
    // Byte 18 = 9 + 9 is the length byte of the first endpoint descriptor.
    bad[18] = 0;  // zero-length descriptor
    EXPECT_FALSE(parseConfiguration(bad, sizeof bad, false, &c));
    std::memcpy(bad, good, sizeof good);
    bad[18] = 60;  // runs past the set
    EXPECT_FALSE(parseConfiguration(bad, sizeof bad, false, &c));
    // Five bytes cannot hold the 9-byte configuration header.
    EXPECT_FALSE(parseConfiguration(good, 5, false, &c));

    const uint8_t lang[] = {6, 3, 0x07, 0x04, 0x09, 0x04};
    // 0x0409 is chosen even though 0x0407 is listed first.
    EXPECT_EQ(chooseLanguage(lang, sizeof lang), 0x0409);
    const uint8_t other[] = {4, 3, 0x07, 0x04};
    // When 0x0409 is absent, the only listed language is returned.
    EXPECT_EQ(chooseLanguage(other, sizeof other), 0x0407);
    // A descriptor of 2 bytes holds no language IDs, which gives 0.
    EXPECT_EQ(chooseLanguage(other, 2), 0);
}

}  // namespace
