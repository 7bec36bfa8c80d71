// The FTDI register helpers and channel set-up over the simulated chips:
// command packets, register read/write/wait/modify, arm and frame done,
// ResetAndSynchDevice, ConfigureFTDIPort and the data channel set-up, with
// their statuses and log messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../log/log_test_support.h"
#include "device/Device.h"
#include "device/FtdiRegisters.h"
#include "ftdi/CommandPacket.h"
#include "ftdi_sim_fixture.h"
#include "log/Log.h"

namespace {

namespace lg = vkvx::log;
namespace f = vkvx::ftdi;
using vkvx::sim::ftdi::Ft2232h;

// An FTDI-based device with nothing but its channels: the base class's
// register operations and helpers on them.
class ChannelDevice : public VKVX_Device {
public:
    // Storing the handle straight into dataChannel_ skips any open sequence, so the register
    // helpers run over whatever channel the test passes in; nullptr stands for a device with no
    // data channel, and ResetAndSynchDevice and ConfigureFTDIPort get their control channel as an
    // argument instead.
    explicit ChannelDevice(FT_HANDLE data) { dataChannel_ = data; }
    // destroySlaves runs for the slaves handed to add, such as the one the frame-done test creates
    // with new and never deletes itself.
    ~ChannelDevice() override { destroySlaves(); }
    // These wrappers only make the base class's protected helpers callable from the tests,
    // returning each helper's status unchanged.
    void add(ChannelDevice* slave) { addSlave(slave); }
    int32_t frameDoneOnChain() { return frameDone(); }
    // The field is width bits starting at bit shift: width 4 and shift 8 give the mask fffff0ff,
    // so an old value ffff0000 with value 5 becomes ffff0500, as the trace message checked below
    // shows.
    int32_t modify(uint16_t reg, int width, int shift, uint32_t value)
    {
        return modifyRegisterBits(reg, width, shift, value);
    }
    // The wait succeeds once the register shares any bit with mask: 0x04000001 against 0x06000000
    // ends it although bit 25 is clear; value may be null.
    int32_t wait(uint16_t reg, uint8_t select, uint32_t mask, uint32_t* value)
    {
        return waitRegisterBits(reg, select, mask, value);
    }
    // Bounds waitRegisterBits, so a 50 ms setting keeps the timeout case short.
    void timeout(int32_t ms) { setTimeoutMs(ms); }
    // Returns an FT_STATUS, not a VKVX status, which is why the tests compare it with FT_OK and
    // FT_IO_ERROR.
    uint32_t setUp() { return setUpDataChannel(); }
    int32_t arm(uint8_t mask) { return armFpgas(mask); }
    int32_t configurePort(FT_HANDLE control) { return ConfigureFTDIPort(control); }

    // The device-level overrides are inert stubs; these tests reach only the register and channel
    // helpers.
    int32_t WorkerStep() override { return 0; }
    int32_t EnumDevices(VKVX_DEVICE_INFO*, int32_t) override { return 0; }
    VKVX_Device* CreateDevice(const VKVX_DEVICE_INFO&, int32_t, bool) override { return nullptr; }
    uint32_t GetDeviceType() const override { return 0x7100; }
    int32_t SetDeviceOption(int32_t, int32_t) override { return 0; }
    int32_t StartCapture() override { return 0; }
    int32_t StopCapture() override { return 0; }
    int32_t GetFrame(VKVX_FRAME*) override { return 0; }
    int32_t GetFrameInfo(VKVX_FRAME_INFO*) override { return 0; }
    int32_t GetTimingData(int32_t, VKVX_TIMING_DATA*, int32_t) override { return 0; }
    int32_t EnumConnectors(uint32_t*, int32_t) override { return 0; }
    int32_t SelectConnector(int32_t) override { return 0; }
};

// The simulated chips plus a log listener that collects the messages.
class Registers : public ftdi_test::SimulatedFtdi {
protected:
    void SetUp() override
    {
        SimulatedFtdi::SetUp();
        // Log messages go over loopback to the listener's port, which is how messages() and
        // logged() see them; a failed start fails SetUp.
        ASSERT_EQ(lg::start("127.0.0.1", "127.0.0.1", listener.port(), 0), 0);
    }
    void TearDown() override
    {
        // The logger is stopped before the simulated chips are torn down, the reverse of SetUp's
        // order.
        lg::stop();
        SimulatedFtdi::TearDown();
    }
    // Every message logged so far (level and text).
    std::vector<std::pair<uint16_t, std::string>> messages()
    {
        std::vector<std::pair<uint16_t, std::string>> out;
        // drain removes what it returns: the synchronisation test counts exactly one sync message
        // per case although all cases share one listener.
        for (const auto& r : listener.drain(200)) out.emplace_back(r.level, r.str());
        return out;
    }
    bool logged(uint16_t level, const std::string& text)
    {
        auto all = messages();
        // Both the level and the whole text must match.
        return std::find(all.begin(), all.end(), std::make_pair(level, text)) != all.end();
    }

    log_test::Listener listener;
};

TEST_F(Registers, ReadWriteAndTheBaseClassAddressLayouts)
{
    FT_HANDLE a = fifo("LV0001A");  // two FPGAs running "LA01"
    uint32_t v = 0;
    // Register 4 of FPGA select 1 holds the running firmware's identifier.
    EXPECT_EQ(f::readRegister(a, 4, 1, &v), 0);
    EXPECT_EQ(v, 0x3130414Cu);
    EXPECT_EQ(f::writeRegister(a, 0x60, 2, 0x1234), 0);
    EXPECT_EQ(f::readRegister(a, 0x60, 2, &v), 0);
    EXPECT_EQ(v, 0x1234u);

    ChannelDevice dev(a);
    uint32_t values[2] = {0xCAFE, 0};
    // A count of 2 is refused; only single values go through below.
    EXPECT_EQ(dev.WriteRegister(0x12345, values, 2), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev.ReadRegister(0x5, values, 2), VKVX_ERROR_INVALID_PARAMETER);
    // 0x12345: register 0x345 of FPGA select 0x12; 0x5 reads register 5 of
    // FPGA select 3; a write without select goes to all FPGAs (15).
    EXPECT_EQ(dev.WriteRegister(0x12345, values, 1), 0);
    EXPECT_EQ(dev.ReadRegister(0x5, values, 1), 0);
    EXPECT_EQ(dev.WriteRegister(0x346, values, 1), 0);
    // For reads the select comes from bit 13 upward: 0x345 | (2 << 13) = 0x4345 carries select 2,
    // while the write address 0x12345 took select 0x12 from bit 12 upward.
    EXPECT_EQ(dev.ReadRegister(0x345 | (2 << 13), values, 1), 0);
    // The select is one bit per FPGA, so both 0x12 and 2 reach FPGA 1.
    EXPECT_EQ(values[0], 0xCAFEu);  // FPGA 1's register 0x345, written through select 0x12
    edit("LV0001A", [](Ft2232h& chip) {
        const auto& log = chip.board().packetLog();
        ASSERT_GE(log.size(), 4u);
        // The four packets just sent, in order: the write, the read, the write to all FPGAs and
        // the read through select 2.
        const auto* p = &log[log.size() - 4];
        EXPECT_EQ(p[0].command, 0x43);
        EXPECT_EQ(p[0].select, 0x12);
        EXPECT_EQ(p[0].reg, 0x345);
        EXPECT_EQ(p[0].value, 0xCAFEu);
        // 0x81 is the read command, against 0x43 for writes.
        EXPECT_EQ(p[1].command, 0x81);
        EXPECT_EQ(p[1].select, 3);
        EXPECT_EQ(p[1].reg, 5);
        EXPECT_EQ(p[2].select, 15);
        EXPECT_EQ(p[2].reg, 0x346);
        EXPECT_EQ(p[3].select, 2);
        EXPECT_EQ(chip.board().reg(1, 0x345), 0xCAFEu);
        EXPECT_TRUE(chip.board().refused().empty());
    });

    // No data channel (the emulated device): status 4.
    ChannelDevice none(nullptr);
    EXPECT_EQ(none.WriteRegister(0x60, values, 1), 4);
    EXPECT_EQ(none.ReadRegister(0x60, values, 1), 4);
    // Nothing answers a blank FPGA: the 12-byte read comes back short.
    FT_HANDLE blank = fifo("LV0002A");
    EXPECT_EQ(f::readRegister(blank, 4, 1, &v), 4);
}

TEST_F(Registers, WaitForBits)
{
    FT_HANDLE a = fifo("LV0001A");
    ChannelDevice dev(a);
    // A short timeout keeps the case that never sees its bit quick.
    dev.timeout(50);
    // A plain register (the board computes its status registers itself).
    ASSERT_EQ(f::writeRegister(a, 0x70, 1, 0x04000001), 0);
    uint32_t v = 0;
    EXPECT_EQ(dev.wait(0x70, 1, 0x06000000, &v), 0);
    EXPECT_EQ(v, 0x04000001u);
    EXPECT_EQ(dev.wait(0x70, 1, 0x80000000, nullptr), VKVX_ERROR_TIMEOUT);
    // The register is printed with four hex digits and the mask with eight; logged needs the exact
    // text, spacing included.
    EXPECT_TRUE(logged(lg::Trace, "timeout on register 0070 fpga 1  bitmask 80000000"));
    // A transfer that fails ends the wait at once.
    ChannelDevice blank(fifo("LV0002A"));
    EXPECT_EQ(blank.wait(0x70, 1, 1, &v), VKVX_ERROR_USB_IO);
}

TEST_F(Registers, ModifyBitFieldArmAndFrameDone)
{
    FT_HANDLE a = fifo("LV0001A");
    // Only FPGA 0 (select 1) is seeded; modify reads that FPGA but writes all of them, so FPGA 1
    // ends with the same value.
    ASSERT_EQ(f::writeRegister(a, 0x60, 1, 0xFFFF0000), 0);
    ChannelDevice dev(a);
    EXPECT_EQ(dev.modify(0x60, 4, 8, 0x5), 0);
    EXPECT_TRUE(logged(lg::Trace, "reg 60 mask fffff0ff old ffff0000 value ffff0500"));
    // A value wider than the field is not cut to it; a 32-bit field
    // replaces the whole register.
    EXPECT_EQ(dev.modify(0x60, 1, 0, 0x6), 0);
    EXPECT_EQ(dev.modify(0x64, 32, 0, 0xA5A5A5A5), 0);
    // Mask 3 arms both FPGAs, one arm each.
    EXPECT_EQ(dev.arm(3), 0);
    edit("LV0001A", [](Ft2232h& chip) {
        // Read from FPGA select 1, written to all FPGAs.
        EXPECT_EQ(chip.board().reg(0, 0x60), 0xFFFF0506u);
        EXPECT_EQ(chip.board().reg(1, 0x60), 0xFFFF0506u);
        EXPECT_EQ(chip.board().reg(1, 0x64), 0xA5A5A5A5u);
        EXPECT_EQ(chip.board().arms(0), 1);
        EXPECT_EQ(chip.board().arms(1), 1);
    });
    FT_HANDLE blankChannel = fifo("LV0002A");
    ChannelDevice blank(blankChannel);
    EXPECT_EQ(blank.modify(0x60, 4, 8, 1), VKVX_ERROR_USB_IO);

    // Frame done on the master's channel, then each slave's.
    auto* slave = new ChannelDevice(blankChannel);
    dev.add(slave);
    EXPECT_EQ(dev.frameDoneOnChain(), 0);
    edit("LV0001A", [](Ft2232h& chip) { EXPECT_EQ(chip.board().framesDone(), 1); });
    edit("LV0002A", [](Ft2232h& chip) { EXPECT_EQ(chip.board().framesDone(), 1); });
    // When the slave's write fails, the master's frame done has already been sent, so LV0001A
    // counts 2 while the chain returns USB_IO.
    edit("LV0002A", [](Ft2232h& chip) { chip.setup().faults.data.fail.insert("write"); });
    EXPECT_EQ(dev.frameDoneOnChain(), VKVX_ERROR_USB_IO);
    edit("LV0001A", [](Ft2232h& chip) { EXPECT_EQ(chip.board().framesDone(), 2); });
    edit("LV0001A", [](Ft2232h& chip) { chip.setup().faults.data.fail.insert("write"); });
    EXPECT_EQ(dev.arm(1), VKVX_ERROR_USB_IO);
}

TEST_F(Registers, DataChannelSetUp)
{
    // open rather than fifo: the channel starts unconfigured, so every mode, timeout and size
    // checked below comes from setUpDataChannel.
    ChannelDevice dev(open("LV0001A"));
    EXPECT_EQ(dev.setUp(), FT_OK);
    edit("LV0001A", [](Ft2232h& chip) {
        const Ft2232h::Channel& c = chip.channel(Ft2232h::kData);
        // A bit-mode reset, then 0x40, the mode the data channel uses.
        EXPECT_EQ(c.bitModes, (std::vector<uint8_t>{0x00, 0x40}));
        EXPECT_EQ(c.pinMask, 0xFF);
        EXPECT_EQ(c.readMs, 1000u);
        EXPECT_EQ(c.writeMs, 1000u);
        EXPECT_EQ(c.latencyMs, 2);
        EXPECT_EQ(c.inSize, 65536u);
        EXPECT_EQ(c.flow, FT_FLOW_RTS_CTS);
        EXPECT_EQ(c.resets, 1);
        EXPECT_EQ(c.purges, 1);
    });
    // One failing timeouts call makes the whole set-up return FT_IO_ERROR.
    edit("LV0002A", [](Ft2232h& chip) { chip.setup().faults.data.fail.insert("timeouts"); });
    ChannelDevice failing(open("LV0002A"));
    EXPECT_EQ(failing.setUp(), FT_IO_ERROR);
}

TEST_F(Registers, ResetAndSynchDeviceAndConfigureFtdiPort)
{
    FT_HANDLE b = open("LV0001B");
    // No data channel is needed; both calls take the control channel as their argument.
    ChannelDevice dev(nullptr);
    EXPECT_EQ(dev.ResetAndSynchDevice(b), 0);
    EXPECT_EQ(dev.configurePort(b), int32_t(FT_OK));
    edit("LV0001A", [](Ft2232h& chip) {
        const Ft2232h::Channel& c = chip.channel(Ft2232h::kControl);
        EXPECT_EQ(c.resets, 1);
        EXPECT_EQ(c.inSize, 65536u);
        EXPECT_EQ(c.outSize, 65535u);
        EXPECT_EQ(c.readMs, 0u);
        EXPECT_EQ(c.writeMs, 5000u);
        EXPECT_EQ(c.latencyMs, 1);
        EXPECT_EQ(c.bitModes, (std::vector<uint8_t>{0x00, 0x02}));
        EXPECT_EQ(c.rx.size(), 0u);  // the echo was read
        const auto& s = chip.mpsse().settings();
        EXPECT_FALSE(s.divideBy5);
        EXPECT_FALSE(s.adaptive);
        EXPECT_FALSE(s.threePhase);
        EXPECT_FALSE(s.loopback);
        EXPECT_EQ(s.lowValue, 0x80);
        EXPECT_EQ(s.lowDirection, 0x80);
        EXPECT_EQ(s.highValue, 0x40);
        EXPECT_EQ(s.highDirection, 0x40);
        EXPECT_EQ(chip.mpsse().badCommands(), std::vector<uint8_t>{0xAA});  // the sync byte alone
    });
    auto all = messages();
    // A sync on the first try logs no sync-tries warning.
    for (const auto& m : all) EXPECT_EQ(m.second.find("MPSSE sync tries"), std::string::npos) << m.second;
    // Without a channel: -17.
    EXPECT_EQ(dev.ResetAndSynchDevice(nullptr), VKVX_ERROR_CONFIGURATION);
}

TEST_F(Registers, SlowSynchronisationAndFailingSetUp)
{
    struct Case {
        const char* faults;
        int32_t status;
        const char* message;  // null: no sync message
        int resets;           // tries made
    } cases[] = {
        {R"({"sync_misses": 1})", 0, nullptr, 2},
        {R"({"sync_misses": 2})", 0, "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: 1\n", 3},
        {R"({"sync_misses": 5})", 0, "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: 4\n", 6},
        {R"({"sync_misses": 6})", VKVX_ERROR_CONFIGURATION, "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: 5\n", 6},
        {R"({"control": {"fail": ["latency_timer"]}})", VKVX_ERROR_CONFIGURATION, nullptr, 1},
        {R"({"control": {"fail": ["bit_mode"]}})", VKVX_ERROR_CONFIGURATION, nullptr, 1},
        {R"({"control": {"fail": ["usb_parameters"]}})", VKVX_ERROR_CONFIGURATION, nullptr, 1},
        {R"({"control": {"fail": ["write"]}})", VKVX_ERROR_CONFIGURATION,
         "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: 5\n", 6},
    };
    for (const Case& c : cases) {
        // Each case installs a fresh scenario, so faults and counts never carry over from one case
        // to the next.
        install(std::string(R"({"ftdi_instruments": [{"serial": "SY0001A", "faults": )") + c.faults + "}]}");
        FT_HANDLE b = open("SY0001B");
        ChannelDevice dev(nullptr);
        EXPECT_EQ(dev.ResetAndSynchDevice(b), c.status) << c.faults;
        auto all = messages();
        int syncMessages = 0;
        for (const auto& m : all) {
            if (m.second.find("MPSSE sync tries") == std::string::npos) continue;
            ++syncMessages;
            EXPECT_EQ(m.first, lg::Warning);
            if (c.message) {
                EXPECT_EQ(m.second, c.message) << c.faults;
            }
        }
        EXPECT_EQ(syncMessages, c.message ? 1 : 0) << c.faults;
        // Read down the table: n misses cost n + 1 tries up to six; a warning appears only when
        // three or more tries were needed, with a count two below the tries (3 tries give 1, 6
        // give 4); when all six miss, the call fails and reports 5. A failing latency timer, bit
        // mode or USB parameters call ends after one try with no warning, and a failing write acts
        // like six misses.
        edit("SY0001A", [&](Ft2232h& chip) { EXPECT_EQ(chip.channel(1).resets, c.resets) << c.faults; });
        // The control channel is closed before the next case replaces the scenario.
        close(b);
    }
}

TEST_F(Registers, ConfigureFtdiPortCountsOnlyAWholeWrite)
{
    struct Case {
        const char* faults;
        uint32_t status;
        const char* message;
    } cases[] = {
        {R"({"control": {"write_limit": 4}})", FT_IO_ERROR, "ConfigureFTDIPort: not all bytes sent 10 != 4"},
        {R"({"control": {"fail": ["write"]}})", FT_IO_ERROR, "ConfigureFTDIPort: not all bytes sent 10 != 0"},
    };
    for (const Case& c : cases) {
        install(std::string(R"({"ftdi_instruments": [{"serial": "CF0001A", "faults": )") + c.faults + "}]}");
        FT_HANDLE b = mpsse("CF0001B");
        // ConfigureFTDIPort sends 10 bytes; a write of fewer, whether 4 or none, is FT_IO_ERROR
        // with both counts in a warning.
        EXPECT_EQ(f::configureFtdiPort(b), c.status) << c.faults;
        EXPECT_TRUE(logged(lg::Warning, c.message)) << c.faults;
        close(b);
    }
}

}  // namespace
