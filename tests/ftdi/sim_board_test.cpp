// The simulated FTDI instruments as a device: the sync cable between their
// control channels, and the FPGA boards behind their data channels (status
// registers, frame readiness, bulk reads of the test pattern, timing
// blocks, faults), all through the FT_* functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftdi/FtdiPattern.h"
#include "ftdi_sim_fixture.h"

namespace {

using vkvx::sim::ftdi::Ft2232h;
namespace pattern = vkvx::sim::ftdi::pattern;

// ---------------------------------------------------------------------------
// The sync cable

class SyncCable : public ftdi_test::SimulatedFtdi {
protected:
    // The base SetUp is not called, so nothing is installed until each test calls install with its
    // own scenario.
    void SetUp() override {}

    void mpsseWrite(FT_HANDLE h, std::vector<uint8_t> bytes)
    {
        DWORD n = 0;
        // The whole buffer must be accepted in one FT_Write; a partial write fails the test.
        ASSERT_EQ(FT_Write(h, bytes.data(), DWORD(bytes.size()), &n), FT_OK);
        ASSERT_EQ(n, bytes.size());
    }
    // The high byte pins as read by 0x83.
    uint8_t high(FT_HANDLE h)
    {
        // 0x83 is the MPSSE command that reads the high data byte's pins; the reply is one byte.
        mpsseWrite(h, {0x83});
        // 0xEE comes back only if the read delivers nothing, after the EXPECTs have already
        // flagged it.
        uint8_t v = 0xEE;
        DWORD n = 0;
        EXPECT_EQ(FT_Read(h, &v, 1, &n), FT_OK);
        EXPECT_EQ(n, 1u);
        return v;
    }
    // The sync input of reader with driver's sync output driven low and
    // high (the discovery's test): {input when low, input when high}.
    std::pair<bool, bool> probe(FT_HANDLE driver, FT_HANDLE reader)
    {
        // 0x82 sets the high byte's value and direction: 0x40 in both makes pin 6 an output driven
        // high, value 0 with direction 0x40 drives it low, and the reader's sync input is bit 5
        // (0x20).
        mpsseWrite(driver, {0x82, 0x00, 0x40});
        const bool low = high(reader) & 0x20;
        mpsseWrite(driver, {0x82, 0x40, 0x40});
        const bool hi = high(reader) & 0x20;
        // Releasing every pin leaves the driver's line to the pull-up, so the next probe starts
        // from a released line.
        mpsseWrite(driver, {0x82, 0x00, 0x00});
        return {low, hi};
    }
};

TEST_F(SyncCable, ChainsOfTwoAndThreeFollowTheDriversOutput)
{
    // Cables S3 -> S2 -> S1 (S1 strapped as the chain's head), P2 -> P1,
    // and L alone.
    install(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-F VX1", "serial": "S1A", "chain_head": true, "sync_from": "S2A"},
        {"model": "KVX-F VX1", "serial": "S2A", "sync_from": "S3A"},
        {"model": "KVX-F VX1", "serial": "S3A"},
        {"model": "KVX-F VX1", "serial": "P1A", "chain_head": true, "sync_from": "P2A"},
        {"model": "KVX-F VX1", "serial": "P2A"},
        {"model": "KVX-F VX1", "serial": "LA", "chain_head": true}]})");
    FT_HANDLE s1 = mpsse("S1B"), s2 = mpsse("S2B"), s3 = mpsse("S3B");
    FT_HANDLE p1 = mpsse("P1B"), p2 = mpsse("P2B"), l = mpsse("LB");
    // All released: a cable's pull-up reads 1, no cable reads 0; pin 4 is
    // the chain-head strap.
    EXPECT_EQ(high(s1), 0x30);
    EXPECT_EQ(high(s2), 0x20);
    EXPECT_EQ(high(s3), 0x00);
    EXPECT_EQ(high(p1), 0x30);
    EXPECT_EQ(high(p2), 0x00);
    EXPECT_EQ(high(l), 0x10);
    // Only the wired driver moves a reader's input.
    EXPECT_EQ(probe(s2, s1), std::make_pair(false, true));
    EXPECT_EQ(probe(s3, s2), std::make_pair(false, true));
    // S3's cable reaches S2, not S1, so S1 reads its own pull-up high in both states.
    EXPECT_EQ(probe(s3, s1), std::make_pair(true, true));
    // Cables run one way: S1 driving does not move S2, which hears only S3.
    EXPECT_EQ(probe(s1, s2), std::make_pair(true, true));
    EXPECT_EQ(probe(p2, p1), std::make_pair(false, true));
    EXPECT_EQ(probe(p2, s1), std::make_pair(true, true));
    // L has no incoming cable, so its input reads 0 whatever anyone drives.
    EXPECT_EQ(probe(s1, l), std::make_pair(false, false));
    EXPECT_EQ(probe(l, l), std::make_pair(false, false));
    // A driver whose channel left MPSSE mode, or closed while driving low,
    // leaves the line to the pull-up.
    mpsseWrite(s2, {0x82, 0x00, 0x40});
    EXPECT_EQ(high(s1) & 0x20, 0);
    // Leaving MPSSE mode releases the driven pin, and S1 reads the pull-up again.
    ASSERT_EQ(FT_SetBitMode(s2, 0, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(high(s1) & 0x20, 0x20);
    ASSERT_EQ(FT_SetBitMode(s2, 0, FT_BITMODE_MPSSE), FT_OK);  // enters with all pins inputs
    EXPECT_EQ(high(s1) & 0x20, 0x20);
    mpsseWrite(s2, {0x82, 0x00, 0x40});
    EXPECT_EQ(high(s1) & 0x20, 0);
    close(s2);
    // Closing the driver while it drives low also releases the line.
    EXPECT_EQ(high(s1) & 0x20, 0x20);
    // The sync output is read back on the driver as driven.
    mpsseWrite(s3, {0x82, 0x40, 0x40});
    // Bit 6 reads back as driven; bit 5 stays 0 because S3 has no incoming cable.
    EXPECT_EQ(high(s3), 0x40);
}

TEST_F(SyncCable, LoopsAndSelfDrivingInstruments)
{
    install(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-E LV", "serial": "R1A", "sync_from": "R2A"},
        {"model": "KVX-E LV", "serial": "R2A", "sync_from": "R1A"},
        {"model": "KVX-E LV", "serial": "SELFA", "chain_head": true, "sync_from": "SELFA"}]})");
    FT_HANDLE r1 = mpsse("R1B"), r2 = mpsse("R2B"), self = mpsse("SELFB");
    // A loop of two: each instrument follows the other.
    EXPECT_EQ(probe(r1, r2), std::make_pair(false, true));
    EXPECT_EQ(probe(r2, r1), std::make_pair(false, true));
    // SELFA is wired to itself, so it reads back its own drive.
    EXPECT_EQ(probe(self, self), std::make_pair(false, true));
    // R1 is not SELFA's source; SELFA's own pin was released at the end of the previous probe, so
    // its line sits at the pull-up.
    EXPECT_EQ(probe(r1, self), std::make_pair(true, true));
}

TEST_F(SyncCable, RolePinAndRewiringThroughEdit)
{
    install(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-E MLC", "serial": "M1A", "chain_head": true},
        {"model": "KVX-E MLC", "serial": "M2A"}]})");
    FT_HANDLE m1 = mpsse("M1B"), m2 = mpsse("M2B");
    // -2 is returned only if edit never runs the callback.
    auto role = [&](const char* serial) {
        int r = -2;
        edit(serial, [&](Ft2232h& chip) { r = chip.rolePin(); });
        return r;
    };
    // -1 until an 0x80 command has set pin 7.
    EXPECT_EQ(role("M1A"), -1);
    // 0x80 sets the low byte's value and direction: pin 7 (0x80) as an output high records master
    // (1), as an output low records slave (0).
    mpsseWrite(m1, {0x80, 0x80, 0x80});  // master
    mpsseWrite(m2, {0x80, 0x00, 0x80});  // slave
    EXPECT_EQ(role("M1A"), 1);
    EXPECT_EQ(role("M2A"), 0);
    // Pin 7 as an input does not change the recorded role.
    mpsseWrite(m2, {0x80, 0x80, 0x00});
    EXPECT_EQ(role("M2A"), 0);
    close(m2);
    EXPECT_EQ(role("M2A"), 0);

    // m2 is reopened inside the call; M1A has no sync_from, so nothing moves its input.
    EXPECT_EQ(probe(m2 = mpsse("M2B"), m1), std::make_pair(false, false));
    // Rewiring through edit takes effect at once, without reopening either channel.
    edit("M1A", [](Ft2232h& chip) { chip.setup().syncFrom = "M2A"; });
    EXPECT_EQ(probe(m2, m1), std::make_pair(false, true));
}

TEST_F(SyncCable, TheBenchScenarioWiresAVByOneChainOfThree)
{
    std::ifstream file(VKVX_SIM_SCENARIOS "/ftdi-bench.json");
    std::stringstream text;
    text << file.rdbuf();
    // The scenario file is read whole and installed as text.
    install(text.str());
    FT_HANDLE alone = mpsse("VX1001B"), head = mpsse("VX2001B"), middle = mpsse("VX2002B"),
              last = mpsse("VX2003B");
    // VX1001 is a lone head; VX2001, VX2002 and VX2003 are head, middle and last of the chain, the
    // same bit pattern as S1, S2 and S3 above.
    EXPECT_EQ(high(alone), 0x10);
    EXPECT_EQ(high(head), 0x30);
    EXPECT_EQ(high(middle), 0x20);
    EXPECT_EQ(high(last), 0x00);
    EXPECT_EQ(probe(middle, head), std::make_pair(false, true));
    EXPECT_EQ(probe(last, middle), std::make_pair(false, true));
    EXPECT_EQ(probe(last, head), std::make_pair(true, true));
    EXPECT_EQ(probe(head, alone), std::make_pair(false, false));
}

TEST(BoardScenario, KeysAreCheckedStrictly)
{
    struct Case {
        const char* instrument;
        const char* error;
    } cases[] = {
        {R"({"serial": "X1A", "sync_from": "X9A"})",
         "\"sync_from\" in ftdi_instruments[0] names \"X9A\", the serial of no instrument"},
        {R"({"sync_from": 3})", "\"sync_from\" in ftdi_instruments[0] must be a string"},
        {R"({"video": {"width": 1366}})", "\"width\" in ftdi_instruments[0].video must be a multiple of 8"},
        {R"({"video": {"rate": 60}})", "unknown key \"rate\" in ftdi_instruments[0].video"},
        {R"({"tag": 16})", "\"tag\" in ftdi_instruments[0] must be an integer from 1 to 15"},
        {R"({"frame_flags": 4})", "\"frame_flags\" in ftdi_instruments[0] must be an integer from 0 to 3"},
        {R"({"timing": {"drift": [{"word": 3, "value": 1}]}})",
         "missing key \"after_ms\" in ftdi_instruments[0].timing.drift[0]"},
        {R"({"timing": {"set": [{"word": 58, "value": 1}]}})",
         "\"word\" in ftdi_instruments[0].timing.set[0] must be an integer from 0 to 57"},
        {R"({"faults": {"short_reads": true}})", "unknown key \"short_reads\" in ftdi_instruments[0].faults"},
    };
    for (const Case& c : cases) {
        std::string error;
        // Each instrument is wrapped as the only entry of ftdi_instruments, which is why every
        // expected error names ftdi_instruments[0].
        EXPECT_FALSE(vkvx::sim::ftdi::FtdiSimulator::fromJson(
            std::string(R"({"ftdi_instruments": [)") + c.instrument + "]}", &error))
            << c.instrument;
        // A substring match: the error may carry more context around the expected text.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------------------
// The FPGA boards

// A data channel's command packet.
std::vector<uint8_t> packet(uint8_t command, uint8_t select, uint16_t reg, uint32_t value)
{
    // Twelve bytes: the four marker characters, command, select, the register as 16 bits and the
    // value as 32 bits, both low byte first; register 0x3C becomes 0x3C, 0x00.
    return {'V', 'K', 'V', 'X', command, select, uint8_t(reg), uint8_t(reg >> 8),
            uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// What FPGA f of instrument tag t sends for frame n from byte offset from.
std::vector<uint8_t> expected(uint32_t t, uint32_t f, uint32_t n, uint64_t from, size_t count, bool wide)
{
    std::vector<uint8_t> out(count);
    // Each pixel has three elements of eb bytes, sent low byte first; for wide data byte offset 7
    // is pixel 7 / 6 = 1, element (7 % 6) / 2 = 0, byte 7 % 2 = 1, the high byte of that element.
    const unsigned eb = wide ? 2 : 1;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t b = from + i;
        const uint32_t e = pattern::element(t, f, b / (3 * eb), n, int(b % (3 * eb) / eb), wide);
        out[i] = uint8_t(e >> (8 * (b % eb)));
    }
    return out;
}

class Board : public ftdi_test::SimulatedFtdi {
protected:
    void SetUp() override {}

    // The channel opened in FIFO mode is kept in data, which send, drain, read and bulk all use.
    FT_HANDLE use(const std::string& scenario, const char* serial)
    {
        install(scenario);
        return data = fifo(serial);
    }
    void send(uint8_t command, uint8_t select, uint16_t reg, uint32_t value)
    {
        std::vector<uint8_t> p = packet(command, select, reg, value);
        DWORD n = 0;
        ASSERT_EQ(FT_Write(data, p.data(), 12, &n), FT_OK);
        ASSERT_EQ(n, 12u);
    }
    // Whatever the board sent back.
    std::vector<uint8_t> drain()
    {
        // Only what is queued at the moment of the call is read, without waiting; an empty result
        // is how tests see that the board sent nothing.
        DWORD queued = 0;
        EXPECT_EQ(FT_GetQueueStatus(data, &queued), FT_OK);
        std::vector<uint8_t> bytes(queued);
        DWORD n = 0;
        if (queued) {
            EXPECT_EQ(FT_Read(data, bytes.data(), queued, &n), FT_OK);
        }
        EXPECT_EQ(n, queued);
        return bytes;
    }
    uint32_t read(int fpga, uint16_t reg)
    {
        // The select has one bit per FPGA.
        send(0x81, uint8_t(1 << fpga), reg, 0);
        std::vector<uint8_t> a = drain();
        EXPECT_EQ(a.size(), 12u) << "register " << reg << " of FPGA " << fpga;
        if (a.size() != 12) return 0xDEADDEAD;
        // The reply is the 12-byte packet with the register's value in bytes 8 to 11, low byte
        // first; 0xDEADDEAD is returned only after the size check has already failed.
        return uint32_t(a[8]) | uint32_t(a[9]) << 8 | uint32_t(a[10]) << 16 | uint32_t(a[11]) << 24;
    }
    // Select 15 writes every FPGA of the board.
    void write(uint16_t reg, uint32_t value) { send(0x43, 15, reg, value); }
    std::vector<uint8_t> bulk(int fpga, uint32_t count, uint8_t command = 0x42)
    {
        // The byte count travels in the value field; command 0x46 reads the other timing side.
        send(command, uint8_t(1 << fpga), 0, count);
        return drain();
    }
    // Reads FPGA f's whole sub-frame in pieces of at most 65280 bytes and
    // compares it with the pattern; false at the first difference.
    void readSubFrame(int f, uint32_t tag, uint32_t frame, uint64_t size, bool wide)
    {
        for (uint64_t at = 0; at < size;) {
            // 65280 is the most one bulk request may ask for (the board refuses 65281); a 960 x
            // 1080 x 3 = 3110400-byte sub-frame takes 47 full pieces and one of 42240.
            const uint32_t piece = uint32_t(std::min<uint64_t>(65280, size - at));
            const std::vector<uint8_t> got = bulk(f, piece);
            ASSERT_EQ(got.size(), piece) << "FPGA " << f << " at " << at;
            ASSERT_EQ(got, expected(tag, uint32_t(f), frame, at, piece, wide)) << "FPGA " << f << " at " << at;
            at += piece;
        }
        // A request after the sub-frame's last byte returns nothing.
        EXPECT_TRUE(bulk(f, 100).empty()) << "nothing beyond the sub-frame";
    }
    std::vector<std::string> refused(const char* serial)
    {
        std::vector<std::string> r;
        edit(serial, [&](Ft2232h& chip) { r = chip.board().refused(); });
        return r;
    }

    FT_HANDLE data = nullptr;
};

TEST_F(Board, LvdsSplitsThePictureAcrossTwoFpgasInDualOrQuadLink)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"serial": "LV1A", "fpgas": 2, "firmware": "LA01", "tag": 7}]})", "LV1A");
    // Single link: FPGA 0 takes the whole picture.
    EXPECT_EQ(read(0, 0x38), 0x06000000u);
    EXPECT_EQ(read(1, 0x38), 0u);
    // Width in the low 16 bits, height from bit 16.
    EXPECT_EQ(read(0, 0xA0), 1920u | 1080u << 16);
    // Register 0x3C holds the sub-frame's byte count, with bit 31 set once the frame is ready;
    // unarmed it is the count alone and a bulk read returns nothing.
    EXPECT_EQ(read(0, 0x3C), 1920u * 1080 * 3);  // not armed: not ready
    EXPECT_TRUE(bulk(0, 100).empty());
    // Dual/quad link: half the width on each FPGA.
    write(0x60, 0x101);
    EXPECT_EQ(read(1, 0x38), 0x06000000u);
    EXPECT_EQ(read(1, 0xA0), 960u | 1080u << 16);
    // 0x41 arms both FPGAs (select 3).
    send(0x41, 3, 0, 0);
    const uint32_t sub = 960 * 1080 * 3;
    EXPECT_EQ(read(0, 0x3C), 0x80000000u | sub);
    EXPECT_EQ(read(1, 0x3C), 0x80000000u | sub);
    readSubFrame(0, 7, 0, sub, false);
    readSubFrame(1, 7, 0, sub, false);
    // The next frame: the counter moves on, so does e2.
    send(0x44, 15, 0, 0);
    EXPECT_EQ(read(0, 0xA4), 1u);
    EXPECT_EQ(bulk(1, 3000), expected(7, 1, 1, 0, 3000, false));
    // 16-bit elements, read in pieces that cut pixels.
    write(0x60, 0x102);
    send(0x44, 15, 0, 0);
    // 16-bit elements double the byte count of the same picture.
    EXPECT_EQ(read(0, 0x3C), 0x80000000u | sub * 2);
    uint64_t at = 0;
    // Offsets carry on across pieces (0, 1, 5, 1006, 66286), so pieces of 1 and 4 bytes split
    // elements and pixels.
    for (uint32_t piece : {1u, 4u, 1001u, 65280u, 7u}) {
        EXPECT_EQ(bulk(0, piece), expected(7, 0, 2, at, piece, true)) << at;
        at += piece;
    }
    EXPECT_TRUE(refused("LV1A").empty());
}

TEST_F(Board, VByOneLanesChooseTheFpgas)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-F VX1", "serial": "VX1A", "fpgas": 4, "firmware": "VB01", "frame_flags": 2}]})", "VX1A");
    struct Case {
        uint32_t lanes;
        uint8_t mask;
        uint32_t width;
    } cases[] = {{2, 0x2, 1920}, {4, 0x3, 960}, {8, 0xF, 480}};
    uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lanes);
        // The lane count minus one goes from bit 12 upward, with bit 0 set: 2 lanes give 0x1001, 8
        // give 0x7001.
        write(0x60, (c.lanes - 1) << 12 | 1);
        send(0x41, 15, 0, 0);
        for (int f = 0; f < 4; ++f) {
            const bool taking = (c.mask >> f) & 1;
            EXPECT_EQ(read(f, 0x38), taking ? 0x16000033u : 0u) << f;
            // Every FPGA reports the width, taking part or not.
            EXPECT_EQ(read(f, 0xA0), c.width | 1080u << 16) << f;
            // Bit 30 shows alongside the frame counter in this scenario, which sets frame_flags 2.
            EXPECT_EQ(read(f, 0xA4), frame | 1u << 30) << f;
            if (taking) {
                EXPECT_EQ(read(f, 0x3C), 0x80000000u | c.width * 1080 * 3) << f;
                readSubFrame(f, 1, frame, c.width * 1080 * 3, false);
            } else {
                EXPECT_EQ(read(f, 0x3C), 0u) << f;
                EXPECT_TRUE(bulk(f, 100).empty()) << f;
            }
        }
        // Frame done moves every FPGA to the next frame, so the counter follows frame.
        send(0x44, 15, 0, 0);
        ++frame;
    }
    EXPECT_TRUE(refused("VX1A").empty());
}

TEST_F(Board, ReadsContinueWithinAFrameAndFrameDoneStartsTheNext)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-F VX1", "serial": "VX1A", "fpgas": 2, "firmware": "VA01",
         "video": {"width": 16, "height": 2}}]})", "VX1A");
    // Only FPGA 1 is armed; 16 x 2 pixels at three bytes are 96 bytes.
    send(0x41, 2, 0, 0);
    // 16 x 2 pixels on FPGA 1: 96 bytes, asked for in three pieces; the last
    // delivery is short at the sub-frame's end.
    EXPECT_EQ(bulk(1, 40), expected(1, 1, 0, 0, 40, false));
    EXPECT_EQ(bulk(1, 40), expected(1, 1, 0, 40, 40, false));
    EXPECT_EQ(bulk(1, 40), expected(1, 1, 0, 80, 16, false));
    EXPECT_TRUE(bulk(1, 40).empty());
    // Arm restarts the frame's read; frame done moves to the next frame.
    send(0x41, 2, 0, 0);
    EXPECT_EQ(bulk(1, 10), expected(1, 1, 0, 0, 10, false));
    for (uint32_t n = 1; n <= 3; ++n) {
        // After each frame done the next frame's 96 bytes are readable whole without arming again.
        send(0x44, 15, 0, 0);
        EXPECT_EQ(read(1, 0xA4), n);
        EXPECT_EQ(bulk(1, 96), expected(1, 1, n, 0, 96, false));
    }
    edit("VX1A", [](Ft2232h& chip) { EXPECT_EQ(chip.board().framesDone(), 3); });
}

TEST_F(Board, BulkReadsTheBoardCannotTakeAreRefused)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"serial": "LV1A", "fpgas": 2, "firmware": "LA01"}]})", "LV1A");
    send(0x41, 3, 0, 0);
    // Exactly 65280 bytes is the largest request the board takes.
    EXPECT_EQ(bulk(0, 65280).size(), 65280u);
    struct Case {
        std::vector<uint8_t> p;
        const char* why;
    } cases[] = {
        {packet(0x42, 1, 0, 65281), "command 0x42: byte count 65281 outside 1..65280"},
        {packet(0x42, 1, 0, 0), "command 0x42: byte count 0 outside 1..65280"},
        {packet(0x42, 3, 0, 10), "command 0x42: FPGA select 0x03 must name one FPGA"},
        {packet(0x42, 4, 0, 10), "command 0x42: FPGA select 0x04 names no FPGA of the board"},
        {packet(0x42, 1, 0x3C, 10), "command 0x42: register must be 0"},
        {packet(0x46, 1, 0, 10), "command 0x46: FPGA 0 runs no timing measurement"},
        {packet(0x47, 1, 0, 0), "command 0x47: FPGA 0 runs no timing measurement"},
        {packet(0x45, 8, 0, 0), "command 0x45: FPGA mask 0x08 names no FPGA of the board"},
        {packet(0x45, 1, 0, 1), "command 0x45: register and value must be 0"},
    };
    for (const Case& c : cases) {
        DWORD n = 0;
        std::vector<uint8_t> p = c.p;
        ASSERT_EQ(FT_Write(data, p.data(), 12, &n), FT_OK);
        EXPECT_TRUE(drain().empty()) << c.why;
        // Each bad packet gets no reply and adds one refusal.
        ASSERT_FALSE(refused("LV1A").empty());
        EXPECT_EQ(refused("LV1A").back(), c.why);
    }
    // One refusal per case and none from the valid read above.
    EXPECT_EQ(refused("LV1A").size(), std::size(cases));
    // A front-end reset restarts the read of the current frame.
    send(0x45, 1, 0, 0);
    EXPECT_EQ(bulk(0, 12), expected(1, 0, 0, 0, 12, false));
    edit("LV1A", [](Ft2232h& chip) {
        EXPECT_EQ(chip.board().frontEndResets(0), 1);
        EXPECT_EQ(chip.board().frontEndResets(1), 0);
    });
}

TEST_F(Board, MiniLvdsStreamsBytesPerLineTimesLines)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-E MLC", "serial": "ML1A", "fpgas": 2, "firmware": "MB01", "tag": 3}]})", "ML1A");
    // Nothing to capture before the geometry is set.
    send(0x41, 3, 0, 0);
    EXPECT_EQ(read(0, 0x3C), 0u);
    write(0x60, 12u << 16 | 0x200);  // 12 bytes per line, frame capture mode
    write(0x64, 4);                  // 4 lines
    // 12 bytes per line times 4 lines are 48 bytes, with the ready bit set.
    EXPECT_EQ(read(0, 0x3C), 0x80000000u | 48);
    EXPECT_EQ(read(1, 0x3C), 0u);  // one channel: FPGA 0 alone
    auto stream = [](uint32_t f, uint32_t n, uint64_t from, size_t count) {
        std::vector<uint8_t> v;
        // streamByte(tag, FPGA, byte offset, frame) gives the expected stream byte.
        for (uint64_t b = from; b < from + count; ++b) v.push_back(pattern::streamByte(3, f, b, n));
        return v;
    };
    EXPECT_EQ(bulk(0, 30), stream(0, 0, 0, 30));
    // Only the 18 bytes left of the 48 come back.
    EXPECT_EQ(bulk(0, 30), stream(0, 0, 30, 18));
    // More than one channel: twice the bytes, from both FPGAs.
    write(0x60, 12u << 16 | 0x100);
    // After frame done the next frame is ready on both FPGAs without arming again, each with 96
    // bytes.
    send(0x44, 15, 0, 0);
    EXPECT_EQ(read(0, 0x3C), 0x80000000u | 96);
    EXPECT_EQ(read(1, 0x3C), 0x80000000u | 96);
    EXPECT_EQ(bulk(0, 96), stream(0, 1, 0, 96));
    // Asking for 200 returns the 96 the sub-frame holds.
    EXPECT_EQ(bulk(1, 200), stream(1, 1, 0, 96));
}

TEST_F(Board, SourceAndFaultsShowInStat1AndKeepFramesFromBeingReady)
{
    struct Case {
        const char* firmware;
        const char* extra;  // keys added to the instrument
        uint32_t stat1;     // FPGA 1, armed, 2 lanes
        bool ready;
    } cases[] = {
        {"VA01", "", 0x16000033, true},
        {"VA01", R"(, "video": {"connected": false})", 0, false},
        {"VGB1", R"(, "video": {"connected": false})", 0x16000033, true},  // its own pattern
        {"VA01", R"(, "faults": {"never_valid": true})", 0, false},
        {"VA01", R"(, "faults": {"never_locks": true})", 0x16000000, false},
        {"VA01", R"(, "faults": {"pending_trigger": true})", 0x16000233, false},
        {"VA01", R"(, "faults": {"locked_no_data": true})", 0x16000037, false},
        {"LA01", R"(, "faults": {"pending_trigger": true})", 0, false},  // FPGA 1 takes no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + c.extra);
        // data is null in the first case; later cases close the previous channel before installing
        // the next scenario.
        if (data) close(data);
        use(std::string(R"({"instruments": [], "ftdi_instruments": [{"model": "KVX-F VX1", "serial": "VX1A",
            "fpgas": 2, "firmware": ")") + c.firmware + "\"" + c.extra + "}]}",
            "VX1A");
        send(0x41, 3, 0, 0);
        EXPECT_EQ(read(1, 0x38), c.stat1);
        // Bit 31 is the ready bit, and bulk data comes back only when it is set.
        EXPECT_EQ(read(1, 0x3C) >> 31, c.ready ? 1u : 0u);
        EXPECT_EQ(bulk(1, 30).size(), c.ready ? 30u : 0u);
    }
}

TEST_F(Board, ShortReadAndFormatChangeHappenOnce)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"serial": "LV1A", "firmware": "LA01", "video": {"width": 64, "height": 4},
         "faults": {"short_read": true, "format_change": true}}]})", "LV1A");
    send(0x41, 1, 0, 0);
    EXPECT_EQ(read(0, 0xA0), 64u | 4u << 16);
    // The height changes for a single read and then returns to 4.
    EXPECT_EQ(read(0, 0xA0), 64u | 3u << 16);  // changed between two reads
    EXPECT_EQ(read(0, 0xA0), 64u | 4u << 16);
    // The first bulk request of 100 delivers only 50 bytes; the next one goes on from byte 50 and
    // delivers in full.
    EXPECT_EQ(bulk(0, 100), expected(1, 0, 0, 0, 50, false));  // half delivered
    EXPECT_EQ(bulk(0, 100), expected(1, 0, 0, 50, 100, false));
    EXPECT_EQ(read(0, 0xA0), 64u | 4u << 16);
}

TEST_F(Board, FrameRateSpacesTheFrames)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"serial": "LV1A", "firmware": "LA01", "video": {"width": 8, "height": 1, "fps": 1}}]})", "LV1A");
    send(0x41, 1, 0, 0);
    // At 1 frame per second the frame is not ready right after arming.
    EXPECT_EQ(read(0, 0x3C) >> 31, 0u);  // a second per frame
    int polls = 0;
    while (read(0, 0x3C) >> 31 == 0 && polls++ < 500) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 8 x 1 pixels at three bytes are 24 bytes.
    EXPECT_EQ(bulk(0, 24).size(), 24u);
    send(0x44, 15, 0, 0);
    EXPECT_EQ(read(0, 0x3C) >> 31, 0u);
    // After frame done the next frame waits for its second again.
    EXPECT_TRUE(bulk(0, 24).empty());
}

TEST_F(Board, TimingBlocksPerFpgaAndSide)
{
    use(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-F VX1", "serial": "VM1A", "fpgas": 4, "firmware": "VM01",
         "timing": {"set": [{"lane": 3, "word": 17, "value": 241}, {"word": 57, "value": 9}],
                    "drift": [{"lane": 0, "word": 29, "value": 4242, "after_ms": 1000}]}}]})", "VM1A");
    // 7 in bits 12 upward selects 8 lanes, spread over four FPGAs with two sides each.
    write(0x60, 7u << 12);  // 8 lanes
    auto words = [&](int fpga, int side) {
        // A block is 232 bytes, 58 words of 4 bytes (words 0 to 57, the range the scenario
        // accepts); side 0 is read with 0x42 and ended with 0x44, side 1 with 0x46 and 0x47.
        std::vector<uint8_t> b = bulk(fpga, 232, side ? 0x46 : 0x42);
        std::vector<uint32_t> w(b.size() / 4);
        // The bytes are copied into words in host byte order.
        std::memcpy(w.data(), b.data(), w.size() * 4);
        send(side ? 0x47 : 0x44, uint8_t(1 << fpga), 0, 0);
        return w;
    };
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(read(f, 0x38), 0x16000033u) << f;
        EXPECT_EQ(read(f, 0x3C), 0x80000000u | 232) << f;
        // Register 0x3C reports side 0's block and 0x40 side 1's, each ready with 232 bytes.
        EXPECT_EQ(read(f, 0x40), 0x80000000u | 232) << f;
    }
    const std::vector<uint32_t> a0 = words(0, 0);
    ASSERT_EQ(a0.size(), 58u);
    // 1080p60 seen by each of 8 lanes.
    EXPECT_EQ(a0[0], 0u);
    EXPECT_EQ(a0[1], 1666666u);
    EXPECT_EQ(a0[17], 240u);
    EXPECT_EQ(a0[20], 35u);
    EXPECT_EQ(a0[26], 275u);
    // 2200 x 1125 / 8 = 309375.
    EXPECT_EQ(a0[29], 2200u * 1125 / 8);
    // The set entry without a lane shows on lane 0 too.
    EXPECT_EQ(a0[57], 9u);
    // What a viewer derives over 8 lanes: total and blanking lines.
    const uint32_t hTotal = (a0[17] + a0[20]) * 8;
    EXPECT_EQ(hTotal, 2200u);
    EXPECT_EQ(a0[29] * 8 / hTotal, 1125u);
    // 309375 x 8 / 2200 = 1125 lines; a difference of 12375 between words 23 and 20 gives 12375 x
    // 8 / 2200 = 45.
    EXPECT_EQ((a0[23] - a0[20]) * 8 / hTotal, 45u);
    // FPGA 1's side 1 carries lane 3's override of word 17, its side 0 does not, and FPGA 0's side
    // 0 shows lane 0's drift.
    const std::vector<uint32_t> b1 = words(1, 1);  // lane 3
    EXPECT_EQ(b1[17], 241u);
    EXPECT_EQ(words(1, 0)[17], 240u);
    // Word 0 counts the blocks done on that side; lane 0 drifts after 1 s.
    const std::vector<uint32_t> again = words(0, 0);
    EXPECT_EQ(again[0], 1u);
    EXPECT_EQ(again[29], 2200u * 1125 / 8);
    // 1100 ms passes the drift's after_ms of 1000.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(words(0, 0)[29], 4242u);
    // FPGA 0's other side does not drift.
    EXPECT_EQ(words(0, 1)[29], 2200u * 1125 / 8);
    // Pieces of a block continue; the block ends at its length.
    EXPECT_EQ(bulk(2, 200).size(), 200u);
    // 232 - 200 = 32 bytes are left in the block.
    EXPECT_EQ(bulk(2, 200).size(), 32u);
    edit("VM1A", [](Ft2232h& chip) {
        // Side 0 of FPGA 0 was finished three times by words (twice before the drift, once after),
        // side 1 once.
        EXPECT_EQ(chip.board().timingDone(0, 0), 3);
        EXPECT_EQ(chip.board().timingDone(0, 1), 1);
        EXPECT_TRUE(chip.board().refused().empty());
    });
}

// A configuration double: the chain lists fewer devices than the board
// holds FPGAs.
struct OneDevice : vkvx::sim::ftdi::FpgaConfiguration {
    std::string id;
    // One FPGA listed, and the same identifier whatever index is asked.
    int fpgaCount() const override { return 1; }
    std::string loadedIdentifier(int) const override { return id; }
};

TEST_F(Board, EveryFpgaLoadsTheChainsConfigurationAndStartsAfresh)
{
    use(R"({"instruments": [], "ftdi_instruments": [{"serial": "LV1A", "fpgas": 2}]})", "LV1A");
    OneDevice chain;
    // The configuration is attached as the second argument; the first is left null.
    edit("LV1A", [&](Ft2232h& chip) { chip.attach(nullptr, &chain); });
    send(0x81, 3, 4, 0);
    EXPECT_TRUE(drain().empty());  // blank
    chain.id = "LA01";
    // Although the configuration lists one FPGA, FPGA 1 reports its identifier too.
    EXPECT_EQ(read(1, 4), 0x3130414Cu);
    write(0x60, 0x100);
    EXPECT_EQ(read(1, 0x60), 0x100u);
    chain.id = "VA01";
    // A new identifier means a new configuration: the value written to 0x60 is gone.
    EXPECT_EQ(read(1, 0x60), 0u);  // a new configuration's registers
    EXPECT_EQ(read(0, 4), 0x31304156u);
    // chain is local to the test, so it is detached before it goes out of scope.
    edit("LV1A", [&](Ft2232h& chip) { chip.attach(nullptr, nullptr); });
}

}  // namespace
