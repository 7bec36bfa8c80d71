// Link status, hot-plug, timing data and connector state of the USB 3
// instruments through the public interface, against the simulator.  Every
// register a case depends on is set at its absolute address (the connector
// bases come from the device's own module directory), so the cases do not
// rest on the simulator's default values.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "sim_log.h"

using vkvx::sim::Instrument;

namespace {

const char* const kSerial = "LINK0123456789AB";

std::string instrument(const char* model, const std::string& fields = "")
{
    return std::string(R"({"instruments":[{"model":")") + model + R"(","serial":")" + kSerial + "\"" +
           (fields.empty() ? "" : "," + fields) + "}]}";
}

// Directory module types the connector bases come from.
constexpr uint32_t kDsb = 1, kInputTpg = 4, kDprx = 33, kDptx = 34;

// KVX-P13 connectors (front end of type 1).
constexpr int32_t kHdmiSink = 0, kDpSink = 1, kHdmiSource = 2, kDpSource = 3, kTpg = 4;

std::string bytes(const void* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<const unsigned char*>(p)[i]);
        s += b;
    }
    return s;
}

VKVX_LINK_STATUS filled(uint8_t v)
{
    VKVX_LINK_STATUS s;
    std::memset(&s, v, sizeof s);
    return s;
}

// A record's bytes in hexadecimal, so that a mismatch shows where.
template <class T>
std::string hexOf(const T& record)
{
    return bytes(&record, sizeof record);
}
#define EXPECT_SAME_RECORD(a, b) EXPECT_EQ(hexOf(a), hexOf(b))

class Link : public usb3_test::ChosenOpened {
protected:
    void start(const std::string& s) { startOpened(s, kSerial); }
    void set(uint32_t address, uint32_t value)
    {
        sim->edit(kSerial, [&](Instrument& in) { in.regs[address] = value; });
    }
    uint32_t reg(uint32_t address)
    {
        Instrument in = state(kSerial);
        auto it = in.regs.find(address);
        return it == in.regs.end() ? 0 : it->second;
    }
    void refuse(uint32_t address)
    {
        sim->edit(kSerial, [&](Instrument& in) { in.faults.refuseAddresses.insert(address); });
    }
    void allow(uint32_t address)
    {
        sim->edit(kSerial, [&](Instrument& in) { in.faults.refuseAddresses.erase(address); });
    }
    int requests() { return state(kSerial).outTransfers[0x01]; }
    // The base of the first module of type in the device's own directory
    // (read as the device presents it); 0 when it has none.
    uint32_t moduleBase(uint32_t type)
    {
        uint32_t root[4] = {};
        if (VKVX_ReadRegister(h, 0xF000, root, 4) != 4) return 0;
        for (uint32_t i = 0; i < root[3]; ++i) {
            uint32_t e[4] = {};
            if (VKVX_ReadRegister(h, int32_t(root[2] + i), e, 4) != 4) return 0;
            if (e[1] == type) return e[2];
        }
        return 0;
    }
    uint32_t base(int32_t connector)
    {
        const int32_t b = VKVX_GetConnectorAddress(h, connector);
        EXPECT_GT(b, 0) << connector;
        return uint32_t(b);
    }
};

// ---- connector bases ------------------------------------------------------------------

// The model's first 7 characters choose the rule; indexes 0..4 only.  Two
// front ends give every model more connectors than the rule covers.
TEST_F(Link, ConnectorBasesFollowTheModel)
{
    struct {
        const char* model;
        const char* frontEnds;
        bool p30Rule;
    } models[] = {
        {"KVX-P13", R"("front_ends":[{"type":1},{"type":1}])", false},
        {"KVX-Q10", "", false},
        {"KVX-P30", R"("front_ends":[{"type":5},{"type":5}])", true},
        {"KVX-R20 rev B", R"("front_ends":[{"type":5},{"type":5}])", true},
        {"KVX-P3", R"("front_ends":[{"type":1},{"type":1}])", false},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        start(instrument(m.model, m.frontEnds));
        const int32_t count = VKVX_EnumConnectors(h, nullptr, 0);
        ASSERT_GE(count, 5);
        const uint32_t dprx = moduleBase(kDprx), dptx = moduleBase(kDptx);
        ASSERT_NE(dprx, 0u);
        ASSERT_NE(dptx, 0u);
        const std::vector<uint32_t> expected =
            m.p30Rule ? std::vector<uint32_t>{0x0E00, dprx, dptx, 0, 0}
                      : std::vector<uint32_t>{0x1400, dprx, 0x1800, dptx, moduleBase(kInputTpg)};
        for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(VKVX_GetConnectorAddress(h, c), int32_t(expected[size_t(c)])) << c;
        if (count > 5) {
            EXPECT_EQ(VKVX_GetConnectorAddress(h, 5), 0);  // in the list, beyond the rule
        }
        EXPECT_EQ(VKVX_GetConnectorAddress(h, count), VKVX_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(VKVX_GetConnectorAddress(h, -1), VKVX_ERROR_INVALID_PARAMETER);

        // No base, no connector: every link operation refuses it without
        // register traffic.
        const int before = requests();
        for (int32_t c : {3, 4, 5}) {
            if (expected.size() > size_t(c) && expected[size_t(c)] != 0) continue;
            VKVX_LINK_SETUP setup{1, 2, 1, 1, 1};
            VKVX_LINK_STATUS status = filled(0x5A);
            EXPECT_EQ(VKVX_DP_GetMainLinkSetup(h, c, &setup), VKVX_ERROR_INVALID_PARAMETER) << c;
            EXPECT_EQ(VKVX_DP_SetMainLinkSetup(h, c, &setup), VKVX_ERROR_INVALID_PARAMETER) << c;
            EXPECT_EQ(VKVX_DP_GetHPDStatus(h, c), VKVX_ERROR_INVALID_PARAMETER) << c;
            EXPECT_EQ(VKVX_DP_SetHPDStatus(h, c, 1), VKVX_ERROR_INVALID_PARAMETER) << c;
            const int32_t r = VKVX_DP_GetMainLinkStatus(h, c, &status);
            EXPECT_EQ(r, VKVX_ERROR_INVALID_PARAMETER) << c;
            EXPECT_SAME_RECORD(status, filled(0x5A));
        }
        EXPECT_EQ(requests(), before);
        TearDown();
        h = nullptr;
        sim.reset();
    }
}

// ---- main link status ------------------------------------------------------------------

// A KVX-Q10 without a "DPRX sink control" module has no base for its
// DisplayPort input: every link operation on connector 1 refuses it without
// register traffic.
TEST_F(Link, MissingReceiverModuleLeavesTheConnectorWithoutABase)
{
    start(instrument("KVX-Q10", R"("absent_modules":[33])"));
    EXPECT_EQ(moduleBase(kDprx), 0u);
    EXPECT_EQ(VKVX_GetConnectorAddress(h, kDpSink), 0);
    const int before = requests();
    VKVX_LINK_SETUP setup{1, 2, 1, 1, 1};
    VKVX_LINK_STATUS status = filled(0x5A);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, &status), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_SAME_RECORD(status, filled(0x5A));
    EXPECT_EQ(VKVX_DP_GetMainLinkSetup(h, kDpSink, &setup), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetMainLinkSetup(h, kDpSink, &setup), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(h, kDpSink), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetHPDStatus(h, kDpSink, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(requests(), before);
    // The HDMI input keeps its fixed base.
    EXPECT_EQ(VKVX_GetConnectorAddress(h, kHdmiSink), 0x1400);
}

TEST_F(Link, HdmiStatusBytesAreTheMaskedBits)
{
    start(instrument("KVX-P13"));
    set(base(kHdmiSink) + 0x01, 0x77);
    VKVX_LINK_STATUS s = filled(0xEE);  // cleared before it is filled
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kHdmiSink, &s), 0);
    VKVX_LINK_STATUS want = filled(0);
    want.cr_done[0] = 0x01;
    want.symbol_locked[0] = 0x04;
    want.symbol_locked[1] = 0x10;
    want.symbol_locked[2] = 0x20;
    want.symbol_locked[3] = 0x40;
    want.bit_rate = 0x02;
    want.lane_count = 1;
    EXPECT_SAME_RECORD(s, want);

    // HDMI source: HDTX_SINK_STATUS at 0x02; bit 0 is link_flag1.
    set(base(kHdmiSource) + 0x02, 0xFF);
    s = filled(0xEE);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kHdmiSource, &s), 0);
    want = filled(0);
    want.lane_count = 1;
    want.bit_rate = 0x02;
    want.link_flag1 = 0x01;
    EXPECT_SAME_RECORD(s, want);
}

// A DisplayPort sink or source: each per-lane field from its lane's byte;
// lane_active from the lane count alone, compared unsigned.
TEST_F(Link, DisplayPortStatusPerLane)
{
    start(instrument("KVX-P13"));
    for (int32_t c : {kDpSink, kDpSource}) {
        SCOPED_TRACE(c);
        const uint32_t b = base(c);
        set(b + 0x0F, 0x07030501);  // lane 0 cr; 1 cr+sym; 2 cr+eq; 3 all
        set(b + 0x09, 0xFF020401);  // swing 1, 0, 2, 3 (2 bits per lane)
        set(b + 0x0A, 0x03060200);  // pre-emphasis 0, 2, 2, 3
        set(b + 0x0B, 2);
        set(b + 0x0C, 0x114);  // low byte
        set(b + 0x0D, 0x5);    // flags 0 and 2
        VKVX_LINK_STATUS s = filled(0xEE);
        ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, c, &s), 0);
        VKVX_LINK_STATUS want = filled(0);
        const uint8_t active[4] = {1, 1, 0, 0}, cr[4] = {1, 1, 1, 1}, sym[4] = {0, 1, 0, 1}, eq[4] = {0, 0, 1, 1},
                      vs[4] = {1, 0, 2, 3}, pe[4] = {0, 2, 2, 3};
        std::memcpy(want.lane_active, active, 4);
        std::memcpy(want.cr_done, cr, 4);
        std::memcpy(want.symbol_locked, sym, 4);
        std::memcpy(want.eq_done, eq, 4);
        std::memcpy(want.voltage_swing, vs, 4);
        std::memcpy(want.pre_emphasis, pe, 4);
        want.lane_count = 2;
        want.bit_rate = 0x14;
        want.link_flag0 = 1;
        want.link_flag2 = 1;
        EXPECT_SAME_RECORD(s, want);

        // A lane count far beyond 3 makes every lane active.
        set(b + 0x0B, 0xFFFFFFFF);
        set(b + 0x0D, 0x2);
        ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, c, &s), 0);
        EXPECT_EQ(bytes(s.lane_active, 4), "01 01 01 01 ");
        EXPECT_EQ(s.lane_count, 0xFF);
        EXPECT_EQ(s.link_flag0 + s.link_flag2, 0);
        EXPECT_EQ(s.link_flag1, 1);
    }
}

// The first failing read ends the operation with its status; the record
// stays as it was.
TEST_F(Link, FailedReadLeavesTheRecord)
{
    start(instrument("KVX-P13"));
    const uint32_t dp = base(kDpSink), hdmi = base(kHdmiSink), source = base(kHdmiSource);
    for (uint32_t address : {dp + 0x0F, dp + 0x09, dp + 0x0A, dp + 0x0B, dp + 0x0C, dp + 0x0D, hdmi + 0x01,
                             source + 0x02}) {
        SCOPED_TRACE(address);
        refuse(address);
        const int32_t c = address == hdmi + 0x01 ? kHdmiSink : address == source + 0x02 ? kHdmiSource : kDpSink;
        VKVX_LINK_STATUS s = filled(0xAB);
        EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, c, &s), VKVX_ERROR_USB_IO);
        EXPECT_SAME_RECORD(s, filled(0xAB));
        allow(address);
    }
    VKVX_LINK_STATUS s{};
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, 5, &s), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, -1, &s), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, kTpg, &s), VKVX_ERROR_INVALID_PARAMETER);  // no link
}

// ---- main link setup ---------------------------------------------------------------------

TEST_F(Link, MainLinkSetupRoundTrip)
{
    start(instrument("KVX-P13"));
    const uint32_t b = base(kDpSink);
    const VKVX_LINK_SETUP written{0x12, 0x34, 1, 0, 7};
    ASSERT_EQ(VKVX_DP_SetMainLinkSetup(h, kDpSink, &written), 0);
    EXPECT_EQ(reg(b + 0x01), 0x12u);
    EXPECT_EQ(reg(b + 0x00), 0x34u);
    EXPECT_EQ(reg(b + 0x02), 0x5u);  // any nonzero flag byte is one bit
    VKVX_LINK_SETUP read{};
    ASSERT_EQ(VKVX_DP_GetMainLinkSetup(h, kDpSink, &read), 0);
    const VKVX_LINK_SETUP normalised{0x12, 0x34, 1, 0, 1};
    EXPECT_SAME_RECORD(read, normalised);

    // Only the low byte of each setup register, and bits 0..2 of the flags.
    set(b + 0x01, 0x1AB);
    set(b + 0x00, 0xFFCD);
    set(b + 0x02, 0xFA);
    ASSERT_EQ(VKVX_DP_GetMainLinkSetup(h, kDpSink, &read), 0);
    const VKVX_LINK_SETUP masked{0xAB, 0xCD, 0, 1, 0};
    EXPECT_SAME_RECORD(read, masked);

    // The setup registers of any connector with a block, whatever its type.
    const uint32_t hdmi = base(kHdmiSource);
    ASSERT_EQ(VKVX_DP_SetMainLinkSetup(h, kHdmiSource, &written), 0);
    EXPECT_EQ(reg(hdmi + 0x01), 0x12u);
    EXPECT_EQ(reg(hdmi + 0x02), 0x5u);

    // Writes go 0x01, 0x00, 0x02: a refused second write leaves the first done
    // and the third not.
    set(b + 0x00, 0);
    set(b + 0x01, 0);
    set(b + 0x02, 0);
    refuse(b + 0x00);
    EXPECT_EQ(VKVX_DP_SetMainLinkSetup(h, kDpSink, &written), VKVX_ERROR_USB_IO);
    EXPECT_EQ(reg(b + 0x01), 0x12u);
    EXPECT_EQ(reg(b + 0x02), 0u);
    // A refused read: the record is left as it was.
    VKVX_LINK_SETUP kept{9, 9, 9, 9, 9};
    EXPECT_EQ(VKVX_DP_GetMainLinkSetup(h, kDpSink, &kept), VKVX_ERROR_USB_IO);
    const VKVX_LINK_SETUP nines{9, 9, 9, 9, 9};
    EXPECT_SAME_RECORD(kept, nines);
    allow(b + 0x00);

    EXPECT_EQ(VKVX_DP_GetMainLinkSetup(h, kDpSink, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetMainLinkSetup(h, kDpSink, nullptr), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- hot-plug detect --------------------------------------------------------------------------

TEST_F(Link, HotPlugRegistersByConnectorType)
{
    start(instrument("KVX-P13"));
    struct {
        int32_t connector;
        uint32_t readOffset;
        int64_t writeOffset;  // -1: not driven
    } cases[] = {
        {kHdmiSink, 0x02, 0x02},
        {kDpSink, 0x10, 0x11},
        {kHdmiSource, 0x0D, -1},
        {kDpSource, 0x0D, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        const uint32_t b = base(c.connector);
        // The raw register value: a positive result is a state, not an error.
        set(b + c.readOffset, 0x40 + uint32_t(c.connector));
        EXPECT_EQ(VKVX_DP_GetHPDStatus(h, c.connector), int32_t(0x40 + c.connector));
        if (c.writeOffset >= 0) {
            // The write goes to that register: refused there, it fails.
            const uint32_t target = b + uint32_t(c.writeOffset);
            refuse(target);
            EXPECT_EQ(VKVX_DP_SetHPDStatus(h, c.connector, 1), VKVX_ERROR_USB_IO);
            allow(target);
            EXPECT_EQ(VKVX_DP_SetHPDStatus(h, c.connector, 1), 0);
        } else {
            const int before = requests();
            EXPECT_EQ(VKVX_DP_SetHPDStatus(h, c.connector, 1), VKVX_ERROR_INVALID_PARAMETER);
            EXPECT_EQ(requests(), before);
        }
        refuse(b + c.readOffset);
        EXPECT_EQ(VKVX_DP_GetHPDStatus(h, c.connector), VKVX_ERROR_USB_IO);
        allow(b + c.readOffset);
    }
    // The value is written unchanged.
    EXPECT_EQ(VKVX_DP_SetHPDStatus(h, kDpSink, 0x7EADBEEF), 0);
    EXPECT_EQ(reg(base(kDpSink) + 0x11), 0x7EADBEEFu);
    // A register value that would read as a negative status is not passed on
    // as one.
    set(base(kDpSink) + 0x10, 0xFFFFFFE9);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(h, kDpSink), VKVX_ERROR_HARDWARE_FAILURE);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(h, kTpg), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetHPDStatus(h, kTpg, 1), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- the library log -------------------------------------------------------------------------

// Runs with the library's remote log sent to a listener of the test.
class LinkLog : public Link {
protected:
    void SetUp() override { ASSERT_TRUE(log.bound()); }
    std::vector<log_test::Record> records() { return log.records(); }
    static size_t count(const std::vector<log_test::Record>& all, const std::string& text, int level = -1)
    {
        return usb3_test::LogTap::count(all, text, level);
    }
    static std::string hex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%04X", v);
        return b;
    }
    usb3_test::LogTap log;
};

// The lane count, bit rate and flags are logged when they differ from the
// last value read (a memory of the whole process), so a second identical
// read logs nothing.
TEST_F(LinkLog, DisplayPortChangesLoggedOnce)
{
    start(instrument("KVX-P13"));
    ASSERT_TRUE(vkvx::log::active());
    const uint32_t b = base(kDpSink);
    VKVX_LINK_STATUS s{};
    set(b + 0x0B, 1);
    set(b + 0x0C, 6);
    set(b + 0x0D, 0);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, &s), 0);
    records();
    set(b + 0x0B, 4);
    set(b + 0x0C, 0x1E);
    set(b + 0x0D, 3);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, &s), 0);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, &s), 0);
    auto all = records();
    EXPECT_EQ(count(all, "Lane count 4 from " + hex(b + 0x0B), 0), 1u);
    EXPECT_EQ(count(all, "Bit rate 30 from " + hex(b + 0x0C), 0), 1u);
    EXPECT_EQ(count(all, "Flags 3 from " + hex(b + 0x0D), 0), 1u);

    // HDMI sink status: the same rule.
    const uint32_t hdmi = base(kHdmiSink);
    set(hdmi + 0x01, 0x11);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kHdmiSink, &s), 0);
    records();
    set(hdmi + 0x01, 0x13);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kHdmiSink, &s), 0);
    ASSERT_EQ(VKVX_DP_GetMainLinkStatus(h, kHdmiSink, &s), 0);
    all = records();
    EXPECT_EQ(count(all, "HDRX_LINK_STATUS 19 from " + hex(hdmi + 0x01), 0), 1u);

    refuse(b + 0x0A);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, kDpSink, &s), VKVX_ERROR_USB_IO);
    all = records();
    EXPECT_EQ(count(all, "Failed to read DP_LT_PE, error FFFFFFE9", 2), 1u);
}

TEST_F(LinkLog, RefusedConnectorsAreNamed)
{
    start(instrument("KVX-P13"));
    VKVX_LINK_SETUP setup{};
    VKVX_LINK_STATUS s{};
    records();
    EXPECT_EQ(VKVX_DP_GetMainLinkSetup(h, 5, &setup), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(h, 5, &s), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetHPDStatus(h, kDpSource, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(h, kTpg), VKVX_ERROR_INVALID_PARAMETER);
    auto all = records();
    EXPECT_EQ(count(all, "USB3_MM::getConnectorBase wrong connector 5, must be in range 0..4", 2), 1u);
    EXPECT_EQ(count(all, "USB3_MM::GetMainLinkStatus Invalid connector 5", 3), 1u);
    EXPECT_EQ(count(all, "USB3_MM::SetHPDStatus not handled connector type 65536", 3), 1u);
    const bool tpgModule = moduleBase(kInputTpg) != 0;
    if (tpgModule) {
        EXPECT_EQ(count(all, "USB3_MM::GetHPDStatus not handled connector type 1024", 3), 1u);
    }
}

// ---- timing data and connector state --------------------------------------------------------

TEST_F(Link, TimingData)
{
    start(instrument("KVX-P13"));
    const uint32_t dsb = moduleBase(kDsb);
    ASSERT_NE(dsb, 0u);
    set(dsb + 0x69, 60);      // DP sink CVI: DSB_CVIx_FRATE
    set(dsb + 0x6C, 0x1234);  // three words above it
    set(dsb + 0x49, 50);      // HDMI sink CVI

    EXPECT_EQ(VKVX_GetVideoTimingData(h, kDpSink, nullptr, 0), 2);
    VKVX_TIMING_DATA d[3] = {{7, 7}, {7, 7}, {7, 7}};
    EXPECT_EQ(VKVX_GetVideoTimingData(h, kDpSink, d, 1), 2);
    EXPECT_EQ(+d[0].Id, 29);
    EXPECT_EQ(+d[0].Value, 60u);
    EXPECT_EQ(+d[1].Id, 7);  // beyond the capacity
    EXPECT_EQ(VKVX_GetVideoTimingData(h, kDpSink, d, 3), 2);
    EXPECT_EQ(+d[1].Id, 57);
    EXPECT_EQ(+d[1].Value, 0x1234u);
    EXPECT_EQ(+d[2].Id, 7);
    // -1: the current connector, connector 0 after opening.
    EXPECT_EQ(VKVX_GetVideoTimingData(h, -1, d, 1), 2);
    EXPECT_EQ(+d[0].Value, 50u);

    // The test pattern generator has no CVI: 0, without a request.
    const int before = requests();
    EXPECT_EQ(VKVX_GetVideoTimingData(h, kTpg, d, 3), 0);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(VKVX_GetVideoTimingData(h, 5, d, 3), VKVX_ERROR_INVALID_PARAMETER);

    // An unreadable register: -23, the records as they were.
    VKVX_TIMING_DATA kept[2] = {{7, 7}, {7, 7}};
    refuse(dsb + 0x6C);
    EXPECT_EQ(VKVX_GetVideoTimingData(h, kDpSink, kept, 2), VKVX_ERROR_USB_IO);
    EXPECT_EQ(kept[0].Id, 7);
    EXPECT_EQ(kept[1].Id, 7);
    EXPECT_EQ(VKVX_GetConnectorTime(h, d), VKVX_ERROR_NOT_SUPPORTED);
}

TEST_F(Link, CviAddresses)
{
    start(instrument("KVX-P13"));
    const uint32_t dsb = moduleBase(kDsb);
    EXPECT_EQ(VKVX_GetCVIAddress(h, kHdmiSink), int32_t(dsb + 0x40));
    EXPECT_EQ(VKVX_GetCVIAddress(h, kDpSink), int32_t(dsb + 0x60));
    EXPECT_EQ(VKVX_GetCVIAddress(h, kTpg), 0);        // no CVI
    EXPECT_EQ(VKVX_GetCVIAddress(h, kDpSource), 0);   // an output
    EXPECT_EQ(VKVX_GetCVIAddress(h, 5), VKVX_ERROR_INVALID_PARAMETER);
}

// The state register is read at base + 6 (DisplayPort sink), + 14 (outputs),
// + 0 (any other); the CVI status (at the connector's offset) gives the flags.
TEST_F(Link, ConnectorStateRegisterByType)
{
    start(instrument("KVX-P13"));
    const uint32_t dsb = moduleBase(kDsb);
    ASSERT_NE(dsb, 0u);
    struct {
        int32_t connector;
        uint32_t sts;  // CVI status offset in the DSB
        uint32_t offset;
        uint32_t status;
        uint32_t flags;
    } cases[] = {
        {kHdmiSink, 0x40, 0, 0xC80, 0x10},
        {kDpSink, 0x60, 6, 0xC04, 0x04},
        {kHdmiSource, 0x00, 14, 0xC84, 0x14},
        {kDpSource, 0x00, 14, 0xC00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        const uint32_t b = base(c.connector);
        for (uint32_t off : {0u, 6u, 14u}) set(b + off, 0xA000 + off);
        set(dsb + c.sts, c.status);
        VKVX_CONNECTOR_STATE st{1, 2, 3};
        ASSERT_EQ(VKVX_GetConnectorState(h, c.connector, &st), 0);
        EXPECT_EQ(st.State, 0xA000 + c.offset);
        EXPECT_EQ(st.Address, b);
        EXPECT_EQ(st.Flags, c.flags);
    }
    EXPECT_EQ(VKVX_GetConnectorState(h, kDpSink, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    VKVX_CONNECTOR_STATE st{};
    EXPECT_EQ(VKVX_GetConnectorState(h, 5, &st), VKVX_ERROR_INVALID_PARAMETER);
}

// No signal or no lock (-24 from the status check) still reports the state;
// the interlace flag is refreshed only by a locked input; with the test
// pattern generator current, any status passes the check.
TEST_F(Link, ConnectorStateWithoutSignal)
{
    start(instrument("KVX-P13"));
    const uint32_t dsb = moduleBase(kDsb);
    const uint32_t b = base(kDpSink);
    set(b + 6, 0x55);
    set(dsb + 0x60, 0);
    VKVX_CONNECTOR_STATE st{1, 2, 3};
    ASSERT_EQ(VKVX_GetConnectorState(h, kDpSink, &st), 0);
    EXPECT_EQ(st.State, 0x55u);
    EXPECT_EQ(st.Address, b);
    EXPECT_EQ(st.Flags, 0u);

    set(dsb + 0x60, 0xC80);  // locked, interlaced
    ASSERT_EQ(VKVX_GetConnectorState(h, kDpSink, &st), 0);
    EXPECT_EQ(st.Flags, 0x10u);
    set(dsb + 0x60, 0x404);  // signal without lock: the interlace flag stays, 0x4 is read
    ASSERT_EQ(VKVX_GetConnectorState(h, kDpSink, &st), 0);
    EXPECT_EQ(st.Flags, 0x14u);

    set(dsb + 0x60, 0);
    ASSERT_EQ(VKVX_SelectConnector(h, kTpg), 0);
    ASSERT_EQ(VKVX_GetConnectorState(h, kDpSink, &st), 0);
    EXPECT_EQ(st.Flags, 0u);  // the check passed: interlace refreshed from bit 7

    // An unreadable state register: its status, State and Address untouched.
    refuse(b + 6);
    VKVX_CONNECTOR_STATE kept{1, 2, 3};
    EXPECT_EQ(VKVX_GetConnectorState(h, kDpSink, &kept), VKVX_ERROR_USB_IO);
    EXPECT_EQ(kept.State, 1u);
    EXPECT_EQ(kept.Address, 2u);
    allow(b + 6);
    // An unreadable CVI status: -23.
    refuse(dsb + 0x60);
    EXPECT_EQ(VKVX_GetConnectorState(h, kDpSink, &kept), VKVX_ERROR_USB_IO);
}

TEST_F(Link, WithoutDsb)
{
    start(instrument("KVX-P13", R"("dsb":false)"));
    VKVX_CONNECTOR_STATE st{1, 2, 3};
    EXPECT_EQ(VKVX_GetConnectorState(h, kDpSink, &st), VKVX_ERROR_NOT_INITIALIZED);
    VKVX_TIMING_DATA d[2] = {};
    EXPECT_EQ(VKVX_GetVideoTimingData(h, kDpSink, d, 2), 0);
    EXPECT_EQ(VKVX_GetCVIAddress(h, kDpSink), 0);
}

// ---- other device classes ------------------------------------------------------------------------

TEST_F(Link, OtherDeviceClassesAreRefused)
{
    start(instrument("KVX-P13"));
    int32_t status = 0;
    VKVX_HANDLE emu = open("EMU001", 0, &status);
    ASSERT_NE(emu, nullptr) << status;
    VKVX_LINK_STATUS s{};
    VKVX_LINK_SETUP setup{};
    VKVX_CONNECTOR_STATE st{};
    EXPECT_EQ(VKVX_DP_GetMainLinkStatus(emu, 0, &s), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_GetMainLinkSetup(emu, 0, &setup), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_SetMainLinkSetup(emu, 0, &setup), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(emu, 0), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_SetHPDStatus(emu, 0, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_GetConnectorState(emu, 0, &st), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_GetConnectorAddress(emu, 0), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(VKVX_CloseDevice(emu), 0);
    EXPECT_EQ(VKVX_DP_GetHPDStatus(nullptr, 0), VKVX_ERROR_INVALID_HANDLE);
}

}  // namespace
