// The simulated instrument's link services at the driver level: the EDID
// memories of sinks and attached sinks (checked with edid-decode), the DPCD
// against the link registers, the output pattern generators measured on a
// looped-back sink, the CRCs of the received picture, the CRC checker,
// InfoFrames, capture state and ARC registers, and their faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "SimUsb3.h"
#include "sim_driver.h"
#include "sim_wire.h"
#include "transport/usb/UsbDevice.h"

using vkvx::sim::Instrument;
using vkvx::sim::Simulator;
using vkvx::usb::getLe32;
using vkvx::usb::UsbDriverDevice;
using vkvx::usb::UsbEndPoint;

using namespace sim_wire;

namespace {

// Connector bases and the register pairs of the EDID and DPCD ports.
constexpr uint32_t kDprx = 0x1000, kDptx = 0x1200, kHdmiSink = 0x1400, kHdmiSource = 0x1800;
constexpr uint32_t kDsb = 0x100, kSel = kDsb + 0x10;

struct Port {
    uint32_t address, fifo;
};
constexpr Port kEdidHdmiSink{kHdmiSink + 0x08, kHdmiSink + 0x09}, kEdidDprx{kDprx + 0x14, kDprx + 0x15},
    kEdidHdmiSource{kHdmiSource + 0x10, kHdmiSource + 0x11}, kEdidDptx{kDptx + 0x10, kDptx + 0x11};
constexpr Port kDpcdDprx{kDprx + 0x16, kDprx + 0x17}, kDpcdDptx{kDptx + 0x12, kDptx + 0x13};

std::string instrument(const std::string& keys, const std::string& model = "KVX-P13")
{
    return R"({"instruments":[{"model":")" + model + R"(","serial":"1A2B3C4D5E6F7G8H")" +
           (keys.empty() ? "" : "," + keys) + "}]}";
}

const char* kPlugged = R"("inputs":{
    "hdmi_in":{"video":{"width":1920,"height":1080,"fps":60},
               "audio":{"rate":48000,"bits":16,"channels":2}},
    "dp_in":{"video":{"width":1280,"height":720,"fps":60,"encoding":3},
             "lanes":2,"bit_rate":10,"voltage_swing":[1,2],"pre_emphasis":[3,0]},
    "hdmi_out":{"sink":true},
    "dp_out":{"sink":true,"lanes":1,"bit_rate":6}})";

const char* kLooped = R"("output_tpgs":2,"inputs":{"dp_in":{"loopback":"dp_out"},"hdmi_in":{"loopback":"hdmi_out"}})";

// What edid-decode --check says of the bytes; empty when it passes them
// without a failure or a warning.
std::string edidDecodeProblems(const std::vector<uint8_t>& edid)
{
    char path[] = "/tmp/sim_link_edid_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "no temporary file";
    const bool written = write(fd, edid.data(), edid.size()) == ssize_t(edid.size());
    close(fd);
    std::string out;
    if (written) {
        const std::string cmd = std::string("edid-decode --check ") + path + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return "edid-decode cannot be run";
        char buf[4096];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = pclose(p);
        const bool clean = status == 0 && out.find("Warnings:") == std::string::npos &&
                           out.find("Failures:") == std::string::npos;
        if (clean) out.clear();
        else if (out.empty()) out = "edid-decode failed";
    } else {
        out = "cannot write the EDID";
    }
    unlink(path);
    return out;
}

class Link : public usb3_test::DriverLevel {
protected:
    // The EDID through a port as a reader takes it: piece by piece, as many
    // pieces as the base block's extension count announces.
    std::vector<uint8_t> readEdid(Port p)
    {
        std::vector<uint8_t> edid;
        for (uint32_t piece = 0, pieces = 1; piece < pieces; ++piece) {
            if (!write(p.address, piece)) return {};
            auto w = fifo(p.fifo, 32);
            if (!w || w->size() != 32) return {};
            for (uint32_t x : *w) {
                for (int k = 0; k < 4; ++k) edid.push_back(uint8_t(x >> (8 * k)));
            }
            if (piece == 0) pieces = 1 + edid[126];
        }
        return edid;
    }
    std::optional<std::vector<uint8_t>> readDpcd(Port p, uint32_t address, uint32_t count)
    {
        if (!write(p.address, address)) return std::nullopt;
        auto w = fifo(p.fifo, count);
        if (!w || w->size() != count) return std::nullopt;
        std::vector<uint8_t> b;
        for (uint32_t x : *w) b.push_back(uint8_t(x));
        return b;
    }
    bool writeDpcd(Port p, uint32_t address, const std::vector<uint32_t>& bytes)
    {
        return write(p.address, address) && fifoWrite(p.fifo, bytes);
    }
    // Waits (up to 2 s) for a register to show the bits.
    bool waitFor(uint32_t address, uint32_t bits)
    {
        for (int i = 0; i < 200; ++i) {
            if ((value(address) & bits) == bits) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// ---- EDID ----

TEST_F(Link, EdidOfEverySinkDecodesCleanly)
{
    start(instrument(kPlugged));
    for (Port p : {kEdidHdmiSink, kEdidDprx, kEdidHdmiSource, kEdidDptx}) {
        const std::vector<uint8_t> edid = readEdid(p);
        ASSERT_EQ(edid.size(), 256u) << std::hex << p.address;
        const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        EXPECT_TRUE(std::equal(header, header + 8, edid.begin()));
        EXPECT_EQ(edid[128], 0x02) << "a CTA-861 extension";
        EXPECT_EQ(edidDecodeProblems(edid), "") << std::hex << p.address;
    }
    // The preferred timing is the source's mode: 1280 x 720 on dp_in.
    const std::vector<uint8_t> dp = readEdid(kEdidDprx);
    EXPECT_EQ(dp[56] | (dp[58] >> 4) << 8, 1280);
    EXPECT_EQ(dp[59] | (dp[61] >> 4) << 8, 720);

    // More extensions, and an EDID of the scenario's own.
    start(instrument(R"("inputs":{"hdmi_in":{"edid":{"extensions":0}},"dp_in":{"edid":{"extensions":3}}})"));
    EXPECT_EQ(readEdid(kEdidHdmiSink).size(), 128u);
    const std::vector<uint8_t> four = readEdid(kEdidDprx);
    EXPECT_EQ(four.size(), 512u);
    EXPECT_EQ(edidDecodeProblems(four), "");
    EXPECT_EQ(edidDecodeProblems(readEdid(kEdidHdmiSink)), "");

    // Connector 0 of a KVX-P30, the USB-C port in the PD controller's block.
    start(instrument("", "KVX-P30"));
    const std::vector<uint8_t> usbc = readEdid({0xE08, 0xE09});
    EXPECT_EQ(usbc.size(), 256u);
    EXPECT_EQ(edidDecodeProblems(usbc), "");
    EXPECT_EQ(value(0xE40), 0x00010002u) << "still the PD controller";
    EXPECT_TRUE(write(0xE44, 0x0001));
    EXPECT_FALSE(write(0xE44, 0x10000));

    std::string error;
    EXPECT_FALSE(Simulator::fromJson(instrument(R"("inputs":{"hdmi_in":{"edid":[0,255]}})"), &error));
    EXPECT_NE(error.find("128-byte blocks"), std::string::npos) << error;
    EXPECT_FALSE(Simulator::fromJson(instrument(R"("inputs":{"hdmi_in":{"edid":"mine"}})"), &error));
}

TEST_F(Link, EveryExampleScenarioPresentsEdidAndDpcd)
{
    const std::string dir = VKVX_SIM_SCENARIOS;
    DIR* d = opendir(dir.c_str());
    ASSERT_TRUE(d);
    int files = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        std::string error;
        std::unique_ptr<Simulator> s = Simulator::fromFile(dir + "/" + name, &error);
        ASSERT_TRUE(s) << error;
        // A bench of FTDI instruments only has no USB 3 sinks.
        if (!s->edit("", [](Instrument&) {})) continue;
        ++files;
        // The first instrument's sinks: an EDID edid-decode accepts, and a
        // DPCD whose revision and lane count are set.
        Instrument first = s->snapshot("");
        for (const vkvx::sim::SinkMemory* m : {&first.inputs.dpIn.memory, &first.inputs.hdmiIn.memory}) {
            if (first.typeC() && m == &first.inputs.hdmiIn.memory) continue;
            ASSERT_EQ(m->edid.size(), 1024u) << name;
            const size_t blocks = 1 + m->edid[126];
            EXPECT_EQ(edidDecodeProblems(std::vector<uint8_t>(m->edid.begin(), m->edid.begin() + long(128 * blocks))),
                      "")
                << name;
        }
        sim = std::move(s);
        dev = std::make_unique<UsbDriverDevice>(sim->backend());
        if (dev->OpenIndex(0) && read(3)) {
            auto caps = readDpcd(kDpcdDprx, 0, 3);
            ASSERT_TRUE(caps) << name;
            EXPECT_NE((*caps)[0], 0) << name;
            EXPECT_EQ((*caps)[2] & 0x1F, first.inputs.dpIn.link.lanes) << name;
            EXPECT_EQ(readEdid(kEdidDprx).size(), 128u * (1 + first.inputs.dpIn.memory.edid[126])) << name;
        }
        dev.reset();
        sim.reset();
    }
    closedir(d);
    EXPECT_GE(files, 4);
}

TEST_F(Link, EdidWritesReadBackAndTheStrictnessHolds)
{
    start(instrument(kPlugged));
    // A whole new EDID: the default's bytes made in another week, checksum
    // fixed, written piece by piece.
    std::vector<uint8_t> edid = readEdid(kEdidHdmiSink);
    ASSERT_EQ(edid.size(), 256u);
    edid[16] = 0x02;
    edid[127] = uint8_t(edid[127] - 1);
    for (uint32_t piece = 0; piece < 2; ++piece) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < 128; i += 4) {
            const uint8_t* b = &edid[128 * piece + i];
            words.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
        }
        ASSERT_TRUE(write(kEdidHdmiSink.address, piece));
        ASSERT_TRUE(fifoWrite(kEdidHdmiSink.fifo, words));
    }
    EXPECT_EQ(readEdid(kEdidHdmiSink), edid);
    EXPECT_EQ(edidDecodeProblems(edid), "");
    EXPECT_TRUE(std::equal(edid.begin(), edid.end(), state().inputs.hdmiIn.memory.edid.begin()));

    // Segment 1 (bytes 256 ...) is the third piece: 0xFF, never written.
    ASSERT_TRUE(write(kEdidHdmiSink.address, 0x100));
    EXPECT_EQ(fifo(kEdidHdmiSink.fifo, 1), (std::vector<uint32_t>{0xFFFFFFFF}));
    ASSERT_TRUE(write(kEdidHdmiSink.address, 2));
    EXPECT_EQ(fifo(kEdidHdmiSink.fifo, 1), (std::vector<uint32_t>{0xFFFFFFFF}));

    EXPECT_FALSE(write(kEdidHdmiSink.address, 0x400)) << "beyond the 1024-byte memory";
    EXPECT_FALSE(write(kEdidHdmiSink.address, 8));
    EXPECT_TRUE(write(kEdidHdmiSink.address, 7));
    EXPECT_FALSE(fifo(kEdidHdmiSink.fifo, 33)) << "more than one piece";
    EXPECT_FALSE(read(kEdidHdmiSink.fifo)) << "a FIFO, not a register";
    // The attached sink's EDID is read only; without a sink there is none.
    ASSERT_TRUE(write(kEdidHdmiSource.address, 0));
    EXPECT_FALSE(fifoWrite(kEdidHdmiSource.fifo, {1, 2}));
    edit([](Instrument& in) { in.inputs.hdmiOut.plugged = false; });
    EXPECT_FALSE(fifo(kEdidHdmiSource.fifo, 32));
}

TEST_F(Link, ShortEdidFifoFault)
{
    start(instrument(std::string(kPlugged) + R"(,"faults":{"edid_short":2})"));
    ASSERT_TRUE(write(kEdidDprx.address, 0));
    EXPECT_EQ(fifo(kEdidDprx.fifo, 32)->size(), 16u);
    EXPECT_EQ(fifo(kEdidDprx.fifo, 25)->size(), 12u);
    auto whole = fifo(kEdidDprx.fifo, 32);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 32u) << "the fault is used up";
    EXPECT_EQ((*whole)[0], 0xFFFFFF00u) << "asked again, the piece starts again";
}

// ---- DPCD ----

TEST_F(Link, DpcdFollowsTheLinkRegisters)
{
    start(instrument(kPlugged));
    // Capabilities from dp_in's link (2 lanes, bit-rate code 10).
    auto caps = readDpcd(kDpcdDprx, 0, 16);
    ASSERT_TRUE(caps);
    EXPECT_EQ((*caps)[0], 0x12);
    EXPECT_EQ((*caps)[1], 10);
    EXPECT_EQ((*caps)[2], 0xC2);
    EXPECT_EQ(value(kDpcdDprx.address), 16u) << "the address advances";
    // Link configuration and status as the link registers say.
    EXPECT_EQ(value(kDprx + 0x0B), 2u);
    auto config = readDpcd(kDpcdDprx, 0x100, 4);
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)[0], 10);
    EXPECT_EQ((*config)[1], 0x82);
    auto status = readDpcd(kDpcdDprx, 0x200, 8);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (std::vector<uint8_t>{0x01, 0x00, 0x77, 0x00, 0x01, 0x01, 0x2D, 0x00}));
    // The source sees no HPD: no link, no lane done.
    ASSERT_TRUE(write(kDprx + 0x11, 0));
    EXPECT_EQ(value(kDprx + 0x0F), 0u);
    status = readDpcd(kDpcdDprx, 0x200, 8);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // The attached sink's DPCD through the source: dp_out's link.
    caps = readDpcd(kDpcdDptx, 0, 3);
    ASSERT_TRUE(caps);
    EXPECT_EQ((*caps)[1], 6);
    EXPECT_EQ((*caps)[2], 0xC1);
    EXPECT_EQ(readDpcd(kDpcdDptx, 0x202, 1), (std::vector<uint8_t>{0x07}));

    // Writable bytes keep what is written; read-only ones refuse the write.
    EXPECT_TRUE(writeDpcd(kDpcdDprx, 0x600, {2}));
    EXPECT_EQ(readDpcd(kDpcdDprx, 0x600, 1), (std::vector<uint8_t>{2}));
    EXPECT_EQ(state().inputs.dpIn.memory.dpcd.at(0x600), 2);
    EXPECT_FALSE(writeDpcd(kDpcdDprx, 0x0FF, {1, 1})) << "0x0FF is a capability";
    EXPECT_FALSE(writeDpcd(kDpcdDprx, 0x300, {0x100}));
    EXPECT_TRUE(writeDpcd(kDpcdDptx, 0x300, std::vector<uint32_t>(252, 7)));
    EXPECT_FALSE(writeDpcd(kDpcdDptx, 0x300, std::vector<uint32_t>(253, 7)));
}

TEST_F(Link, DpcdRefusesAddressesOutsideAndFaultedOnes)
{
    start(instrument(std::string(kPlugged) + R"(,"faults":{"dpcd_refuse":[["0x2000","0x20FF"],"0x3000"]})"));
    EXPECT_FALSE(write(kDpcdDprx.address, 0x100000));
    EXPECT_TRUE(readDpcd(kDpcdDprx, 0xFFFF0, 16));
    EXPECT_FALSE(readDpcd(kDpcdDprx, 0xFFFF0, 17)) << "runs past the DPCD";
    EXPECT_TRUE(readDpcd(kDpcdDprx, 0, 250));
    EXPECT_FALSE(readDpcd(kDpcdDprx, 0, 251));
    EXPECT_TRUE(readDpcd(kDpcdDprx, 0x1FF0, 16));
    EXPECT_FALSE(readDpcd(kDpcdDprx, 0x1FF8, 16));
    EXPECT_FALSE(readDpcd(kDpcdDprx, 0x3000, 1));
    EXPECT_FALSE(writeDpcd(kDpcdDprx, 0x20FF, {1}));
    EXPECT_EQ(value(kDpcdDprx.address), 0x20FFu) << "a refused transfer moves nothing";
    // No DPCD on an HDMI connector, none without an attached sink.
    edit([](Instrument& in) { in.inputs.dpOut.plugged = false; });
    EXPECT_FALSE(readDpcd(kDpcdDptx, 0, 1));

    std::string error;
    EXPECT_FALSE(Simulator::fromJson(instrument(R"("faults":{"dpcd_refuse":["0x100000"]})"), &error));
}

// ---- pattern generators and loop-back ----

TEST_F(Link, GeneratorTimingIsMeasuredOnTheLoopedBackSink)
{
    start(instrument(kLooped));
    // Stream 0: 1920 x 1080 at 60 Hz, total 2200 x 1125, start 192 x 41, sync 44 x 5.
    const uint32_t g0 = 0x1300, g1 = 0x1340, hdmi = 0x1C00;
    const std::vector<uint32_t> p1080 = {1920, 1080, 60, 192, 44, 41, 5, 2200, 1125};
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(write(g0 + 1 + i, p1080[i]));
    EXPECT_EQ(value(kDprx + 0x18), 0u) << "no pattern selected: nothing sent";
    ASSERT_TRUE(write(g0, 4));
    // Stream 1 with negative syncs (two's complement).
    const std::vector<uint32_t> p720 = {1280, 720, 50, 260, uint32_t(-40), 25, uint32_t(-5), 1980, 750};
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(write(g1 + 1 + i, p720[i]));
    ASSERT_TRUE(write(g1, 2));
    // Only two generators: what is written beyond them sends nothing.
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(write(0x1381 + i, p1080[i]));
    ASSERT_TRUE(write(0x1380, 4));
    EXPECT_FALSE(write(g0, 9)) << "no pattern 9";
    EXPECT_FALSE(write(g0 + 0x0A, 1));

    ASSERT_EQ(value(kDprx + 0x18), 14u);
    auto w = fifo(kDprx + 0x19, 14);
    ASSERT_TRUE(w && w->size() == 14);
    auto entry = [&](int k, int word) { return (*w)[size_t(7 * k + word)]; };
    EXPECT_EQ(entry(0, 2), 2200u | 1125u << 16);
    EXPECT_EQ(entry(0, 3), 1920u | 1080u << 16);
    EXPECT_EQ(entry(0, 4), 44u | 5u << 16);
    EXPECT_EQ(entry(0, 5), 192u | 41u << 16);
    EXPECT_EQ(entry(0, 6) >> 24, 0u);
    EXPECT_EQ(entry(1, 4), 0xFFD8u | 0xFFFBu << 16);
    EXPECT_EQ(entry(1, 5), 260u | 25u << 16);
    EXPECT_EQ(entry(1, 6) >> 24, 1u);
    EXPECT_FALSE(fifo(kDprx + 0x19, 29));
    // The CVI block measures stream 0.
    EXPECT_EQ(value(kDsb + 0x60) & 0xC00, 0xC00u);
    EXPECT_EQ(value(kDsb + 0x60 + 9), 60000u);
    EXPECT_EQ(value(kDsb + 0x70), 2200u);
    EXPECT_EQ(value(kDsb + 0x73), 1080u);

    // HDMI: 720 x 480 at 60 Hz with negative syncs.
    const std::vector<uint32_t> p480 = {720, 480, 60, 122, uint32_t(-62), 36, uint32_t(-6), 858, 525};
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(write(hdmi + 1 + i, p480[i]));
    ASSERT_TRUE(write(hdmi, 5));
    auto h = fifo(kHdmiSink + 0x14, 12);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (std::vector<uint32_t>{858, 525, 720, 480, 0, 0, 0, 0, 122, 36, 0xFFC2, 0xFFFA}));
    EXPECT_EQ(value(kHdmiSink + 0x01) & 0x75, 0x75u);
    // The looped-back output's sink is the instrument's own: its EDID.
    EXPECT_EQ(readEdid(kEdidDptx), readEdid(kEdidDprx));
    EXPECT_EQ(readEdid(kEdidHdmiSource), readEdid(kEdidHdmiSink));
    // Disabled again: no video.
    ASSERT_TRUE(write(g0, 0));
    EXPECT_EQ(value(kDsb + 0x60 + 9), 0u);

    std::string error;
    EXPECT_FALSE(Simulator::fromJson(instrument(R"("inputs":{"dp_in":{"loopback":"hdmi_out"}})"), &error));
    EXPECT_FALSE(Simulator::fromJson(
        instrument(R"("inputs":{"dp_in":{"loopback":"dp_out"},"dp_out":{"sink":true}})"), &error));
}

// ---- CRCs ----

class Crc : public Link {
protected:
    // The CRCs of the next n frames of the selected input.
    std::vector<uint32_t> crcs(uint32_t n)
    {
        if (!write(0x1C4, n) || !waitFor(0x1C3, 1)) return {};
        if (value(0x1C0) != n || !write(0x1C1, 0)) return {};
        return fifo(0x1C2, 2 * n).value_or(std::vector<uint32_t>{});
    }
    void programLoop(uint32_t pattern)
    {
        const std::vector<uint32_t> t = {320, 240, 60, 40, 8, 10, 2, 400, 260};
        for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(write(0x1301 + i, t[i]));
        ASSERT_TRUE(write(0x1300, pattern));
    }
};

TEST_F(Crc, EqualFramesGiveEqualCrcsAndAPatternChangeChangesThem)
{
    start(instrument(kLooped));
    programLoop(4);
    ASSERT_TRUE(write(kSel, 4));
    const std::vector<uint32_t> white = crcs(3);
    ASSERT_EQ(white.size(), 6u);
    EXPECT_EQ(white[0], white[2]);
    EXPECT_EQ(white[0], white[4]);
    EXPECT_EQ(white[1] & 0xFFFF, white[3] & 0xFFFF);
    EXPECT_EQ((white[3] >> 24), ((white[1] >> 24) + 1) & 0x7F) << "tags count the frames";
    EXPECT_TRUE(fifo(0x1C2, 2)->empty()) << "all read";

    ASSERT_TRUE(write(0x1300, 5));
    const std::vector<uint32_t> red = crcs(2);
    ASSERT_EQ(red.size(), 4u);
    EXPECT_NE(red[0], white[0]);
    ASSERT_TRUE(write(0x1300, 4));
    const std::vector<uint32_t> again = crcs(1);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], white[0]);
    EXPECT_EQ(again[1] & 0xFFFF, white[1] & 0xFFFF);

    // The receiver's DPCD gives the same CRCs while TEST_SINK is started.
    EXPECT_EQ(readDpcd(kDpcdDprx, 0x240, 6), (std::vector<uint8_t>(6, 0)));
    ASSERT_TRUE(writeDpcd(kDpcdDprx, 0x270, {1}));
    auto dpcd = readDpcd(kDpcdDprx, 0x240, 6);
    ASSERT_TRUE(dpcd);
    EXPECT_EQ(uint32_t((*dpcd)[0] | (*dpcd)[1] << 8 | (*dpcd)[2] << 16 | (*dpcd)[3] << 24), white[0]);

    // The test pattern of a scenario source moves: its frames differ.
    start(instrument(kPlugged));
    ASSERT_TRUE(write(kSel, 3));
    const std::vector<uint32_t> moving = crcs(2);
    ASSERT_EQ(moving.size(), 4u);
    EXPECT_NE(moving[0], moving[2]);
    // Nothing arrives without video; the count asked is checked.
    ASSERT_TRUE(write(kSel, 0));
    ASSERT_TRUE(write(0x1C4, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(value(0x1C3), 0u);
    EXPECT_FALSE(write(0x1C4, 1025));
    EXPECT_FALSE(write(0x1C0, 1)) << "read only";

    // A device that holds more entries than asked: 10 for 3.
    start(instrument(std::string(kLooped) + R"(,"faults":{"crc_surplus":7})"));
    programLoop(3);
    ASSERT_TRUE(write(kSel, 4));
    ASSERT_TRUE(write(0x1C4, 3));
    ASSERT_TRUE(waitFor(0x1C3, 1));
    EXPECT_EQ(value(0x1C0), 10u);
    EXPECT_EQ(value(0x1C4), 3u);
    EXPECT_EQ(fifo(0x1C2, 256)->size(), 20u);
}

TEST_F(Crc, CheckerComparesFramesWithLoadedEntries)
{
    start(instrument(kLooped));
    programLoop(4);
    ASSERT_TRUE(write(kSel, 4));
    const std::vector<uint32_t> white = crcs(1);
    ASSERT_EQ(white.size(), 2u);

    // Configure (input 4, three frames), load the white entry, start.
    const uint32_t config[7] = {4, 3, 0, 0, 0, 0, 0};
    for (uint32_t k : {0u, 2u, 6u, 3u, 5u, 4u, 1u}) ASSERT_TRUE(write(0xAAAD + k, config[k]));
    ASSERT_TRUE(fifoWrite(0xAAB4, {white[0], white[1] & 0xFFFF}));
    ASSERT_TRUE(write(0xAAAA, 1));
    EXPECT_FALSE(write(0xAAAD, 4)) << "configuration is refused while running";
    ASSERT_TRUE(waitFor(0xAAAA, 2));
    uint32_t status = value(0xAAAA);
    EXPECT_EQ(status & 7, 2u) << "done, no difference";
    EXPECT_EQ(status >> 8, 3u);
    auto results = fifo(0xAAAC, 8);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*results)[size_t(2 * i)], white[0]);
        EXPECT_EQ((*results)[size_t(2 * i + 1)] >> 24, uint32_t(i)) << "frame index, no difference bit";
    }

    // Red frames differ from the white entry.
    ASSERT_TRUE(write(0x1300, 5));
    ASSERT_TRUE(fifoWrite(0xAAB4, {white[0], white[1] & 0xFFFF}));
    ASSERT_TRUE(write(0xAAAA, 1));
    ASSERT_TRUE(waitFor(0xAAAA, 2));
    EXPECT_EQ(value(0xAAAA) & 4, 4u);
    results = fifo(0xAAAC, 2);
    ASSERT_TRUE(results && results->size() == 2);
    EXPECT_EQ((*results)[1] >> 24 & 0x40, 0x40u);
    ASSERT_TRUE(write(0xAAAA, 0));
    EXPECT_FALSE(write(0xAAAA, 2));
    EXPECT_FALSE(write(0xAAAD, 6)) << "no input 6";
    EXPECT_FALSE(fifoWrite(0xAAB4, {1, 2, 3})) << "whole entries only";
}

// ---- InfoFrames, capture state, ARC ----

TEST_F(Link, InfoFramesAndTheirChangeBits)
{
    start(instrument(kPlugged));
    // HDMI: vendor-specific (bit 11), AVI (12) and audio (14).
    EXPECT_EQ(value(kHdmiSink + 0x0D), 0x5800u);
    value(kHdmiSink + 0x0C);  // what arrived at first, now seen
    EXPECT_EQ(value(kHdmiSink + 0x0C), 0u);
    ASSERT_TRUE(write(kHdmiSink + 0x0E, 12));
    auto avi = fifo(kHdmiSink + 0x0F, 64);
    ASSERT_TRUE(avi);
    ASSERT_EQ(avi->size(), 8u);
    EXPECT_EQ((*avi)[0] & 0xFFFFFF, 0x0D0282u) << "header bytes, then a fill byte";
    EXPECT_EQ((*avi)[2] & 0xFF, 16u) << "VIC 16";
    // Checksum: header and payload add up to 0.
    uint32_t sum = 0;
    for (size_t i = 0; i < 32; ++i) {
        if (i != 3) sum += ((*avi)[i / 4] >> (8 * (i % 4))) & 0xFF;
    }
    EXPECT_EQ(sum & 0xFF, 0u);

    // The source changes format: the AVI InfoFrame changes, the others do not.
    edit([](Instrument& in) {
        in.inputs.hdmiIn.video.format.width = 1280;
        in.inputs.hdmiIn.video.format.height = 720;
    });
    EXPECT_EQ(value(kHdmiSink + 0x0C), 1u << 12);
    EXPECT_EQ(value(kHdmiSink + 0x0C), 0u) << "a read clears it";
    avi = fifo(kHdmiSink + 0x0F, 8);
    ASSERT_TRUE(avi && avi->size() == 8);
    EXPECT_EQ((*avi)[2] & 0xFF, 4u) << "VIC 4";
    // Audio gone: its bit changes and it is no longer available.
    edit([](Instrument& in) { in.inputs.hdmiIn.audio.present = false; });
    EXPECT_EQ(value(kHdmiSink + 0x0C), 1u << 14);
    EXPECT_EQ(value(kHdmiSink + 0x0D), 0x1800u);
    ASSERT_TRUE(write(kHdmiSink + 0x0E, 14));
    EXPECT_TRUE(fifo(kHdmiSink + 0x0F, 8)->empty());
    EXPECT_FALSE(write(kHdmiSink + 0x0E, 22));
    EXPECT_FALSE(write(kHdmiSink + 0x0D, 0)) << "read only";

    // DisplayPort: the bitmap of types 0x81 and 0x82 (no audio on dp_in).
    auto bitmap = fifo(kDprx + 0x29, 8);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(*bitmap, (std::vector<uint32_t>{0, 0, 0, 0, 0x06, 0, 0, 0}));
    ASSERT_TRUE(write(kDprx + 0x2A, 0x82));
    auto sdp = fifo(kDprx + 0x2B, 16);
    ASSERT_TRUE(sdp);
    ASSERT_EQ(sdp->size(), 9u);
    EXPECT_EQ((*sdp)[0], 0x481B8200u);
    EXPECT_EQ((*sdp)[1] & 0xFFFF, 0x0D02u) << "version 2, length 13";
    EXPECT_EQ(((*sdp)[1] >> 24) >> 5, 1u) << "YCbCr 4:2:2";
    EXPECT_FALSE(write(kDprx + 0x2A, 0x100));
}

TEST_F(Link, CaptureStateAndArcRegistersAreChecked)
{
    start(instrument(kPlugged));
    struct Case {
        uint32_t address, good, bad;
    };
    const Case cases[] = {
        {kDprx + 0x22, 0xFFFF, 0x10000},    {kDptx + 0x22, 0x0006, 0x10000},
        {kHdmiSink + 0x23, 0x0003, 0x10000}, {kHdmiSource + 0x22, 0x0001, 0x10000},
        {kHdmiSink + 0x18, 1, 2},            {kHdmiSink + 0x19, 0xABCD, 0x10000},
        {kHdmiSource + 0x18, 1, 2},          {kDsb + 0x17, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(write(c.address, c.good)) << std::hex << c.address;
        EXPECT_EQ(value(c.address), c.good) << std::hex << c.address;
        EXPECT_FALSE(write(c.address, c.bad)) << std::hex << c.address;
        EXPECT_EQ(value(c.address), c.good) << std::hex << c.address;
    }
    EXPECT_FALSE(write(kDptx + 0x18, 1)) << "no ARC on DisplayPort";
    EXPECT_FALSE(write(kDprx + 0x18, 1)) << "the stream-attribute count is read only";
}

}  // namespace
