// The D2XX function family over the simulated FT2232H: the published
// semantics the instrument classes and the JTAG player rely on.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "SimUsb3.h"
#include "ftdi_sim_fixture.h"

namespace {

using ftdi_test::SimulatedFtdi;

// FT_CreateDeviceInfoList reports the count, then FT_GetDeviceInfoList fills a caller-owned array;
// with no devices got stays 0, so the check below still holds.
std::vector<FT_DEVICE_LIST_INFO_NODE> deviceList()
{
    DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    DWORD got = 0;
    if (n) {
        EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &got), FT_OK);
    }
    EXPECT_EQ(got, n);
    return nodes;
}

// Returns a pointer into all, valid only while that vector lives, or null when no entry has the
// serial.
const FT_DEVICE_LIST_INFO_NODE* node(const std::vector<FT_DEVICE_LIST_INFO_NODE>& all, const char* serial)
{
    for (const auto& n : all) {
        if (std::strcmp(n.SerialNumber, serial) == 0) return &n;
    }
    return nullptr;
}

TEST_F(SimulatedFtdi, DeviceListHasBothChannelsOfEachPresentChip)
{
    auto all = deviceList();
    ASSERT_EQ(all.size(), 6u);  // three chips present, two channels each; the absent one missing
    const auto* a = node(all, "LV0001A");
    const auto* b = node(all, "LV0001B");
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->Description, "KVX-E LV A");
    EXPECT_STREQ(b->Description, "KVX-E LV B");
    EXPECT_EQ(a->Type, FT_DEVICE_2232H);
    EXPECT_EQ(a->ID, 0x04036010u);
    // The two channels of one chip are listed at different locations.
    EXPECT_NE(a->LocId, b->LocId);
    EXPECT_EQ(a->Flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(a->ftHandle, nullptr);
    EXPECT_EQ(node(all, "ML0001A"), nullptr);
    // Held by another program: listed, flagged opened, no handle of ours.
    const auto* held = node(all, "VX0001B");
    ASSERT_TRUE(held);
    EXPECT_STREQ(held->Description, "KVX-F VX1 B");
    EXPECT_EQ(held->Flags, FT_FLAGS_OPENED | FT_FLAGS_HISPEED);
    EXPECT_EQ(held->ftHandle, nullptr);

    // A channel opened here carries its handle and the opened flag.
    FT_HANDLE h = open("LV0001B");
    // The list is a copy taken when it was built, so it is read again to see the open.
    all = deviceList();
    EXPECT_EQ(node(all, "LV0001B")->Flags, FT_FLAGS_OPENED | FT_FLAGS_HISPEED);
    EXPECT_EQ(node(all, "LV0001B")->ftHandle, h);
    EXPECT_EQ(node(all, "LV0001A")->ftHandle, nullptr);

    DWORD flags = 0, type = 0, id = 0, loc = 0;
    char serial[16] = {}, description[64] = {};
    FT_HANDLE detail = nullptr;
    // FT_GetDeviceInfoDetail takes a list index, found here from the entry's position in the
    // vector.
    size_t index = size_t(node(all, "LV0001B") - all.data());
    EXPECT_EQ(FT_GetDeviceInfoDetail(DWORD(index), &flags, &type, &id, &loc, serial, description, &detail), FT_OK);
    EXPECT_STREQ(serial, "LV0001B");
    EXPECT_STREQ(description, "KVX-E LV B");
    EXPECT_EQ(detail, h);
    // An index equal to the list size is one past the end.
    EXPECT_EQ(FT_GetDeviceInfoDetail(DWORD(all.size()), &flags, &type, &id, &loc, serial, description, &detail),
              FT_DEVICE_NOT_FOUND);
}

TEST_F(SimulatedFtdi, ListDevicesCountsAndNamesByIndex)
{
    DWORD n = 0;
    // With FT_LIST_NUMBER_ONLY the first argument receives the count.
    EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 6u);
    char serial[16] = {}, description[64] = {};
    // With FT_LIST_BY_INDEX the index travels as the pointer value and the second flag picks
    // serial or description; index 1 is LV0001B and index 0 is LV0001A, so channels are listed A
    // then B per chip.
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<PVOID>(uintptr_t(1)), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_OK);
    EXPECT_STREQ(serial, "LV0001B");
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<PVOID>(uintptr_t(0)), description,
                             FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
              FT_OK);
    EXPECT_STREQ(description, "KVX-E LV A");
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<PVOID>(uintptr_t(6)), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_DEVICE_NOT_FOUND);
}

TEST_F(SimulatedFtdi, OpenBySerialDescriptionAndLocation)
{
    struct Case {
        const char* key;
        DWORD flags;
        FT_STATUS expected;
    } cases[] = {
        {"LV0001A", FT_OPEN_BY_SERIAL_NUMBER, FT_OK},
        {"LV0002B", FT_OPEN_BY_SERIAL_NUMBER, FT_OK},
        {"KVX-E LV B", FT_OPEN_BY_DESCRIPTION, FT_OK},  // the first chip's channel B
        {"LV0001", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND},  // serials compare whole
        {"NOPE0001A", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND},
        {"ML0001A", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND},  // absent chip
        {"VX0001A", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_OPENED},  // held elsewhere
        {"KVX-F VX1 B", FT_OPEN_BY_DESCRIPTION, FT_DEVICE_NOT_OPENED},
        {"LV0002A", 0, FT_INVALID_PARAMETER},
        {nullptr, FT_OPEN_BY_SERIAL_NUMBER, FT_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // h starts non-null so that a failing open is seen to write null.
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        EXPECT_EQ(FT_OpenEx(const_cast<char*>(c.key), c.flags, &h), c.expected) << (c.key ? c.key : "(null)");
        if (c.expected == FT_OK) {
            EXPECT_NE(h, nullptr);
            opened.push_back(h);
        } else {
            EXPECT_EQ(h, nullptr) << (c.key ? c.key : "(null)");
        }
    }
    // A location opens the channel listed with it.
    auto all = deviceList();
    const auto* second = node(all, "LV0002A");
    FT_HANDLE h = nullptr;
    // The location travels as a pointer-sized integer, as FT_OPEN_BY_LOCATION expects.
    ASSERT_EQ(FT_OpenEx(reinterpret_cast<PVOID>(uintptr_t(second->LocId)), FT_OPEN_BY_LOCATION, &h), FT_OK);
    opened.push_back(h);
    // The handle shows up at the same list index as the location it was opened by.
    EXPECT_EQ(deviceList()[size_t(second - all.data())].ftHandle, h);
}

TEST_F(SimulatedFtdi, ChannelOpensOnceUntilClosed)
{
    FT_HANDLE first = open("LV0001A");
    FT_HANDLE second = nullptr;
    // An open channel refuses a second open with FT_DEVICE_NOT_OPENED, the same status as a
    // channel held elsewhere.
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("LV0001A"), FT_OPEN_BY_SERIAL_NUMBER, &second), FT_DEVICE_NOT_OPENED);
    // The other channel of the chip is free.
    EXPECT_NE(open("LV0001B"), nullptr);
    close(first);
    EXPECT_NE(open("LV0001A"), nullptr);
    // FT_Open by list index.
    FT_HANDLE byIndex = nullptr;
    // Index 2 follows the A-then-B order: LV0001A, LV0001B, LV0002A.
    EXPECT_EQ(FT_Open(2, &byIndex), FT_OK);  // LV0002A
    opened.push_back(byIndex);
    EXPECT_EQ(FT_Open(99, &byIndex), FT_DEVICE_NOT_FOUND);
}

TEST_F(SimulatedFtdi, HandleNotOpenIsRefusedEverywhere)
{
    FT_HANDLE closed = open("LV0001A");
    close(closed);
    // A real address that no open ever returned, to check that handles are matched and not just
    // dereferenced.
    int notAHandle = 0;
    uint8_t buf[4] = {};
    DWORD n = 0;
    UCHAR u = 0;
    // Every call that takes a handle, each tried below with a closed handle, a foreign pointer and
    // null.
    const std::vector<std::pair<const char*, std::function<FT_STATUS(FT_HANDLE)>>> calls = {
        {"FT_Close", [](FT_HANDLE h) { return FT_Close(h); }},
        {"FT_Read", [&](FT_HANDLE h) { return FT_Read(h, buf, 4, &n); }},
        {"FT_Write", [&](FT_HANDLE h) { return FT_Write(h, buf, 4, &n); }},
        {"FT_ResetDevice", [](FT_HANDLE h) { return FT_ResetDevice(h); }},
        {"FT_Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }},
        {"FT_GetQueueStatus", [&](FT_HANDLE h) { return FT_GetQueueStatus(h, &n); }},
        {"FT_SetUSBParameters", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 65536, 65535); }},
        {"FT_SetChars", [](FT_HANDLE h) { return FT_SetChars(h, 0, 0, 0, 0); }},
        {"FT_SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 0, 5000); }},
        {"FT_SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 1); }},
        {"FT_GetLatencyTimer", [&](FT_HANDLE h) { return FT_GetLatencyTimer(h, &u); }},
        {"FT_SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, FT_BITMODE_MPSSE); }},
        {"FT_GetBitMode", [&](FT_HANDLE h) { return FT_GetBitMode(h, &u); }},
        {"FT_SetFlowControl", [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(closed), FT_INVALID_HANDLE) << name << " on a closed handle";
        EXPECT_EQ(call(&notAHandle), FT_INVALID_HANDLE) << name << " on a value never opened";
        EXPECT_EQ(call(nullptr), FT_INVALID_HANDLE) << name << " on null";
    }
}

TEST_F(SimulatedFtdi, SettingsAreCheckedAsPublished)
{
    FT_HANDLE a = open("LV0001A");
    FT_HANDLE b = open("LV0001B");
    // Checks the published ranges: the USB in size must be a multiple of 64 no larger than 65536,
    // the latency must be at least 1, synchronous FIFO is allowed only on channel A, and the purge
    // mask takes only the RX and TX bits.
    struct Case {
        const char* what;
        std::function<FT_STATUS()> call;
        FT_STATUS expected;
    } cases[] = {
        {"in 65536, out 65535", [&] { return FT_SetUSBParameters(b, 65536, 65535); }, FT_OK},
        {"in 64", [&] { return FT_SetUSBParameters(b, 64, 64); }, FT_OK},
        {"in not a multiple of 64", [&] { return FT_SetUSBParameters(b, 65535, 65535); }, FT_INVALID_PARAMETER},
        {"in above 64 KiB", [&] { return FT_SetUSBParameters(b, 65536 + 64, 64); }, FT_INVALID_PARAMETER},
        {"latency 1", [&] { return FT_SetLatencyTimer(b, 1); }, FT_OK},
        {"latency 0", [&] { return FT_SetLatencyTimer(b, 0); }, FT_INVALID_PARAMETER},
        {"bit mode MPSSE", [&] { return FT_SetBitMode(b, 0, FT_BITMODE_MPSSE); }, FT_OK},
        {"bit mode 3", [&] { return FT_SetBitMode(b, 0, 3); }, FT_INVALID_PARAMETER},
        {"sync FIFO on channel B", [&] { return FT_SetBitMode(b, 0xFF, FT_BITMODE_SYNC_FIFO); }, FT_INVALID_PARAMETER},
        {"sync FIFO on channel A", [&] { return FT_SetBitMode(a, 0xFF, FT_BITMODE_SYNC_FIFO); }, FT_OK},
        {"flow RTS/CTS", [&] { return FT_SetFlowControl(a, FT_FLOW_RTS_CTS, 0, 0); }, FT_OK},
        {"flow 0x0300", [&] { return FT_SetFlowControl(a, 0x0300, 0, 0); }, FT_INVALID_PARAMETER},
        {"purge both", [&] { return FT_Purge(a, FT_PURGE_RX | FT_PURGE_TX); }, FT_OK},
        {"purge mask 4", [&] { return FT_Purge(a, 4); }, FT_INVALID_PARAMETER},
        {"read, null count", [&] { uint8_t x; return FT_Read(a, &x, 1, nullptr); }, FT_INVALID_PARAMETER},
        {"write, null buffer", [&] { DWORD n; return FT_Write(a, nullptr, 1, &n); }, FT_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // "latency 1" was the last accepted latency on b, and the latency 0 call was refused, so the
    // timer still reads 1.
    UCHAR latency = 0;
    EXPECT_EQ(FT_GetLatencyTimer(b, &latency), FT_OK);
    EXPECT_EQ(latency, 1);
    // Channel 1 is B and channel 0 is A; in size 64 comes from the "in 64" case, because the later
    // 65535 and 65600 requests were refused.
    edit("LV0001A", [](vkvx::sim::ftdi::Ft2232h& chip) {
        EXPECT_EQ(chip.channel(1).inSize, 64u);
        EXPECT_EQ(chip.channel(1).bitMode, FT_BITMODE_MPSSE);
        EXPECT_EQ(chip.channel(0).bitMode, FT_BITMODE_SYNC_FIFO);
        EXPECT_EQ(chip.channel(0).flow, FT_FLOW_RTS_CTS);
    });
}

TEST_F(SimulatedFtdi, QueueStatusShortReadsAndPurge)
{
    // 0xAA and 0xAB are not MPSSE commands; the engine answers each with 0xFA followed by the
    // byte, so the queue holds FA AA FA AB.
    FT_HANDLE b = mpsse("LV0001B");
    DWORD n = 0;
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_OK);
    EXPECT_EQ(n, 0u);
    uint8_t bad[2] = {0xAA, 0xAB};
    ASSERT_EQ(FT_Write(b, bad, 2, &n), FT_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_OK);
    EXPECT_EQ(n, 4u);
    // A read asking more than waits ends at its time-out with FT_OK and the
    // bytes there were.
    uint8_t in[8] = {};
    ASSERT_EQ(FT_Read(b, in, 3, &n), FT_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(in[0], 0xFA);
    EXPECT_EQ(in[1], 0xAA);
    EXPECT_EQ(in[2], 0xFA);
    ASSERT_EQ(FT_Read(b, in, 8, &n), FT_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(in[0], 0xAB);
    ASSERT_EQ(FT_Read(b, in, 8, &n), FT_OK);
    // An empty queue and a zero-length read both give FT_OK with nothing moved.
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(FT_Read(b, in, 0, &n), FT_OK);
    EXPECT_EQ(n, 0u);
    // Purging the receive side drops what waits; so does a reset.
    ASSERT_EQ(FT_Write(b, bad, 1, &n), FT_OK);
    EXPECT_EQ(FT_Purge(b, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(FT_Write(b, bad, 1, &n), FT_OK);
    EXPECT_EQ(FT_ResetDevice(b), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(SimulatedFtdi, WriteAndReadReportTheBytesMoved)
{
    // The control channel accepts at most 4 bytes per write, and reads on the data channel fail.
    install(R"({"ftdi_instruments": [{"serial": "LV0009A", "firmware": "LA01",
        "faults": {"control": {"write_limit": 4}, "data": {"fail": ["read"]}}}]})");
    FT_HANDLE b = mpsse("LV0009B");
    const uint8_t bytes[10] = {0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85};
    DWORD n = 99;
    EXPECT_EQ(FT_Write(b, const_cast<uint8_t*>(bytes), 10, &n), FT_OK);
    EXPECT_EQ(n, 4u);  // a write time-out: FT_OK, fewer bytes
    FT_HANDLE a = fifo("LV0009A");
    uint8_t in[12];
    // A failed read reports FT_IO_ERROR and sets the count to 0.
    EXPECT_EQ(FT_Read(a, in, 12, &n), FT_IO_ERROR);
    EXPECT_EQ(n, 0u);
    // The chip unplugged while open: transfers fail, the handle still closes.
    edit("LV0009A", [](vkvx::sim::ftdi::Ft2232h& chip) { chip.setup().faults.absent = true; });
    EXPECT_EQ(FT_Write(b, const_cast<uint8_t*>(bytes), 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_IO_ERROR);
}

TEST_F(SimulatedFtdi, GetBitModeReadsThePins)
{
    FT_HANDLE b = mpsse("LV0001B");
    // TCK, TDI, TMS outputs at 0, 1, 1; TDO (no chain: pulled up) and the
    // revision straps (5) read as inputs.
    const uint8_t set[3] = {0x80, 0x0A, 0x0B};
    DWORD n = 0;
    ASSERT_EQ(FT_Write(b, const_cast<uint8_t*>(set), 3, &n), FT_OK);
    UCHAR pins = 0;
    EXPECT_EQ(FT_GetBitMode(b, &pins), FT_OK);
    EXPECT_EQ(pins, 0x0A | 0x04 | (5 << 4));
}

TEST_F(SimulatedFtdi, BytesOutsideTheChannelModeReachNothing)
{
    FT_HANDLE a = open("LV0001A");
    FT_HANDLE b = open("LV0001B");
    uint8_t bad = 0xAA;
    DWORD n = 0;
    // Both channels are opened without setting a bit mode, so each write is accepted but logged as
    // refused, and no reply is queued.
    EXPECT_EQ(FT_Write(b, &bad, 1, &n), FT_OK);  // the UART takes it
    EXPECT_EQ(FT_Write(a, &bad, 1, &n), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(b, &n), FT_OK);
    EXPECT_EQ(n, 0u);
    edit("LV0001A", [](vkvx::sim::ftdi::Ft2232h& chip) {
        ASSERT_EQ(chip.refused().size(), 2u);
        EXPECT_EQ(chip.refused()[0], "1 bytes written to channel B outside MPSSE mode");
        EXPECT_EQ(chip.refused()[1], "1 bytes written to channel A outside synchronous FIFO mode");
    });
}

TEST(FtdiScenario, KeysAreCheckedStrictly)
{
    struct Case {
        const char* json;
        const char* error;  // part of the message
    } cases[] = {
        {R"({"ftdi_instruments": [{"modle": "KVX-E LV"}]})", "unknown key \"modle\" in ftdi_instruments[0]"},
        {R"({"ftdi_instruments": [{"model": "KVX-X"}]})", "\"model\" in ftdi_instruments[0] must be one of"},
        {R"({"ftdi_instruments": [{"serial": "LV0001"}]})", "ending in \"A\""},
        {R"({"ftdi_instruments": [{"fpgas": 5}]})", "\"fpgas\" in ftdi_instruments[0] must be an integer from 1 to 4"},
        {R"({"ftdi_instruments": [{"firmware": "LA1"}]})", "4 characters"},
        {R"({"ftdi_instruments": [{}, {}]})", "serial \"KVX0001A\" is already taken"},
        {R"({"ftdi_instruments": [{"chain": {"parts": ["EP4CE6E22"], "wrong_idcode": 1}}]})",
         "must be below the number of parts"},
        {R"({"ftdi_instruments": [{"chain": {"broken": true}}]})", "missing key \"parts\""},
        {R"({"ftdi_instruments": [{"faults": {"control": {"fail": ["latency"]}}}]})", "must list calls among"},
        {R"({"ftdi_instruments": [{"faults": {"sync_misses": -1}}]})", "sync_misses"},
        {R"({"ftdi_instruments": {}})", "must be an array"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(vkvx::sim::ftdi::FtdiSimulator::fromJson(c.json, &error, "s.json")) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // rfind with position 0 matches only at the start, so the message must begin with the file
        // name.
        EXPECT_EQ(error.rfind("s.json: ", 0), 0u) << error;
    }
    std::string error;
    // Every key the parser accepts, set to a valid value, must parse.
    auto sim = vkvx::sim::ftdi::FtdiSimulator::fromJson(
        R"({"ftdi_instruments": [{"model": "KVX-F VX1", "serial": "VX7A", "revision": 7, "fpgas": 4,
            "chain_head": true, "firmware": "VA01",
            "chain": {"parts": ["EP4CE6E22", "EP3C25F324"], "broken": false, "wrong_idcode": 1,
                      "never_conf_done": true},
            "faults": {"absent": false, "held": false, "sync_misses": 2,
                       "control": {"fail": ["latency_timer"], "write_limit": 3}, "data": {"fail": ["timeouts"]}}}]})",
        &error);
    ASSERT_TRUE(sim) << error;
    sim->edit("", [](vkvx::sim::ftdi::Ft2232h& chip) {
        const auto& s = chip.setup();
        // The control channel's serial is the given serial with its final A replaced by B.
        EXPECT_EQ(s.controlSerial(), "VX7B");
        EXPECT_EQ(s.chain.parts.size(), 2u);
        EXPECT_EQ(s.chain.wrongIdcode, 1);
        EXPECT_TRUE(s.chain.neverConfDone);
        EXPECT_EQ(s.faults.syncMisses, 2);
        EXPECT_EQ(s.faults.control.writeLimit, 3);
        EXPECT_EQ(s.faults.data.fail.count("timeouts"), 1u);
        // A channel's description is the model followed by the channel letter.
        EXPECT_EQ(chip.description(1), "KVX-F VX1 B");
    });
}

// The scenario parser of the USB instruments takes the FTDI key too, and
// refuses a malformed FTDI instrument with the same message; every example
// scenario reads for both.
TEST(FtdiScenario, CheckedByTheWholeScenarioParser)
{
    std::string error;
    // The full parser accepts an FTDI instrument even when no USB instruments are listed.
    EXPECT_TRUE(vkvx::sim::Simulator::fromJson(
        R"({"instruments": [], "ftdi_instruments": [{"serial": "LV0001A"}]})", &error))
        << error;
    EXPECT_FALSE(vkvx::sim::Simulator::fromJson(
        R"({"instruments": [], "ftdi_instruments": [{"fpgas": 0}]})", &error, "s.json"));
    // The refusal is the FTDI parser's message word for word, with the file name in front.
    EXPECT_EQ(error, "s.json: \"fpgas\" in ftdi_instruments[0] must be an integer from 1 to 4");
    int count = 0;
    // Reads every .json example scenario with the FTDI parser; the count check ensures the
    // directory was not empty.
    for (const auto& e : std::filesystem::directory_iterator(VKVX_SIM_SCENARIOS)) {
        if (e.path().extension() != ".json") continue;
        EXPECT_TRUE(vkvx::sim::ftdi::FtdiSimulator::fromFile(e.path().string(), &error)) << error;
        ++count;
    }
    EXPECT_GE(count, 1);
}

}  // namespace
