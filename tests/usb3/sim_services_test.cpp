// The simulated instrument's device services at the driver level: the board
// FIFO and front-end versions, the PD controller, the memory blocks and the
// device tests, reached with hand-made register requests (no library
// register code), and their scenario keys.
#include <chrono>
#include <optional>
#include <thread>

#include "sim_fixture.h"
#include "sim_driver.h"
#include "sim_wire.h"
#include "transport/usb/UsbDevice.h"

using vkvx::sim::Simulator;
using vkvx::usb::getLe32;
using vkvx::usb::UsbDriverDevice;
using vkvx::usb::UsbEndPoint;

using namespace sim_wire;

namespace {


// Test registers.
constexpr uint32_t kSetCount = 0xE2, kDescriptors = 0xE3, kSelect = 0xE4, kTestIndex = 0xE6, kControl = 0xE7,
                   kConfig = 0xE8, kLog = 0xE9, kData = 0xEA, kNameSet = 0xEB, kNameWhich = 0xEC, kName = 0xED,
                   kPosition = 0xF3, kResultSize = 0xF4;
constexpr uint32_t kIdle = 0, kRunning = 1, kDone = 2, kStopped = 3;

std::string text(const std::vector<uint32_t>& words)
{
    std::string s;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) s.push_back(char(w >> (8 * i)));
    }
    return s.substr(0, s.find('\0'));
}

// One instrument reached through the driver layer: register requests on
// the main channel (or the controller channel), each answer awaited.
class Services : public usb3_test::DriverLevel {
protected:
    bool dataWrite(uint32_t address, const std::vector<uint32_t>& words)
    {
        return transact(request(DWT, ++tns, address, uint32_t(words.size()), words), DACK).has_value();
    }
    // Polls the test status until it leaves "running" (bounded).
    uint32_t waitWhileRunning()
    {
        for (int i = 0; i < 400; ++i) {
            std::optional<uint32_t> s = read(kControl);
            if (!s || *s != kRunning) return s.value_or(0xDEAD);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return kRunning;
    }
};

const char* kSets = R"("test_sets":[
    {"id":2,"name":"Link","port":7,"tests":[{"name":"Eye","config":[1515847680,3],"log":"eye open\n"},
                                          {"name":"PRBS","duration_ms":30},{"name":"Soak","never_ends":true}]},
    {"id":261,"name":"Memory","port":9,"tests":[{"config":[255],"short_result":2},{"name":"Fill"}]}])";

std::string instrument(const std::string& keys)
{
    return R"({"instruments":[{"serial":"1A2B3C4D5E6F7G8H")" + (keys.empty() ? "" : "," + keys) + "}]}";
}

// The result rule, computed here on its own: word i = input i XOR config 0,
// then the test identifier plus the sum of those words.
std::vector<uint32_t> expectedResult(uint32_t testId, uint32_t key, const std::vector<uint32_t>& input)
{
    std::vector<uint32_t> r;
    uint64_t sum = testId;
    for (uint32_t w : input) {
        r.push_back(w ^ key);
        sum += w ^ key;
    }
    r.push_back(uint32_t(sum));
    return r;
}

}  // namespace

TEST(ServicesScenario, KeysAreCheckedAndNamed)
{
    struct {
        std::string keys;
        const char* message;  // null: accepted
    } cases[] = {
        {kSets, nullptr},
        {R"("test_sets":[{"id":1,"tests":[]}],"test_set_words":16)", nullptr},
        {R"("pd_controller":{"version":5,"registers":{"0xE01":2,"0xE3F":1},"pin_assignment":32})", nullptr},
        {R"("pd_controller":false,"memory":{"total":1000000,"blocks":[129600,5000]})", nullptr},
        {R"("board_version":1126723,"front_ends":[{"type":2,"version":66051}],"faults":{"fx3_silent":true})", nullptr},
        {R"("test_sets":[{"id":1,"tests":[{"nmae":"x"}]}])", R"(unknown key "nmae" in instruments[0].test_sets[0].tests[0])"},
        {R"("test_sets":[{"tests":[]}])", R"(missing key "id" in instruments[0].test_sets[0])"},
        {R"("test_sets":[{"id":1}])", R"(missing key "tests" in instruments[0].test_sets[0])"},
        {R"("test_sets":[{"id":65536,"tests":[]}])", R"("id" in instruments[0].test_sets[0] must be an integer from 0 to 65535)"},
        {R"("test_sets":[{"id":2,"tests":[]},{"id":258,"tests":[]}])", "has the low byte of set 2"},
        {R"("test_sets":[{"id":1,"tests":[{"config":[-1]}]}])", R"("config" in instruments[0].test_sets[0].tests[0] entry 0)"},
        {R"("test_sets":[{"id":1,"tests":[{"duration_ms":-5}]}])", R"("duration_ms" in instruments[0].test_sets[0].tests[0])"},
        {R"("test_sets":[{"id":1,"tests":[{"never_ends":1}]}])", "must be true or false"},
        {R"("test_set_words":2)", R"("test_set_words" in instruments[0] must be an integer from 3 to 16)"},
        {R"("pd_controller":true)", R"("pd_controller" in instruments[0] must be an object or false)"},
        {R"("pd_controller":{"registers":{"0xE40":1}})", "must be a register of the PD controller, 0xE00 to 0xE3F"},
        {R"("pd_controller":{"registers":{"E01":1}})", R"(key "E01" in instruments[0].pd_controller.registers)"},
        {R"("pd_controller":{"pin_assignment":256})", R"("pin_assignment" in instruments[0].pd_controller)"},
        {R"("pd_controller":{"verison":1})", R"(unknown key "verison" in instruments[0].pd_controller)"},
        {R"("memory":{"blocks":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})", "holds at most 16 blocks"},
        {R"("memory":{"total":100000,"blocks":[129600]})", "ends beyond the memory"},
        {R"("memory":{"size":1})", R"(unknown key "size" in instruments[0].memory)"},
        {R"("front_ends":[{"version":"1"}])", R"("version" in instruments[0].front_ends[0])"},
        {R"("faults":{"fx3_silent":"yes"})", R"("fx3_silent" in instruments[0].faults must be true or false)"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto s = Simulator::fromJson(instrument(c.keys), &error);
        if (!c.message) {
            EXPECT_NE(s, nullptr) << c.keys << "\n  gave: " << error;
        } else {
            EXPECT_EQ(s, nullptr) << c.keys;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.keys << "\n  gave: " << error;
        }
    }
    // What the keys set, and the models' defaults.
    std::string error;
    auto s = Simulator::fromJson(
        R"({"instruments":[{"serial":"A","model":"KVX-P30","memory":{"blocks":[129600,5000]},
             "pd_controller":{"registers":{"0xE33":65535},"pin_assignment":4}},
           {"serial":"B","model":"KVX-R20"},{"serial":"C","model":"KVX-P13"},{"serial":"D","model":"KVX-Q10","memory":{"blocks":[1]}}]})",
        &error);
    ASSERT_TRUE(s) << error;
    vkvx::sim::Instrument a = s->snapshot("A");
    EXPECT_TRUE(a.pd.present);
    EXPECT_EQ(a.pd.regs[0xE33], 0x04FFu);  // the pin-assignment byte replaces bits 8-15
    ASSERT_EQ(a.memory.blocks.size(), 2u);
    EXPECT_EQ(a.memory.blocks[0].start, 4096u);
    EXPECT_EQ(a.memory.blocks[0].length, 135168u);
    EXPECT_EQ(a.memory.blocks[1].start, 139264u);
    EXPECT_EQ(a.memory.blocks[1].length, 12288u);
    EXPECT_TRUE(s->snapshot("B").pd.present);
    EXPECT_FALSE(s->snapshot("C").pd.present);
    ASSERT_EQ(s->snapshot("D").memory.blocks.size(), 1u);
    EXPECT_EQ(s->snapshot("D").memory.blocks[0].start, 132714496u);
}

TEST_F(Services, VersionsPdControllerAndSilentControllerChannel)
{
    start(R"({"instruments":[{"serial":"1A2B3C4D5E6F7G8H","model":"KVX-P30","board_version":1126723,
              "front_ends":[{"type":2,"version":66051},{"type":4294967295}],
              "pd_controller":{"version":131333,"registers":{"0xE03":33797,"0xE39":7,"0xE3A":8},"pin_assignment":4}}]})");
    EXPECT_EQ(fifo(0x2D, 4), (std::vector<uint32_t>{0, 0, 1126723, 0}));
    EXPECT_EQ(fifo(0x2000, 4), (std::vector<uint32_t>{2, 66051, 0x22, 0x33}));
    EXPECT_EQ(fifo(0x2010, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0x11, 0x22, 0x33}));
    EXPECT_EQ(read(0xE40), 131333u);
    EXPECT_EQ(read(0xE03), 33797u);
    EXPECT_EQ(read(0xE33), 0x0400u);
    EXPECT_EQ(read(0xE34), 0u);
    // Written values read back; the version is read only; a FIFO read gives
    // consecutive registers and stops after the version.
    EXPECT_TRUE(write(0xE34, 3));
    EXPECT_EQ(read(0xE34), 3u);
    EXPECT_FALSE(write(0xE40, 1));
    EXPECT_EQ(fifo(0xE39, 2), (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(fifo(0xE3F, 5), (std::vector<uint32_t>{0, 131333}));
    EXPECT_EQ(state().pd.regs[0xE34], 3u);

    // Without a controller its registers are refused; the directory does
    // not list the device services.
    sim->edit("", [](vkvx::sim::Instrument& in) { in.pd.present = false; });
    EXPECT_FALSE(read(0xE40));
    EXPECT_FALSE(write(0xE01, 2));
    std::optional<std::vector<uint32_t>> root = fifo(0xF000, 4);
    ASSERT_TRUE(root && root->size() == 4);
    // DSB, DPRX, HDMI sink, DPTX, two front ends, output TPG, image control.
    ASSERT_EQ((*root)[3], 8u);
    for (uint32_t i = 1; i <= 8; ++i) {
        std::optional<std::vector<uint32_t>> entry = fifo(0xF000 + i, 4);
        ASSERT_TRUE(entry && entry->size() == 4);
        EXPECT_NE((*entry)[1], 0u) << "entry " << i;
        EXPECT_TRUE((*entry)[2] < 0xE2 || (*entry)[2] > 0xF4) << "entry " << i;
    }

    // A device whose controller channel is silent still answers the main one.
    EXPECT_EQ(read(0, true), 0x010101u);
    sim->edit("", [](vkvx::sim::Instrument& in) { in.faults.fx3Silent = true; });
    EXPECT_FALSE(read(0, true));
    EXPECT_EQ(read(3), 0x010203u);
}

TEST_F(Services, MemoryLayoutAndLoadsAsTheDeviceChecksThem)
{
    start(instrument(R"("model":"KVX-P30","memory":{"total":1048576,"blocks":[129600,5000]})"));
    EXPECT_EQ(read(0x1D0), 1048576u);
    EXPECT_FALSE(write(0x1D0, 5));
    // The scenario's layout, as the table shows it.
    std::optional<std::vector<uint32_t>> table = fifo(0x1D2, 64);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 64u);
    EXPECT_EQ(std::vector<uint32_t>(table->begin(), table->begin() + 12),
              (std::vector<uint32_t>{4096, 0, 135168, 0, 139264, 0, 12288, 0, 0, 0, 0, 0}));

    // Layouts the device refuses change nothing.
    struct {
        const char* what;
        std::vector<uint32_t> table;
    } bad[] = {
        {"not whole entries", {4096, 0, 12288}},
        {"more than 64 words", std::vector<uint32_t>(68, 0)},
        {"below the first block", {0, 0, 12288, 0}},
        {"beyond the memory", {4096, 0, 1048576, 0}},
        {"start above 4 GiB", {4096, 1, 12288, 0}},
        {"overlapping", {4096, 0, 24576, 0, 16384, 0, 12288, 0}},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(fifoWrite(0x1D2, c.table)) << c.what;
        EXPECT_EQ(state().memory.blocks.size(), 2u) << c.what;
    }
    // A layout of three blocks with its zero tail (8 words a block).
    std::vector<uint32_t> layout = {4096, 0, 12288, 0, 16384, 0, 24576, 0, 40960, 0, 12288, 0};
    layout.resize(24, 0);
    ASSERT_TRUE(fifoWrite(0x1D2, layout));
    ASSERT_EQ(state().memory.blocks.size(), 3u);
    EXPECT_EQ(state().memory.blocks[2].start, 40960u);

    // Loads: a block beyond the layout is refused; no data before a block
    // is chosen; a block takes what fits and refuses what runs past it.
    EXPECT_FALSE(dataWrite(0x1D4, {1}));
    EXPECT_FALSE(write(0x1D3, 3));
    ASSERT_TRUE(write(0x1D3, 1));
    EXPECT_EQ(read(0x1D4), 0u);
    std::vector<uint32_t> chunk(3072);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint32_t(i * 2654435761u);
    EXPECT_TRUE(dataWrite(0x1D4, chunk));
    EXPECT_TRUE(dataWrite(0x1D4, chunk));
    EXPECT_FALSE(dataWrite(0x1D4, {0xBAD}));  // 24576 bytes: block 1 is full
    EXPECT_EQ(read(0x1D4), 24576u);
    vkvx::sim::Instrument s = state();
    ASSERT_EQ(s.memory.blocks[1].data.size(), 24576u);
    EXPECT_EQ(getLe32(&s.memory.blocks[1].data[12288 + 4 * 100]), chunk[100]);
    EXPECT_TRUE(s.memory.blocks[0].data.empty());
    // Choosing the block again starts it over.
    ASSERT_TRUE(write(0x1D3, 1));
    EXPECT_TRUE(state().memory.blocks[1].data.empty());
}

TEST_F(Services, CatalogueNamesAndConfiguration)
{
    start(instrument(std::string(kSets) + R"(,"test_set_words":4)"));
    EXPECT_EQ(read(kSetCount), 2u);
    EXPECT_EQ(fifo(kDescriptors, 252), (std::vector<uint32_t>{2, 3, 7, 0, 261, 2, 9, 0}));
    EXPECT_EQ(read(kSelect), 0xFFFFFFFFu);
    // Selection by identifier or by its low byte; an unknown one keeps the
    // selection (the write itself is taken).
    struct {
        uint32_t written, readBack;
    } selections[] = {{261, 261}, {2, 2}, {5, 261}, {3, 261}, {0x0102, 261}};
    for (const auto& c : selections) {
        ASSERT_TRUE(write(kSelect, c.written)) << c.written;
        EXPECT_EQ(read(kSelect), c.readBack) << c.written;
    }
    // Names: the set's, each test's (a default for one without), nothing
    // for an unknown set or test.
    struct {
        uint32_t set, which;
        const char* name;
    } names[] = {{2, 0xFFFFFFFF, "Link"}, {2, 2, "Soak"}, {5, 0, "test 0"}, {5, 1, "Fill"}, {5, 2, ""}, {9, 0xFFFFFFFF, ""}};
    for (const auto& c : names) {
        ASSERT_TRUE(write(kNameSet, c.set));
        ASSERT_TRUE(write(kNameWhich, c.which));
        std::optional<std::vector<uint32_t>> n = fifo(kName, 512);
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(text(*n), c.name);
    }
    // The configuration FIFO: the chosen test's, then what was written
    // since the selection; a selection forgets what was written.
    ASSERT_TRUE(write(kSelect, 2));
    EXPECT_EQ(fifo(kConfig, 64), (std::vector<uint32_t>{1515847680, 3}));
    EXPECT_EQ(fifo(kConfig, 1), (std::vector<uint32_t>{1515847680}));
    ASSERT_TRUE(fifoWrite(kConfig, {9, 8}));
    ASSERT_TRUE(fifoWrite(kConfig, {7}));
    EXPECT_EQ(fifo(kConfig, 64), (std::vector<uint32_t>{9, 8, 7}));
    EXPECT_FALSE(fifoWrite(kConfig, std::vector<uint32_t>(254, 1)));  // past 256 words
    ASSERT_TRUE(write(kSelect, 2));
    EXPECT_EQ(fifo(kConfig, 64), (std::vector<uint32_t>{1515847680, 3}));
    // A test index beyond the set is refused; read-only registers refuse.
    EXPECT_FALSE(write(kTestIndex, 3));
    EXPECT_FALSE(write(kSetCount, 1));
    EXPECT_FALSE(write(kResultSize, 1));
    EXPECT_FALSE(fifoWrite(kPosition, {0, 3, 0, 0}));
    EXPECT_FALSE(fifoWrite(kPosition, {0, 1, 5, 0}));
}

TEST_F(Services, RunGivesTheResultDerivedFromConfigurationAndInput)
{
    start(instrument(kSets));
    ASSERT_TRUE(write(kSelect, 2));
    ASSERT_TRUE(fifoWrite(kConfig, {0x0F0F0F0F, 99}));
    // 300 input words in two pieces, placed by the position register.
    std::vector<uint32_t> input(300);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint32_t(i * 0x01010101u + 17);
    ASSERT_TRUE(fifoWrite(kPosition, {0, 1, 0, 0}));
    ASSERT_TRUE(fifoWrite(kData, std::vector<uint32_t>(input.begin(), input.begin() + 240)));
    EXPECT_EQ(read(kPosition), 240u);
    ASSERT_TRUE(fifoWrite(kPosition, {240, 1, 0, 0}));
    ASSERT_TRUE(fifoWrite(kData, std::vector<uint32_t>(input.begin() + 240, input.end())));
    EXPECT_EQ(read(kTestIndex), 1u);  // chosen by the position write
    EXPECT_EQ(read(kResultSize), 0u);
    EXPECT_EQ(fifo(kData, 16), std::vector<uint32_t>{});  // no result before a run
    ASSERT_TRUE(write(kControl, 1));
    ASSERT_EQ(waitWhileRunning(), kDone);

    std::vector<uint32_t> expected = expectedResult(0x00020001, 0x0F0F0F0F, input);
    EXPECT_EQ(read(kResultSize), 301u);
    ASSERT_TRUE(write(kPosition, 0));
    std::vector<uint32_t> result;
    for (int i = 0; i < 10; ++i) {
        std::optional<std::vector<uint32_t>> part = fifo(kData, 128);
        ASSERT_TRUE(part);
        if (part->empty()) break;
        result.insert(result.end(), part->begin(), part->end());
    }
    EXPECT_EQ(result, expected);
    EXPECT_EQ(text(*fifo(kLog, 512)), "Link / PRBS: started\ndone: 301 result words\n");

    // A run without configuration write or input takes the test's own
    // configuration and gives the checksum word alone; the log carries the
    // test's text.
    ASSERT_TRUE(write(kTestIndex, 0));
    ASSERT_TRUE(write(kControl, 1));
    ASSERT_EQ(waitWhileRunning(), kDone);
    EXPECT_EQ(read(kResultSize), 1u);
    EXPECT_EQ(fifo(kData, 8), (std::vector<uint32_t>{0x00020000}));
    EXPECT_EQ(text(*fifo(kLog, 512)), "Link / Eye: started\neye open\ndone: 1 result words\n");
    EXPECT_EQ(state().tests.runConfig, (std::vector<uint32_t>{1515847680, 3}));

    // Reset empties the result and the log; unknown control values refuse.
    ASSERT_TRUE(write(kControl, 0));
    EXPECT_EQ(read(kControl), kIdle);
    EXPECT_EQ(read(kResultSize), 0u);
    EXPECT_EQ(fifo(kLog, 16), std::vector<uint32_t>{});
    EXPECT_FALSE(write(kControl, 4));
}

TEST_F(Services, NeverEndingTestIsStoppedAndShortResultFallsShort)
{
    start(instrument(kSets));
    EXPECT_FALSE(write(kControl, 1));  // no set selected
    ASSERT_TRUE(write(kSelect, 2));
    ASSERT_TRUE(write(kTestIndex, 2));
    ASSERT_TRUE(fifoWrite(kData, {1, 2, 3}));
    ASSERT_TRUE(write(kControl, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read(kControl), kRunning);
    EXPECT_FALSE(write(kControl, 1));        // already running
    EXPECT_FALSE(fifoWrite(kData, {4}));     // no input while it runs
    ASSERT_TRUE(write(kControl, 2));
    EXPECT_EQ(read(kControl), kStopped);
    EXPECT_EQ(read(kResultSize), 0u);
    EXPECT_EQ(fifo(kData, 8), std::vector<uint32_t>{});
    EXPECT_EQ(text(*fifo(kLog, 512)), "Link / Soak: started\nstopped\n");

    // The short-result test announces its whole result and gives two words
    // fewer.
    ASSERT_TRUE(write(kSelect, 5));
    std::vector<uint32_t> input = {10, 20, 30, 40};
    ASSERT_TRUE(fifoWrite(kData, input));
    ASSERT_TRUE(write(kControl, 1));
    ASSERT_EQ(waitWhileRunning(), kDone);
    std::vector<uint32_t> expected = expectedResult(0x01050000, 255, input);
    EXPECT_EQ(read(kResultSize), 5u);
    ASSERT_TRUE(write(kPosition, 0));
    EXPECT_EQ(fifo(kData, 5), std::vector<uint32_t>(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(fifo(kData, 5), std::vector<uint32_t>{});
}
