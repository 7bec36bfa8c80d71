// The open sequence of the FTDI instruments (their shared base) against the
// simulated FT2232H: firmware lookup, data channel, identifier check, JTAG
// programming over the control channel, the no-programming file, sync roles
// and the slaves of a chain, the failures and what they leave open; and a
// plugin firmware record completed from the built-in table.  The instrument
// is a small class of the test over the base, registered as the LVDS class
// and opened through VKVX_OpenDevice.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/Firmware.h"
#include "device/FtdiChains.h"
#include "device/Plugin.h"
#include "device/Registry.h"
#include "ftdi/FtdiInstrument.h"
#include "ftdi_bench.h"
#include "test_support.h"

namespace {

class Instrument : public FtdiInstrument {
public:
    Instrument() = default;
    Instrument(const VKVX_DEVICE_INFO& info, int32_t mode)
    {
        if (mode == -1) {  // answers GetOperationModes only
            copyIdentity(info);
            return;
        }
        openInstrument(info, mode);
        startWorker();
    }
    ~Instrument() override { shutDown(); }

    int32_t WorkerStep() override
    {
        ++steps;
        return 0;
    }
    int32_t EnumDevices(VKVX_DEVICE_INFO*, int32_t) override { return 0; }
    VKVX_Device* CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool) override
    {
        return new Instrument(info, mode);
    }
    uint32_t GetDeviceType() const override { return VKVX_TYPE_USB_LVDS; }
    int32_t SetDeviceOption(int32_t id, int32_t) override
    {
        return id == 0x7FFFFFFF ? 0 : VKVX_ERROR_NOT_SUPPORTED;
    }
    int32_t StartCapture() override { return 0; }
    int32_t StopCapture() override { return 0; }
    // One request over the chain: every worker takes one step.
    int32_t GetFrame(VKVX_FRAME*) override { return runWorkersOnChain(); }
    int32_t GetFrameInfo(VKVX_FRAME_INFO*) override { return VKVX_ERROR_NOT_SUPPORTED; }
    int32_t GetTimingData(int32_t, VKVX_TIMING_DATA*, int32_t) override { return VKVX_ERROR_NOT_SUPPORTED; }
    int32_t EnumConnectors(uint32_t*, int32_t) override { return 0; }
    int32_t SelectConnector(int32_t) override { return 0; }

    Instrument* slaveAt(size_t i) const { return static_cast<Instrument*>(slave(i)); }
    bool rawBuffer(size_t n) { return replaceRawBuffer(n); }

    std::atomic<int> steps{0};
};

VKVX_DEVICE_INFO record(const char* serial, VKVX_DEVICE_INFO* next = nullptr, uint8_t revision = 0)
{
    VKVX_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.DeviceType = VKVX_TYPE_USB_LVDS;
    std::strcpy(r.Description, "KVX-E LV A");
    std::strcpy(r.SerialNumber, serial);
    r.Revision = revision;
    r.NextSlave = next;
    return r;
}

class Open : public ftdi_test::Bench {
protected:
    void SetUp() override
    {
        Bench::SetUp();
        vkvx::Registry::instance().add(new Instrument());
    }
    void TearDown() override
    {
        Bench::TearDown();
        vkvx::Registry::instance().remove(VKVX_TYPE_USB_LVDS);
    }

    Instrument* openDevice(const VKVX_DEVICE_INFO& info, int32_t mode, int32_t* status = nullptr)
    {
        int32_t st = 0;
        VKVX_HANDLE h = VKVX_OpenDevice(&info, mode, &st);
        if (status) *status = st;
        return static_cast<Instrument*>(static_cast<VKVX_Device*>(h));
    }

    // The register writes (command 0x43) the board saw to register reg.
    std::vector<uint32_t> writes(const std::string& serial, uint16_t reg, uint8_t select)
    {
        std::vector<uint32_t> out;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) {
            for (const auto& p : f.board().packetLog()) {
                if (p.command == 0x43 && p.reg == reg && p.select == select) out.push_back(p.value);
            }
        });
        return out;
    }
    std::vector<std::string> refused(const std::string& serial)
    {
        std::vector<std::string> out;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) {
            out = f.refused();
            out.insert(out.end(), f.board().refused().begin(), f.board().refused().end());
        });
        return out;
    }
};

constexpr const char* kBlank = R"("chain": {"parts": ["EP3C25F324"]})";

std::string instrument(const char* serial, const std::string& more = "")
{
    return std::string(R"({"serial": ")") + serial + "\"" + (more.empty() ? "" : ", " + more) + "}";
}

}  // namespace

// Blank FPGAs are configured over JTAG; FPGAs that already run the mode's
// firmware are left alone, and their control channel is never opened.
TEST_F(Open, ProgramsOnlyWhenTheFpgasRunOtherFirmware)
{
    const std::string blank = instrument("OP0001A", kBlank);
    const std::string loaded = instrument("OP0002A", R"("firmware": "LA01")");
    bench({blank.c_str(), loaded.c_str()});
    records();

    Instrument* d = openDevice(record("OP0001A"), 0);
    ASSERT_NE(d, nullptr);
    Chip c = chip("OP0001A");
    EXPECT_EQ(c.firmware, "LA01");
    EXPECT_TRUE(c.dataOpen);
    EXPECT_TRUE(c.controlOpen);
    // Synchronous FIFO, MPSSE while the FPGAs are programmed, FIFO again.
    EXPECT_EQ(c.dataModes, (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x02, 0x00, 0x40}));
    EXPECT_EQ(writes("OP0001A", 0x30, 3), std::vector<uint32_t>{0});  // a master
    EXPECT_TRUE(refused("OP0001A").empty()) << refused("OP0001A").front();
    auto all = records();
    EXPECT_EQ(count(all, "Loading firmware LA01 to 'OP0001B'", 1), 1u);
    EXPECT_EQ(count(all, "pJtag_Instance 0", 1), 1u);
    EXPECT_TRUE(d->opened());
    EXPECT_TRUE(d->rawBuffer(1 << 20));
    EXPECT_EQ(d->rawSize(), size_t(1) << 20);
    EXPECT_EQ(VKVX_CloseDevice(d), 0);
    c = chip("OP0001A");
    EXPECT_FALSE(c.dataOpen);
    EXPECT_FALSE(c.controlOpen);

    // Reopened in the same mode: the FPGAs report LA01, nothing is loaded.
    const uint64_t cycles = c.tckCycles;
    d = openDevice(record("OP0001A"), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(chip("OP0001A").tckCycles, cycles);
    EXPECT_FALSE(chip("OP0001A").controlOpen);
    EXPECT_EQ(VKVX_CloseDevice(d), 0);

    d = openDevice(record("OP0002A"), 0);
    ASSERT_NE(d, nullptr);
    c = chip("OP0002A");
    EXPECT_FALSE(c.controlEverOpened);
    EXPECT_EQ(c.dataModes, (std::vector<uint8_t>{0x00, 0x40}));
    EXPECT_EQ(VKVX_CloseDevice(d), 0);
    all = records();
    for (const auto& r : all) EXPECT_EQ(r.str().find("Loading firmware"), std::string::npos) << r.str();
}

// "!etlavr314.wpk" in the current directory: no programming, the instrument
// still opens, and the message names the data channel.
TEST_F(Open, NoProgrammingFileSkipsTheLoad)
{
    const std::string blank = instrument("OP0003A", kBlank);
    bench({blank.c_str()});
    char dir[] = "/tmp/vkvx-noprog-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0);
    const std::string file = std::string(dir) + "/!etlavr314.wpk";
    std::fclose(std::fopen(file.c_str(), "w"));
    records();

    Instrument* d = openDevice(record("OP0003A"), 0);
    EXPECT_NE(d, nullptr);
    const Chip c = chip("OP0003A");
    EXPECT_EQ(c.firmware, "");
    EXPECT_EQ(c.tckCycles, 0u);
    auto all = records();
    EXPECT_EQ(count(all, "Not loading firmware 'OP0003A', noprog file is present", 1), 1u);
    if (d) {
        EXPECT_EQ(VKVX_CloseDevice(d), 0);
    }

    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    std::remove(file.c_str());
    rmdir(dir);
}

// Each failure reaches VKVX_OpenDevice as its status, with its message, and
// leaves no channel open.
TEST_F(Open, FailuresCloseWhatWasOpened)
{
    struct Case {
        std::string instrument;
        int32_t mode;
        uint8_t revision;
        bool holdControl;
        int32_t status;
        const char* message;
        int level;
    };
    const Case cases[] = {
        {instrument("OP0004A", R"("faults": {"held": true})"), 0, 0, false, VKVX_ERROR_OPEN_FAILED,
         "USB_MLC::USB_LVDS 1", 2},
        {instrument("OP0004A", kBlank), 0, 0, true, VKVX_ERROR_OPEN_FAILED, "USB_MLC::USB_LVDS 2", 2},
        {instrument("OP0004A", kBlank), 40, 0, false, VKVX_ERROR_MODE_NOT_SUPPORTED,
         "OP0004A No native firmware for mode 40 and revision 0", 1},
        {instrument("OP0004A", R"("chain": {"parts": ["EP3C25F324"], "broken": true})"), 0, 0, false,
         VKVX_ERROR_FIRMWARE_UPLOAD, "pJtag_Instance -1", 1},
        {instrument("OP0004A", kBlank), 0, 5, false, VKVX_ERROR_DEVICE_NOT_RECOGNIZED,
         "KVX-E LV A: No firmware for revision 5", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        bench({k.instrument.c_str()});
        FT_HANDLE held = k.holdControl ? open("OP0004B") : nullptr;
        records();
        int32_t status = 0;
        EXPECT_EQ(openDevice(record("OP0004A", nullptr, k.revision), k.mode, &status), nullptr);
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(count(records(), k.message, k.level), 1u);
        const Chip c = chip("OP0004A");
        EXPECT_FALSE(c.dataOpen);
        if (held) {
            close(held);
        } else {
            EXPECT_FALSE(c.controlOpen);
        }
    }
}

// A master opens its whole chain: each slave once, set to slave after its
// own open made it a master, each with its own worker; closing the master
// closes them all.
TEST_F(Open, MasterOpensItsChain)
{
    const std::string a = instrument("OP0005A", R"("firmware": "LA01")");
    const std::string b = instrument("OP0006A", R"("firmware": "LA01")");
    const std::string c = instrument("OP0007A", R"("firmware": "LA01")");
    bench({a.c_str(), b.c_str(), c.c_str()});
    VKVX_DEVICE_INFO last = record("OP0007A");
    VKVX_DEVICE_INFO middle = record("OP0006A", &last);
    VKVX_DEVICE_INFO head = record("OP0005A", &middle);
    head.SlaveCount = 2;

    Instrument* d = openDevice(head, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->slaves().size(), 2u);
    EXPECT_STREQ(d->slaveAt(0)->serialNumber(), "OP0006A");
    EXPECT_STREQ(d->slaveAt(1)->serialNumber(), "OP0007A");
    EXPECT_TRUE(d->slaveAt(0)->slaves().empty());
    EXPECT_TRUE(d->slaveAt(1)->slaves().empty());
    EXPECT_EQ(d->slaveAt(2), nullptr);
    EXPECT_EQ(writes("OP0005A", 0x30, 3), std::vector<uint32_t>{0});
    EXPECT_EQ(writes("OP0006A", 0x30, 3), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(writes("OP0007A", 0x30, 3), (std::vector<uint32_t>{0, 1}));

    VKVX_FRAME frame{};
    EXPECT_EQ(VKVX_GetFrame(d, &frame), 0);
    EXPECT_EQ(d->steps.load(), 1);
    EXPECT_EQ(d->slaveAt(0)->steps.load(), 1);
    EXPECT_EQ(d->slaveAt(1)->steps.load(), 1);

    EXPECT_EQ(VKVX_CloseDevice(d), 0);
    for (const char* s : {"OP0005A", "OP0006A", "OP0007A"}) EXPECT_FALSE(chip(s).dataOpen) << s;
}

// The record an enumeration gives opens the chain it found.
TEST_F(Open, EnumeratedChainOpensAsOne)
{
    const std::string a = instrument("OP0009A", R"("firmware": "LA01", "chain_head": true, "sync_from": "OP0010A")");
    const std::string b = instrument("OP0010A", R"("firmware": "LA01")");
    bench({a.c_str(), b.c_str()});
    VKVX_DEVICE_INFO r[2];
    ASSERT_EQ(vkvx::ftdi::enumerateInstruments("KVX-E LV A", VKVX_TYPE_USB_LVDS, r, 2), 1);
    Instrument* d = openDevice(r[0], 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->slaves().size(), 1u);
    EXPECT_STREQ(d->slaveAt(0)->serialNumber(), "OP0010A");
    EXPECT_EQ(writes("OP0010A", 0x30, 3), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(VKVX_CloseDevice(d), 0);
    EXPECT_FALSE(chip("OP0010A").dataOpen);
}

// A slave that cannot be opened fails the master's open; the slaves opened
// before it are shut down with the master.
TEST_F(Open, ASlaveThatFailsShutsTheChainDown)
{
    const std::string a = instrument("OP0005A", R"("firmware": "LA01")");
    const std::string b = instrument("OP0006A", R"("firmware": "LA01")");
    const std::string c = instrument("OP0007A", R"("faults": {"held": true})");
    bench({a.c_str(), b.c_str(), c.c_str()});
    VKVX_DEVICE_INFO last = record("OP0007A");
    VKVX_DEVICE_INFO middle = record("OP0006A", &last);
    VKVX_DEVICE_INFO head = record("OP0005A", &middle);
    int32_t status = 0;
    EXPECT_EQ(openDevice(head, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_OPEN_FAILED);
    EXPECT_FALSE(chip("OP0005A").dataOpen);
    EXPECT_FALSE(chip("OP0006A").dataOpen);

    // A slave record of a type no class serves.
    last.DeviceType = 0x12345;
    middle.NextSlave = nullptr;
    head.NextSlave = &last;
    EXPECT_EQ(openDevice(head, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_DEVICE_NOT_RECOGNIZED);

    // Without the bad slave the chain opens (no lock was left behind).
    head.NextSlave = &middle;
    Instrument* d = openDevice(head, 0, &status);
    ASSERT_NE(d, nullptr) << status;
    EXPECT_EQ(VKVX_CloseDevice(d), 0);
}

// A plugin mode whose firmware record names "LA01" without an image: the
// record is completed from the built-in LA01 record (all 40 bytes) and the
// FPGAs are programmed with it; the plugin becomes the device's plugin.
// Mode 3 is the first plugin mode the mode listing gives: the plugin loaded
// before, whose counts differ, offers none.
TEST_F(Open, PluginRecordCompletedFromTheBuiltInTable)
{
    VKVX_Plugin* la01 = nullptr;
    for (VKVX_Plugin* p : vkvx::plugins::serving("KVX-E LV A")) {
        int32_t modes = 0;
        if (!la01 && p->GetModes(&modes) && modes == 1) la01 = p;
    }
    ASSERT_NE(la01, nullptr);
    VKVX_OPERATION_MODE listed[4];
    VKVX_DEVICE_INFO info = record("OP0008A");
    ASSERT_GE(VKVX_EnumOperationModes(&info, listed, 4), 4);
    EXPECT_STREQ(listed[3].Name, "LA01 by name");
    int32_t n = 0;
    VKVX_FIRMWARE_IMAGE* pluginRecord = la01->GetFirmware(&n);
    ASSERT_EQ(n, 1);
    // As the plugin delivers it (an earlier test may have completed it).
    std::memset(static_cast<void*>(pluginRecord), 0, sizeof *pluginRecord);
    std::memcpy(pluginRecord->Id, "LA01", 4);

    const std::string blank = instrument("OP0008A", kBlank);
    bench({blank.c_str()});
    records();
    Instrument* d = openDevice(record("OP0008A"), 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(chip("OP0008A").firmware, "LA01");
    EXPECT_EQ(d->plugin(), la01);
    const VKVX_FIRMWARE_IMAGE* native = vkvx::firmware::get(VKVX_TYPE_USB_LVDS, 0, 0);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(std::memcmp(pluginRecord, native, sizeof *native), 0);
    auto all = records();
    EXPECT_EQ(count(all, "OP0008A No native firmware for mode 3 and revision 0", 1), 1u);
    EXPECT_EQ(count(all, "OP0008A Found plugin firmware for mode 3 and revision 0: 3130414c", 1), 1u);
    EXPECT_EQ(count(all, "OP0008A No native firmware for mode 3 and revision '0'", 1), 1u);
    EXPECT_EQ(count(all, "OP0008A Found plugin firmware for mode 3 and revision '0'", 1), 1u);
    EXPECT_EQ(count(all, "Loading firmware LA01 to 'OP0008B'", 1), 1u);
    EXPECT_EQ(VKVX_CloseDevice(d), 0);
}
