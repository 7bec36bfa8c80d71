// The simulated instrument is as strict as a device: requests checked field
// by field and refused on the wire, answers cut into packets of the
// endpoint's size with zero-length packets, port cycles that end old handles,
// scenarios checked against their schema, and fault rules aimed at one
// request.  Driven through the library's driver layer (UsbDriverDevice) with
// hand-made requests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_fixture.h"
#include "sim_wire.h"
#include "transport/usb/UsbDevice.h"

using vkvx::sim::Simulator;
using vkvx::usb::getLe32;
using vkvx::usb::UsbDriverDevice;
using vkvx::usb::UsbEndPoint;

using namespace sim_wire;

namespace {


// Result of one IN transfer: ok is what Transfer returned, length the byte count it reported, usbd
// the endpoint's USBD status afterwards, and data only the bytes that arrived.
struct In {
    bool ok = false;
    uint32_t length = 0;
    uint32_t usbd = 0;
    std::vector<uint8_t> data;
    // Reads little-endian word i from bytes 4*i to 4*i+3; an answer too short to hold it gives
    // 0xFFFFFFFF, so a short answer fails the comparisons instead of reading past the end. With a
    // 16-byte answer, word(3) reads bytes 12 to 15 and word(4) gives 0xFFFFFFFF.
    uint32_t word(size_t i) const { return data.size() >= 4 * i + 4 ? getLe32(&data[4 * i]) : 0xFFFFFFFF; }
};

// One simulated instrument reached through the driver layer.
class Wire : public ::testing::Test {
protected:
    // One instrument with no packet sizes or faults; subclasses override this to change the
    // simulated device that SetUp builds.
    virtual std::string scenario() const { return R"({"instruments":[{"serial":"1A2B3C4D5E6F7G8H"}]})"; }
    void SetUp() override { start(scenario()); }
    // Rebuilds the simulator from scenario text and opens a fresh handle on it; the handle is
    // dropped first, before the simulator whose backend it was opened on is replaced.
    void start(const std::string& text)
    {
        dev.reset();
        std::string error;
        sim = Simulator::fromJson(text, &error);
        // ASSERT_TRUE leaves only this helper, so after a bad scenario dev stays null; the
        // parser's error text is shown with the failure.
        ASSERT_TRUE(sim) << error;
        dev = open();
    }
    // Opens index 0 of the simulator's backend through the driver layer; EXPECT_TRUE is used
    // because gtest's ASSERT macros need a function returning void.
    std::unique_ptr<UsbDriverDevice> open()
    {
        auto d = std::make_unique<UsbDriverDevice>(sim->backend());
        EXPECT_TRUE(d->OpenIndex(0));
        return d;
    }
    // One OUT transfer; false when it failed (its endpoint then tells why).
    static bool send(UsbDriverDevice& d, uint8_t endpoint, std::vector<uint8_t> bytes)
    {
        UsbEndPoint* e = d.FindEndpoint(endpoint);
        uint32_t n = uint32_t(bytes.size());
        // True only when the endpoint exists, Transfer succeeds and the count it reports back
        // equals the whole request, so a partial send also counts as a failure.
        return e && e->Transfer(bytes.data(), &n) && n == bytes.size();
    }
    // One IN transfer of room bytes.
    static In receive(UsbDriverDevice& d, uint8_t endpoint, uint32_t room, int timeoutMs = 50)
    {
        UsbEndPoint* e = d.FindEndpoint(endpoint);
        In r;
        if (!e) return r;
        e->timeout_ms = timeoutMs;
        r.data.assign(room, 0);
        r.length = room;
        r.ok = e->Transfer(r.data.data(), &r.length);
        r.usbd = e->usbd_status;
        r.data.resize(r.length);
        return r;
    }
    // A snapshot of the instrument's state (refused requests with their reasons, registers,
    // counters), read after each step.
    vkvx::sim::Instrument state() { return sim->snapshot(""); }
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<UsbDriverDevice> dev;
};

// Each case sends one request on an OUT endpoint and reads the answer on the matching IN endpoint
// (out | 0x80). It checks the code in word 0, the echoed TNS in word 1, the data-word count in
// word 3 and a length of 16 + 4 words bytes. A refused case must add exactly one log entry holding
// its reason; a served case adds none.
TEST_F(Wire, MalformedRequestsAreRefusedEchoingTheTnsAndTheLimitsHold)
{
    // An FWRITE with two stray bytes after its one word, so its data is not a whole number of
    // words.
    std::vector<uint8_t> ragged = request(FWT, 0x1D, 0x300, 1, {0xBAD});
    ragged.insert(ragged.end(), {1, 2});
    // A word read cut to 12 bytes, shorter than the 16-byte header.
    std::vector<uint8_t> truncated = request(RD, 0x21, 0x300, 0);
    truncated.resize(12);
    // The cases pin the limits: FREAD takes 2043 words but not 2044. An FWRITE or DWRITE of 10237
    // words is 40948 data bytes, 40964 with the header, and is refused, while 10236 words (40960
    // bytes) is taken. Word requests are refused with NACK and FIFO requests with DNACK. A TNS
    // above 16 bits is echoed as its low 16 bits (0x12345 gives 0x2345). The controller channel
    // 0x03 takes word requests only.
    struct {
        const char* what;
        uint8_t out;
        std::vector<uint8_t> request;
        uint32_t code, tns, words;
        const char* reason;  // null: the request is served
    } cases[] = {
        {"word write, word 3 = 2", 0x01, request(WT, 0x11, 0x300, 2, {0xBAD}), NACK, 0x11, 0, "word 3 of a word write is 2"},
        {"word write of 24 bytes", 0x01, request(WT, 0x12, 0x300, 1, {0xBAD, 0}), NACK, 0x12, 0, "a word write is 20 bytes"},
        {"word read, word 3 = 1", 0x01, request(RD, 0x13, 0x300, 1), NACK, 0x13, 0, "word 3 of a word read is 1"},
        {"word read of 20 bytes", 0x01, request(RD, 0x14, 0x300, 0, {0}), NACK, 0x14, 0, "a word read is 16 bytes"},
        {"FREAD, word 3 = 0", 0x01, request(FRD, 0x15, 0x300, 0, {4}), DNACK, 0x15, 0, "word 3 of an FREAD is 0"},
        {"FREAD of 2044 words", 0x01, request(FRD, 0x16, 0x300, 1, {2044}), DNACK, 0x16, 0, "FREAD of 2044 words"},
        {"FREAD of 2043 words", 0x01, request(FRD, 0x17, 0x300, 1, {2043}), DACK, 0x17, 2043, nullptr},
        {"FWRITE, word 3 one short", 0x01, request(FWT, 0x18, 0x300, 1, {0xBAD, 0xBAD}), NACK, 0x18, 0,
         "word 3 is 1, the request carries 2 words"},
        {"DWRITE, word 3 one long", 0x01, request(DWT, 0x19, 0x300, 3, {0xBAD, 0xBAD}), DNACK, 0x19, 0,
         "word 3 is 3, the request carries 2 words"},
        {"FWRITE of 40948 data bytes", 0x01, request(FWT, 0x1A, 0x300, 10237, std::vector<uint32_t>(10237, 0xBAD)),
         NACK, 0x1A, 0, "40964 bytes"},
        {"DWRITE of 40948 data bytes", 0x01, request(DWT, 0x1B, 0x300, 10237, std::vector<uint32_t>(10237, 0xBAD)),
         DNACK, 0x1B, 0, "40964 bytes"},
        {"FWRITE of 40944 data bytes", 0x01, request(FWT, 0x1C, 0x5000, 10236, std::vector<uint32_t>(10236, 7)),
         ACK, 0x1C, 0, nullptr},
        {"FWRITE of ragged data", 0x01, ragged, NACK, 0x1D, 0, "not whole words"},
        {"unknown command word", 0x01, request(wire('X', 'Y'), 0x1E, 0x300, 0), NACK, 0x1E, 0, "unknown command word"},
        {"word read, TNS above 16 bits", 0x01, request(RD, 0x12345, 0x300, 0), NACK, 0x2345, 0, "TNS 00012345"},
        {"FREAD, TNS above 16 bits", 0x01, request(FRD, 0x10020, 0x300, 1, {1}), DNACK, 0x0020, 0, "TNS 00010020"},
        {"request shorter than its header", 0x01, truncated, NACK, 0x21, 0, "shorter than its 16-byte header"},
        {"FREAD on the controller channel", 0x03, request(FRD, 0x22, 0, 1, {1}), DNACK, 0x22, 0, "word requests only"},
        {"word read on the controller channel", 0x03, request(RD, 0x23, 0, 0), ACK, 0x23, 1, nullptr},
    };
    for (const auto& c : cases) {
        // The log keeps growing across cases, so each case compares against the count taken just
        // before its own request.
        size_t refusedBefore = state().refused.size();
        ASSERT_TRUE(send(*dev, c.out, c.request)) << c.what;
        // 8192 bytes hold the largest answer here: 2043 words are 16 + 8172 = 8188 bytes.
        In a = receive(*dev, uint8_t(c.out | 0x80), 8192);
        ASSERT_TRUE(a.ok) << c.what;
        EXPECT_EQ(a.word(0), c.code) << c.what;
        EXPECT_EQ(a.word(1), c.tns) << c.what;
        EXPECT_EQ(a.word(3), c.words) << c.what;
        // Refused answers carry no data words, so they must be exactly 16 bytes.
        EXPECT_EQ(a.length, 16 + 4 * c.words) << c.what;
        std::vector<std::string> refused = state().refused;
        if (c.reason) {
            ASSERT_EQ(refused.size(), refusedBefore + 1) << c.what;
            EXPECT_NE(refused.back().find(c.reason), std::string::npos) << c.what << ": " << refused.back();
        } else {
            EXPECT_EQ(refused.size(), refusedBefore) << c.what;
        }
    }
    // No refused write reached a register; the one taken did.
    EXPECT_EQ(state().regs.count(0x300), 0u);
    // The taken FWRITE put 10236 words from 0x5000; 0x5000 + 10235 is the address of its last
    // word, so addresses here count in words.
    EXPECT_EQ(state().regs[0x5000 + 10235], 7u);
}

// Sets max_packet_size 64 on endpoint 129 (0x81), so an answer of 64 bytes or more is split across
// packets.
class SmallPackets : public Wire {
    std::string scenario() const override
    {
        return R"({"instruments":[{"serial":"1A2B3C4D5E6F7G8H","packet_sizes":{"129":[64,0]}}]})";
    }
};

// Traces for 64-byte packets. With 12 words (16 + 48 = 64 bytes) one full packet is followed by a
// ZLP: with room 8192 the ZLP ends the read, and with room 64 the read ends when full, leaving the
// ZLP for the next read. With 13 words, 68 bytes come as 64 + 4. With 28 words, 128 bytes fill
// room 128 and the ZLP remains. In room 100 the second 64-byte packet overflows the 36 bytes left.
// Two words give a 24-byte packet that overflows room 20.
TEST_F(SmallPackets, AnswersArePacketsEndedByShortOrZeroLengthPackets)
{
    ASSERT_EQ(dev->FindEndpoint(0x81)->max_packet_size, 64);
    enum Next { Nothing, ZeroLength };
    struct {
        uint32_t words;  // FREAD answer: 16 + 4 * words bytes
        uint32_t room;
        bool ok;
        uint32_t length;
        uint32_t usbd;
        Next next;  // what the following read finds
    } cases[] = {
        {12, 8192, true, 64, 0, Nothing},                           // one full packet, then the ZLP ends it
        {12, 64, true, 64, 0, ZeroLength},                          // the room ends it; the ZLP stays
        {13, 8192, true, 68, 0, Nothing},                           // a full packet and a short one
        {28, 128, true, 128, 0, ZeroLength},                        // two full packets fill the room
        {28, 100, false, 0, vkvx::usb::kUsbdDataOverrun, ZeroLength},  // the second does not fit 36 bytes
        {2, 20, false, 0, vkvx::usb::kUsbdDataOverrun, Nothing},    // a 24-byte packet in 20 bytes
    };
    // A new TNS per request, so no answer can be mistaken for an earlier one.
    uint32_t tns = 1;
    for (const auto& c : cases) {
        ASSERT_TRUE(send(*dev, 0x01, request(FRD, tns++, 0x300, 1, {c.words}))) << c.words;
        In a = receive(*dev, 0x81, c.room);
        EXPECT_EQ(a.ok, c.ok) << c.words << " in " << c.room;
        EXPECT_EQ(a.length, c.length) << c.words << " in " << c.room;
        EXPECT_EQ(a.usbd, c.usbd) << c.words << " in " << c.room;
        // A 20 ms read after each answer shows what is still queued: a successful zero-byte read
        // is the leftover ZLP, and a failed read means nothing is left.
        In next = receive(*dev, 0x81, 8192, 20);
        if (c.next == ZeroLength) {
            EXPECT_TRUE(next.ok) << c.words << " in " << c.room;
            EXPECT_EQ(next.length, 0u) << c.words << " in " << c.room;
        } else {
            EXPECT_FALSE(next.ok) << c.words << " in " << c.room << ": " << next.length << " bytes";
        }
    }
}

// Each reset method is called through a member pointer on a second handle. It must abort a
// transfer pending on the first handle and leave every old handle, including the fixture's,
// reporting kDeviceNotConnected without reaching the device. A newly opened handle must then be
// answered.
TEST_F(Wire, PortCycleOrResetEndsEveryOldHandle)
{
    struct {
        const char* what;
        void (UsbDriverDevice::*reset)();
    } cases[] = {{"port cycle", &UsbDriverDevice::RecyclePort}, {"parent port reset", &UsbDriverDevice::ResetHubPort}};
    uint32_t tns = 1;
    for (const auto& c : cases) {
        std::unique_ptr<UsbDriverDevice> a = open(), b = open();
        int resets = state().portResets;
        // A transfer waits on the first handle when the second resets.
        UsbEndPoint* in = a->FindEndpoint(0x81);
        vkvx::usb::UsbOverlapped ov;
        uint8_t buffer[64];
        // No request has been sent, so no answer is queued and the read must stay pending
        // (kIoPending) until the reset.
        auto context = in->StartTransfer(buffer, sizeof buffer, &ov);
        ASSERT_TRUE(context) << c.what;
        ASSERT_EQ(context->startError, vkvx::usb::kIoPending) << c.what;
        ((*b).*c.reset)();
        EXPECT_EQ(state().portResets, resets + 1) << c.what;
        // wait(0) does not block, so this passes only if the reset call itself completed the
        // transfer.
        ASSERT_TRUE(ov.wait(0)) << c.what;  // completed by the reset itself
        EXPECT_EQ(ov.error, vkvx::usb::kOperationAborted) << c.what;
        uint32_t length = sizeof buffer;
        // Finishing the aborted transfer takes over its context and must report failure.
        EXPECT_FALSE(in->FinishTransfer(buffer, &length, &ov, std::move(context))) << c.what;

        // Both old handles lead nowhere; nothing reaches the device.
        int outs = state().outTransfers[0x01];
        // dev is an old handle too: opened in SetUp for the first case and at the end of the loop
        // for the second.
        for (UsbDriverDevice* old : {a.get(), b.get(), dev.get()}) {
            EXPECT_FALSE(send(*old, 0x01, request(RD, tns++, 3, 0))) << c.what;
            EXPECT_EQ(old->FindEndpoint(0x01)->last_error, vkvx::usb::kDeviceNotConnected) << c.what;
        }
        // An unchanged OUT count on endpoint 0x01 shows the failed sends never reached the device.
        EXPECT_EQ(state().outTransfers[0x01], outs) << c.what;

        // The device opened again answers.
        dev = open();
        ASSERT_TRUE(send(*dev, 0x01, request(RD, tns, 3, 0))) << c.what;
        In answer = receive(*dev, 0x81, 8192);
        EXPECT_EQ(answer.word(0), ACK) << c.what;
        EXPECT_EQ(answer.word(1), tns++) << c.what;
    }
}

// Each malformed scenario must give no simulator and an error naming the key or value and its
// path. The last case nests 200000 brackets to hit the 64-level depth limit.
TEST(Scenario, UnknownKeysAndWrongValuesAreNamed)
{
    struct {
        std::string json;
        const char* message;
    } cases[] = {
        {R"({"instruments":[{"faults":{"mismatch_befor":3}}]})",
         R"(scenario: unknown key "mismatch_befor" in instruments[0].faults)"},
        {R"({"instruments":[],"instrumets":[]})", R"(unknown key "instrumets" at the top level)"},
        {R"({"instruments":[{},{"seriall":"X"}]})", R"(unknown key "seriall" in instruments[1])"},
        {R"({"instruments":[{"front_ends":[{"typ":1}]}]})", R"(unknown key "typ" in instruments[0].front_ends[0])"},
        {R"({"instruments":[{"packet_sizes":{"129":[64,0],"abc":[1,0]}}]})", R"(key "abc" in instruments[0].packet_sizes)"},
        {R"({"instruments":[{"faults":{"plan":[{"do":"drop","nht":2}]}}]})",
         R"(unknown key "nht" in instruments[0].faults.plan[0])"},
        {R"({"instruments":[{"faults":{"plan":[{"do":"drop","after":{"request":2}}]}}]})",
         R"(unknown key "request" in instruments[0].faults.plan[0].after)"},
        {R"({})", R"(missing key "instruments" at the top level)"},
        {R"({"instruments":[{"serial":5}]})", R"("serial" in instruments[0] must be a string)"},
        {R"({"instruments":[{"dsb":"yes"}]})", R"("dsb" in instruments[0] must be true or false)"},
        {R"({"instruments":[{"images":[2,16]}]})", R"("images" in instruments[0] entry 1 must be an integer from 0 to 15)"},
        {R"({"instruments":[{"front_ends":[{"late_reads":1.5}]}]})",
         R"("late_reads" in instruments[0].front_ends[0] must be an integer)"},
        {R"({"instruments":[{"needs":"reset"}]})", R"("needs" in instruments[0] must be one of)"},
        {R"({"instruments":[{"endpoints":[1,2]}]})", R"(2 is not an endpoint of the instrument)"},
        {R"({"instruments":[{"faults":{"plan":[{"do":"refuse","delay_ms":5}]}}]})",
         R"("delay_ms" in instruments[0].faults.plan[0] applies to "late" only)"},
        {R"({"instruments":[{"faults":{"plan":[{"do":"late"}]}}]})",
         R"(missing key "delay_ms" in instruments[0].faults.plan[0])"},
        {R"({"instruments":[{"faults":{"plan":[{"do":"refuse","address":"0x1G"}]}}]})",
         R"("address" in instruments[0].faults.plan[0] must be an address)"},
        {R"({"instruments":[{"serial":"A","serial":"B"}]})", R"(key "serial" is given twice)"},
        {R"({"instruments":[{"serial":"A"},{"serial":"A"}]})", R"(serial "A" is already taken)"},
        {R"({"instruments":[)", "scenario: not valid JSON"},
        {std::string(200000, '[') + std::string(200000, ']'), "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(Simulator::fromJson(c.json, &error), nullptr) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << "\n  gave: " << error;
    }
    // A file is named in the message.
    std::string path = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") +
                       "/misspelt-scenario.json";
    std::ofstream(path) << R"({"instruments":[{"faults":{"mismatch_befor":3}}]})";
    std::string error;
    EXPECT_EQ(Simulator::fromFile(path, &error), nullptr);
    // Compared exactly: from a file the message is the path, a colon and the message, in place of
    // the "scenario: " prefix that fromJson gives in the first case.
    EXPECT_EQ(error, path + R"(: unknown key "mismatch_befor" in instruments[0].faults)");
}

// Every .json file in the scenarios directory must load, and at least two must be there, so an
// empty or wrong directory fails.
TEST(Scenario, ExampleScenariosLoad)
{
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(VKVX_SIM_SCENARIOS)) {
        if (e.path().extension() != ".json") continue;
        std::string error;
        EXPECT_NE(Simulator::fromFile(e.path().string(), &error), nullptr) << error;
        ++count;
    }
    EXPECT_GE(count, 2);
}

// An aimed rule hits only the requests it is aimed at.  Steps: an op with an
// optional address ("r@400"), then ':' and what the step shows.
//   ops: r word read, w word write, f FIFO read (2 words), x word read on the
//        controller channel; O open a new handle; P reset the main OUT
//        pipe; Z wait 20 ms
//   shows: A answered, N refused (NACK or DNACK), - no answer, S the OUT
//        transfer stalls, T a text message before the answer, M an answer
//        with an older TNS before the answer, L a FIFO answer with more
//        words than asked
class Aimed : public Wire {
protected:
    // Runs the steps on the current handle and returns one letter per request step. O, P and Z
    // yield no letter and use no TNS. The TNS restarts at 1 on each call.
    std::string run(const std::string& steps)
    {
        std::istringstream s(steps);
        std::string step, shown;
        uint32_t tns = 1;
        while (s >> step) {
            char op = step[0];
            if (op == 'O') {
                dev = open();
                continue;
            }
            if (op == 'P') {
                dev->FindEndpoint(0x01)->ResetPipe();
                continue;
            }
            if (op == 'Z') {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            uint32_t address = 0x300;
            // "r@400" reads 0x400 as hex; a bare op, or "r@" with nothing after it, keeps 0x300.
            if (step.size() > 2 && step[1] == '@') address = uint32_t(std::stoul(step.substr(2), nullptr, 16));
            uint8_t out = op == 'x' ? 0x03 : 0x01;
            // w writes one word of value 1, f asks an FREAD of 2 words, and r and x are word
            // reads; x goes to address 0 on channel 0x03.
            std::vector<uint8_t> r = op == 'w'   ? request(WT, tns, address, 1, {1})
                                     : op == 'f' ? request(FRD, tns, address, 1, {2})
                                                 : request(RD, tns, op == 'x' ? 0 : address, 0);
            shown += outcome(out, r, tns, op == 'f');
            ++tns;
        }
        return shown;
    }
    // Classifies what one request brings. A failed send is 'S' when the OUT endpoint saw a stall
    // PID, otherwise '?'. Up to four reads follow. A message whose word 0 is the FWT code is noted
    // as text (T), and an answer with another TNS as M. Both keep reading. A refusal gives N, a
    // FIFO answer with more than 2 words gives L, and any other answer gives A or the earlier
    // mark. A refusal or failed read after a mark gives '?'.
    char outcome(uint8_t out, const std::vector<uint8_t>& r, uint32_t tns, bool fifo)
    {
        if (!send(*dev, out, r)) {
            return dev->FindEndpoint(out)->usbd_status == vkvx::usb::kUsbdStallPid ? 'S' : '?';
        }
        char before = 0;
        for (int i = 0; i < 4; ++i) {
            In a = receive(*dev, uint8_t(out | 0x80), 8192);
            // With no earlier message, a read that fails within the 50 ms default means no answer
            // came.
            if (!a.ok) return before ? '?' : '-';
            if (a.word(0) == FWT) {
                before = 'T';
            } else if (a.word(1) != tns) {
                before = 'M';
            } else if (a.word(0) == NACK || a.word(0) == DNACK) {
                return before ? '?' : 'N';
            } else if (fifo && a.word(3) > 2) {
                return 'L';
            } else {
                return before ? before : 'A';
            }
        }
        // Four reads without a final answer.
        return '?';
    }
};

// Each case loads one fault rule on a fresh simulator and handle, so no earlier case's counts
// carry over. It runs the ops and compares the letters shown with those after each colon. For
// example, the stall rule stalls the second word write, and the OUT pipe stays stalled for the
// next read until P resets it.
TEST_F(Aimed, RulesHitOnlyTheRequestsTheyAimAt)
{
    struct {
        const char* rule;
        const char* steps;
    } cases[] = {
        {R"({"do":"refuse","kind":"word_read","nth":3})", "r:A w:A r:A f:A r:N r:A"},
        {R"({"do":"drop","kind":"fifo_read","times":2})", "f:- r:A f:- f:A"},
        {R"({"do":"refuse","address":"0x400","always":true})", "r:A r@400:N f@400:N w@400:N r:A"},
        {R"({"do":"refuse","channel":"fx3"})", "r:A x:N x:A"},
        {R"({"do":"refuse","after":{"requests":2}})", "w:A r:A f:N r:A"},
        {R"({"do":"refuse","after":{"opens":2}})", "r:A r:A O r:N r:A"},
        {R"({"do":"stall","kind":"word_write","nth":2})", "w:A w:S r:S P r:A"},
        {R"({"do":"refuse","kind":"word_read","for_ms":600000})", "r:N w:A r:N r:N"},
        {R"({"do":"refuse","kind":"word_read","for_ms":1})", "r:N Z r:A"},
        {R"({"do":"text","kind":"word_write","nth":2,"text":"aimed"})", "w:A w:T r:A"},
        {R"({"do":"mismatch","kind":"word_read","nth":2,"count":2})", "r:A w:A r:M r:A"},
        {R"({"do":"overlong","nth":2})", "f:A r:A f:L f:A"},
    };
    for (const auto& c : cases) {
        start(std::string(R"({"instruments":[{"serial":"1A2B3C4D5E6F7G8H","faults":{"plan":[)") + c.rule + "]}}]}");
        std::string steps = c.steps, expected, ops;
        std::istringstream s(steps);
        std::string step;
        while (s >> step) {
            size_t colon = step.find(':');
            ops += (ops.empty() ? "" : " ") + step.substr(0, colon);
            // O, P and Z have no colon and add nothing to the expected letters.
            if (colon != std::string::npos) expected += step.substr(colon + 1);
        }
        EXPECT_EQ(run(ops), expected) << c.rule << "  steps " << c.steps;
    }
}

// The library's own traffic passes every check of the device.
using LibraryTraffic = usb3_test::Opened;

// Register, data and version calls made through the library's own request code; afterwards the
// instrument must have refused none of them, and any refusals are listed if it did.
TEST_F(LibraryTraffic, RequestsAreWellFormed)
{
    uint32_t words[4] = {1, 2, 3, 4};
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, words, 1), 0);
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, words, 4), 0);
    EXPECT_EQ(VKVX_WriteData(h, 0x310, words, 2), 0);
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, words, 1), 0);
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, words, 4), 4);
    uint32_t version = 0;
    EXPECT_EQ(VKVX_GetCombinedVersion(h, &version), 0);
    std::vector<std::string> refused = state().refused;
    std::string all;
    // Joins the refusal reasons one per line for the failure message.
    for (const auto& r : refused) all += r + "\n";
    EXPECT_TRUE(refused.empty()) << all;
}

}  // namespace
