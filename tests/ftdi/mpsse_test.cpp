// The simulated FT2232H's engines: the MPSSE engine of the control channel
// on a recording TAP, and the FPGA board behind the data channel.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ftdi/FpgaBoard.h"
#include "ftdi/Mpsse.h"
#include "ftdi_sim_fixture.h"

namespace {

using vkvx::sim::ftdi::FpgaBoard;
using vkvx::sim::ftdi::Mpsse;

// Records every TCK cycle and answers TDO from a script (then 0).
struct RecordingTap : vkvx::sim::ftdi::TapPort {
    struct Cycle {
        bool tms, tdi;
    };
    std::vector<Cycle> cycles;
    std::deque<bool> tdo;
    bool clock(bool tms, bool tdi) override
    {
        cycles.push_back({tms, tdi});
        bool out = false;
        if (!tdo.empty()) {
            out = tdo.front();
            tdo.pop_front();
        }
        return out;
    }
    std::string tmsBits() const
    {
        std::string s;
        for (const Cycle& c : cycles) s += c.tms ? '1' : '0';
        return s;
    }
    std::string tdiBits() const
    {
        std::string s;
        for (const Cycle& c : cycles) s += c.tdi ? '1' : '0';
        return s;
    }
};

std::vector<uint8_t> run(Mpsse& m, std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> out;
    m.feed(bytes.data(), bytes.size(), out);
    return out;
}

TEST(Mpsse, PinBytesSetAndReadBack)
{
    RecordingTap tap;
    Mpsse m(&tap);
    m.setInputs(0x50, 0x10);  // revision straps, chain-head sense
    m.reset();
    EXPECT_EQ(run(m, {0x80, 0x08, 0x0B, 0x82, 0x40, 0x40}), std::vector<uint8_t>{});
    EXPECT_EQ(m.settings().lowValue, 0x08);
    EXPECT_EQ(m.settings().lowDirection, 0x0B);
    // Outputs read as driven; inputs as the board holds them (TDO pulled
    // high until clocked).
    EXPECT_EQ(run(m, {0x81, 0x83}), (std::vector<uint8_t>{0x08 | 0x04 | 0x50, 0x40 | 0x10}));
    EXPECT_TRUE(tap.cycles.empty());  // setting pins clocks nothing
}

TEST(Mpsse, TmsClockingWithTdoReadBack)
{
    RecordingTap tap;
    Mpsse m(&tap);
    m.reset();
    // 0x4B: 5 bits of TMS 1,1,1,1,1 with TDI held at 1 (bit 7), no answer.
    EXPECT_TRUE(run(m, {0x4B, 0x04, 0x9F}).empty());
    EXPECT_EQ(tap.tmsBits(), "11111");
    EXPECT_EQ(tap.tdiBits(), "11111");
    // 0x6B: 3 bits TMS 0,1,0 with TDI 0, TDO 1,0,1 shifted in from the top:
    // the answer holds the first bit in bit 5, the last in bit 7.
    tap.cycles.clear();
    tap.tdo = {true, false, true};
    EXPECT_EQ(run(m, {0x6B, 0x02, 0x02}), std::vector<uint8_t>{0xA0});
    EXPECT_EQ(tap.tmsBits(), "010");
    EXPECT_EQ(tap.tdiBits(), "000");
    // One bit: the TDO sample lands in bit 7, as the JTAG player reads it.
    tap.tdo = {true};
    EXPECT_EQ(run(m, {0x6B, 0x00, 0x80}), std::vector<uint8_t>{0x80});
    EXPECT_EQ(m.tckCycles(), 9u);
}

TEST(Mpsse, DataShiftingCommands)
{
    RecordingTap tap;
    Mpsse m(&tap);
    m.reset();
    // 0x19: bytes out LSB first on TDI, TMS held low.
    EXPECT_TRUE(run(m, {0x19, 0x01, 0x00, 0x01, 0x80}).empty());
    EXPECT_EQ(tap.tdiBits(), "1000000000000001");
    EXPECT_EQ(tap.tmsBits(), std::string(16, '0'));
    // 0x39: out and in, LSB first: the byte read has TDO's first bit in bit 0.
    tap.cycles.clear();
    tap.tdo = {true, true, false, false, false, false, false, true};
    EXPECT_EQ(run(m, {0x39, 0x00, 0x00, 0x55}), std::vector<uint8_t>{0x83});
    EXPECT_EQ(tap.tdiBits(), "10101010");
    // 0x3B: 4 bits out and in, LSB first: read bits enter from the top.
    tap.cycles.clear();
    tap.tdo = {true, false, false, true};
    EXPECT_EQ(run(m, {0x3B, 0x03, 0x0C}), std::vector<uint8_t>{0x90});
    EXPECT_EQ(tap.tdiBits(), "0011");
    // 0x8E / 0x8F: clocks without data.
    tap.cycles.clear();
    run(m, {0x8E, 0x02, 0x8F, 0x01, 0x00});
    EXPECT_EQ(tap.cycles.size(), 3u + 16u);
}

TEST(Mpsse, ClockAndLoopbackSettings)
{
    RecordingTap tap;
    Mpsse m(&tap);
    m.reset();
    EXPECT_TRUE(m.settings().divideBy5);
    EXPECT_TRUE(run(m, {0x8A, 0x97, 0x8D, 0x86, 0x34, 0x12, 0x84}).empty());
    EXPECT_FALSE(m.settings().divideBy5);
    EXPECT_FALSE(m.settings().adaptive);
    EXPECT_FALSE(m.settings().threePhase);
    EXPECT_EQ(m.settings().divisor, 0x1234);
    EXPECT_TRUE(m.settings().loopback);
    // Loop-back: TDO reads what goes out on TDI, whatever the chain says.
    tap.tdo = {false, false, false, false, false, false, false, false};
    EXPECT_EQ(run(m, {0x39, 0x00, 0x00, 0xC3}), std::vector<uint8_t>{0xC3});
    run(m, {0x85, 0x8B, 0x96, 0x8C, 0x87});
    EXPECT_FALSE(m.settings().loopback);
    EXPECT_TRUE(m.settings().divideBy5);
    EXPECT_TRUE(m.settings().adaptive);
    EXPECT_TRUE(m.settings().threePhase);
}

TEST(Mpsse, BadCommandsAnswerFaAndTheByte)
{
    Mpsse m(nullptr);
    m.reset();
    EXPECT_EQ(run(m, {0xAA}), (std::vector<uint8_t>{0xFA, 0xAA}));
    // The engine goes on with the next byte.
    EXPECT_EQ(run(m, {0xAB, 0x81, 0x14}), (std::vector<uint8_t>{0xFA, 0xAB, 0x04, 0xFA, 0x14}));
    EXPECT_EQ(m.badCommands(), (std::vector<uint8_t>{0xAA, 0xAB, 0x14}));
}

TEST(Mpsse, CommandSplitAcrossWritesWaitsForItsBytes)
{
    RecordingTap tap;
    Mpsse m(&tap);
    m.reset();
    EXPECT_TRUE(run(m, {0x19, 0x02}).empty());
    EXPECT_TRUE(run(m, {0x00, 0xFF}).empty());
    EXPECT_TRUE(tap.cycles.empty());
    EXPECT_TRUE(run(m, {0xFF, 0xFF, 0x80}).empty());  // the last data byte, then 0x80's opcode
    EXPECT_EQ(tap.cycles.size(), 24u);
    EXPECT_TRUE(run(m, {0x01, 0x01}).empty());
    EXPECT_EQ(m.settings().lowValue, 0x01);
}

// The configuration of a board's FPGAs as a JTAG chain reports it.
struct Configured : vkvx::sim::ftdi::FpgaConfiguration {
    std::vector<std::string> ids;
    int fpgaCount() const override { return int(ids.size()); }
    std::string loadedIdentifier(int i) const override { return ids[size_t(i)]; }
};

std::vector<uint8_t> packet(uint8_t cmd, uint8_t select, uint16_t reg, uint32_t value)
{
    return {'V', 'K', 'V', 'X', cmd, select, uint8_t(reg), uint8_t(reg >> 8),
            uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}

std::vector<uint8_t> send(FpgaBoard& b, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    b.receive(bytes.data(), bytes.size(), out);
    return out;
}

TEST(FpgaBoard, RegisterFourReportsTheLoadedIdentifier)
{
    FpgaBoard b(2);
    Configured c;
    c.ids = {"", ""};
    b.setConfiguration(&c);
    // Blank FPGAs answer nothing.
    EXPECT_TRUE(send(b, packet(0x81, 1, 4, 0)).empty());
    c.ids = {"LA01", "MB01"};
    EXPECT_EQ(send(b, packet(0x81, 1, 4, 0)), packet(0x81, 1, 4, 0x3130414C));  // "LA01" little-endian
    EXPECT_EQ(send(b, packet(0x81, 2, 4, 0)), packet(0x81, 2, 4, 0x3130424D));
    // Writes echo back per FPGA; register 4 stays the identifier.
    EXPECT_TRUE(send(b, packet(0x43, 2, 0x60, 0xDEADBEEF)).empty());
    EXPECT_TRUE(send(b, packet(0x43, 15, 4, 7)).empty());
    EXPECT_EQ(send(b, packet(0x81, 2, 0x60, 0)), packet(0x81, 2, 0x60, 0xDEADBEEF));
    EXPECT_EQ(send(b, packet(0x81, 3, 0x60, 0)), packet(0x81, 3, 0x60, 0));  // lowest selected FPGA answers
    EXPECT_EQ(send(b, packet(0x81, 1, 4, 0)), packet(0x81, 1, 4, 0x3130414C));
    EXPECT_TRUE(b.refused().empty());
}

TEST(FpgaBoard, MalformedPacketsAreRefused)
{
    FpgaBoard b(2);
    b.setPreloaded("LA01");
    struct Case {
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {truncated(packet(0x43, 1, 0x60, 1), 10), "a write of 10 bytes is not a whole number of 12-byte packets"},
        {{'V', 'K', 'V', 'Y', 0x43, 1, 0, 0, 0, 0, 0, 0}, "a packet without the magic \"VKVX\""},
        {packet(0x43, 4, 0x60, 1), "command 0x43: FPGA select 0x04 names no FPGA of the board"},
        {packet(0x81, 1, 0x2000, 0), "command 0x81: register 0x2000 beyond 0x1FFF"},
        {packet(0x81, 1, 4, 5), "command 0x81: value field set in a read"},
        {packet(0x41, 3, 1, 0), "command 0x41: register and value must be 0"},
        {packet(0x44, 1, 0, 0), "command 0x44: FPGA select must be 15, register and value 0"},
        {packet(0x99, 1, 0, 0), "command 0x99: unknown command"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(send(b, c.bytes).empty());
        ASSERT_FALSE(b.refused().empty());
        EXPECT_EQ(b.refused().back(), c.why);
    }
    EXPECT_EQ(b.refused().size(), std::size(cases));
    send(b, packet(0x41, 3, 0, 0));
    send(b, packet(0x44, 15, 0, 0));
    EXPECT_EQ(b.arms(0), 1);
    EXPECT_EQ(b.arms(1), 1);
    EXPECT_EQ(b.framesDone(), 1);
    EXPECT_EQ(b.refused().size(), std::size(cases));
}

// The engines behind the D2XX functions: a command packet through the data
// channel and an MPSSE command through the control channel.
using ftdi_test::SimulatedFtdi;

TEST_F(SimulatedFtdi, ChannelsCarryPacketsAndMpsseCommands)
{
    FT_HANDLE a = fifo("LV0001A");
    std::vector<uint8_t> p = packet(0x81, 1, 4, 0);
    DWORD n = 0;
    ASSERT_EQ(FT_Write(a, p.data(), DWORD(p.size()), &n), FT_OK);
    EXPECT_EQ(n, 12u);
    std::vector<uint8_t> answer(12);
    ASSERT_EQ(FT_Read(a, answer.data(), 12, &n), FT_OK);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(answer, packet(0x81, 1, 4, 0x3130414C));

    RecordingTap tap;
    edit("LV0001A", [&](vkvx::sim::ftdi::Ft2232h& chip) { chip.attach(&tap, nullptr); });
    FT_HANDLE b = mpsse("LV0001B");
    tap.tdo = {true};
    uint8_t cmd[3] = {0x6B, 0x00, 0x01};
    ASSERT_EQ(FT_Write(b, cmd, 3, &n), FT_OK);
    uint8_t tdo = 0;
    ASSERT_EQ(FT_Read(b, &tdo, 1, &n), FT_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(tdo, 0x80);
    EXPECT_EQ(tap.tmsBits(), "1");
    edit("LV0001A", [&](vkvx::sim::ftdi::Ft2232h& chip) { chip.attach(nullptr, nullptr); });
}

TEST_F(SimulatedFtdi, ScenarioChainAnswersBehindTheControlChannel)
{
    install(R"({"ftdi_instruments": [
        {"serial": "CH0001A", "chain": {"parts": ["EP4CE6E22", "EP3C25F324"]}},
        {"serial": "CH0002A", "chain": {"parts": ["EP4CE6E22"], "broken": true}}]})");
    // TEST-LOGIC-RESET selects IDCODE in every device; go to SHIFT-DR and
    // shift 64 bits out: the device nearest TDO (the second part) first.
    const std::vector<uint8_t> program = {0x4B, 0x04, 0x1F,  // TMS 1 x5
                                          0x4B, 0x03, 0x02,  // TMS 0 1 0 0: RUN/IDLE to SHIFT-DR
                                          0x39, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    auto idcodes = [&](const char* serial) {
        FT_HANDLE b = mpsse(serial);
        DWORD n = 0;
        EXPECT_EQ(FT_Write(b, const_cast<uint8_t*>(program.data()), DWORD(program.size()), &n), FT_OK);
        std::vector<uint8_t> in(8);
        EXPECT_EQ(FT_Read(b, in.data(), 8, &n), FT_OK);
        EXPECT_EQ(n, 8u);
        return in;
    };
    EXPECT_EQ(idcodes("CH0001B"), (std::vector<uint8_t>{0xDD, 0x30, 0x0F, 0x02, 0xDD, 0x10, 0x0F, 0x02}));
    const std::vector<uint8_t> broken = idcodes("CH0002B");
    EXPECT_NE(broken, (std::vector<uint8_t>{0xDD, 0x10, 0x0F, 0x02, 0, 0, 0, 0}));

    std::string error;
    EXPECT_FALSE(vkvx::sim::ftdi::FtdiSimulator::fromJson(
        R"({"ftdi_instruments": [{"chain": {"parts": ["XC3S200"]}}]})", &error));
    EXPECT_NE(error.find("part \"XC3S200\" is not one the chain models"), std::string::npos) << error;
}

}  // namespace
