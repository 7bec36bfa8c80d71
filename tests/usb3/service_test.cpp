// The service operations of the USB 3 instruments through the public
// interface, against the simulator: diagnostics, PD controller, memory
// blocks and device tests with their content files.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Library.h"
#include "sim_fixture.h"

using vkvx::sim::Instrument;

namespace {

const char* const kSerial = "P30P30P30P30P30A";

// One instrument of model with extra scenario fields.
std::string instrument(const char* model, const std::string& fields = "")
{
    return std::string(R"({"instruments":[{"model":")") + model + R"(","serial":")" + kSerial + "\"" +
           (fields.empty() ? "" : "," + fields) + "}]}";
}

// The versions of firmware package "1.7 [R33]": UX 2.2.2, UF 1.3.2, MC 0.20.107.
const char* const kR33 = R"("fx3_version":131586,"fpga_version":66306,"package_version":5227)";

const char* const kTestSets = R"("test_sets":[
  {"id":2,"name":"Link compliance","port":1,"tests":[
    {"name":"Eye scan","config":[1515847680,3],"duration_ms":20,"log":"eye open\n"},
    {"name":"PRBS7","config":[65535]},
    {"name":"Soak","config":[7],"never_ends":true}]},
  {"id":5,"name":"Memory","port":2,"tests":[
    {"name":"Walking ones","config":[1,2,3,4]},
    {"name":"Short read","config":[255],"short_result":2}]}])";

// A scenario chosen per test; start() opens its instrument.
class Service : public usb3_test::ChosenOpened {
protected:
    void start(const std::string& s) { startOpened(s, kSerial); }
    Instrument now() { return state(kSerial); }
    std::string diagnostics()
    {
        std::vector<char> text(8192, 'x');
        EXPECT_EQ(VKVX_GetDiagnosticInfo(h, text.data(), int32_t(text.size())), 0);
        return std::string(text.data(), strnlen(text.data(), text.size()));
    }
    // Polls the test status while it is 1 (running), a bounded number of times.
    int32_t waitForEnd()
    {
        int32_t status = 1;
        for (int i = 0; i < 2000 && status == 1; ++i) {
            status = VKVX_DTest_GetStatus(h);
            if (status == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }
};

// ---- diagnostics ------------------------------------------------------------------

TEST_F(Service, DiagnosticsWithSilentFx3ChannelAnswerMinusOneAndWriteNothing)
{
    start(instrument("KVX-P30", R"("faults":{"fx3_silent":true})"));
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(VKVX_GetDiagnosticInfo(h, text, int32_t(sizeof text)), -1);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
    EXPECT_EQ(VKVX_GetDiagnosticInfo(h, nullptr, 64), -1);  // the probe comes first
    EXPECT_EQ(VKVX_USB_COM_Check(h), VKVX_ERROR_USB_IO);
}

TEST_F(Service, DiagnosticsNullTextOnALiveDevice)
{
    start(instrument("KVX-P30"));
    EXPECT_EQ(VKVX_GetDiagnosticInfo(h, nullptr, 64), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_USB_COM_Check(h), 0);
}

// A KVX-P30 whose UX, UF and MC match "1.7 [R33]" is named so whatever its BF
// and BN; the body follows the heading after an empty line.
TEST_F(Service, DiagnosticsNameTheKnownPackage)
{
    start(instrument("KVX-P30", std::string(kR33) + R"(,"board_version":0,"front_ends":[{"type":2,"version":66051}])"));
    const std::string t = diagnostics();
    EXPECT_EQ(t.rfind("FW Version 1.7 [R33]\r\n\r\nUX 2.2.2 UF 1.3.2\r\nBF 0.0.0\r\nBN 0.0.0\r\nMC 0.20.107", 0), 0u)
        << t;
    EXPECT_NE(t.find("\r\n*Image 0 (Code 2)  MF "), std::string::npos) << t;
    EXPECT_NE(t.find("\r\n*Image 4 (Code 5)  MF "), std::string::npos) << t;
    EXPECT_EQ(t.find("*Image 5"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nFE0 0002 00010203"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nPD 00010002"), std::string::npos) << t;
    EXPECT_NE(t.substr(t.size() - 2), "\r\n");  // the last line has no line break
}

TEST_F(Service, DiagnosticsOfOtherVersionsHaveNoHeading)
{
    start(instrument("KVX-P30", R"("fx3_version":131586,"fpga_version":66306,"package_version":5226)"));
    const std::string t = diagnostics();
    EXPECT_EQ(t.rfind("\r\nUX 2.2.2 UF 1.3.2", 0), 0u) << t;
    EXPECT_NE(t.find("\r\nMC 0.20.106"), std::string::npos) << t;
}

// KVX-Q10: no BF, BN or MC, so never a package heading; MN and MF from
// registers 2 and 3; no PD line.
TEST_F(Service, DiagnosticsOfAQ10NeverNameAPackage)
{
    start(instrument("KVX-Q10", std::string(kR33) + R"(,"nios_version":2821)"));
    const std::string t = diagnostics();
    EXPECT_EQ(t.find("FW Version"), std::string::npos) << t;
    EXPECT_EQ(t.rfind("\r\nUX 2.2.2 UF 1.3.2\r\nMN 0.11.5\r\nMF ", 0), 0u) << t;
    EXPECT_EQ(t.find("BF"), std::string::npos) << t;
    EXPECT_EQ(t.find("PD"), std::string::npos) << t;
}

TEST_F(Service, DiagnosticsNumberFrontEndsFromZeroAndSkipEmptyOnes)
{
    start(instrument("KVX-P13", R"("front_ends":[{"type":1,"version":17},{"type":4294967295},{"type":2,"version":34}])"));
    const std::string t = diagnostics();
    EXPECT_NE(t.find("\r\nFE0 0001 00000011"), std::string::npos) << t;
    EXPECT_EQ(t.find("FE1"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nFE2 0002 00000022"), std::string::npos) << t;
    EXPECT_EQ(t.find("PD"), std::string::npos) << t;  // no PD line on a KVX-P13
}

// Without a readable image header each image is loaded in turn and its
// versions read from registers 3 and 2; the listing ends at the first image
// the device does not have.
TEST_F(Service, DiagnosticsLoadEachImageWithoutAHeader)
{
    start(instrument("KVX-P13", R"("header_format":14,"images":[2,3],"nios_version":2821,"fpga_version":66051)"));
    const std::string t = diagnostics();
    EXPECT_NE(t.find("\r\n*Image 0  MF 1.2.3  MN 0.11.5"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\n*Image 1  MF 1.2.3  MN 0.11.5"), std::string::npos) << t;
    EXPECT_EQ(t.find("*Image 2"), std::string::npos) << t;
    EXPECT_EQ(t.find("(Code"), std::string::npos) << t;
}

// Never more than length bytes: a shorter length cuts the text without a
// terminating zero; a longer one is zero-filled to the end.
TEST_F(Service, DiagnosticsKeepToTheLength)
{
    start(instrument("KVX-P30", kR33));
    const std::string full = diagnostics();
    ASSERT_GT(full.size(), 40u);
    for (size_t length : {size_t(0), size_t(10), full.size() - 1, full.size(), full.size() + 16}) {
        std::vector<char> text(full.size() + 32, 'x');
        ASSERT_EQ(VKVX_GetDiagnosticInfo(h, text.data(), int32_t(length)), 0);
        const size_t copied = std::min(length, full.size());
        EXPECT_EQ(std::string(text.data(), copied), full.substr(0, copied)) << length;
        for (size_t i = copied; i < length; ++i) EXPECT_EQ(text[i], '\0') << length << " at " << i;
        for (size_t i = length; i < text.size(); ++i) ASSERT_EQ(text[i], 'x') << length << " at " << i;
    }
    EXPECT_EQ(VKVX_GetDiagnosticInfo(h, std::vector<char>(8).data(), -1), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- PD controller -------------------------------------------------------------------

const char* const kPd = R"("pd_controller":{"registers":{"0xE01":34,"0xE03":33797,"0xE0D":5000,"0xE0F":3000,
  "0xE39":287454020,"0xE3A":7},"pin_assignment":4})";

TEST_F(Service, PdWritesFollowTheSelectorTables)
{
    start(instrument("KVX-P30", kPd));
    struct {
        int32_t selector;
        uint32_t value;
        int32_t result;
        uint32_t reg, written;  // reg 0: nothing written
    } cases[] = {
        {0x600, 0, 0, 0, 0},          {0x600, 8, -8, 0, 0},         {0x600, 1, 0, 0xE01, 2},
        {0x600, 7, 0, 0xE01, 21},     {0x601, 4, -8, 0, 0},         {0x601, 3, 0, 0xE04, 20},
        {0x601, 0, 0, 0, 0},          {0x602, 0x1234, 0, 0xE34, 0x1234}, {0x603, 2, 0, 0xE04, 5},
        {0x603, 4, -8, 0, 0},         {0x604, 4, 0, 0xE34, 3},      {0x604, 5, -8, 0, 0},
        {0x605, 1, -8, 0, 0},         {0x60C, 1, -8, 0, 0},         {0x5FF, 1, -8, 0, 0},
    };
    for (const auto& c : cases) {
        const Instrument before = now();
        uint32_t value = c.value;
        EXPECT_EQ(VKVX_PDC_Write(h, c.selector, &value, 1), c.result) << std::hex << c.selector << " " << c.value;
        const Instrument after = now();
        if (c.reg) {
            EXPECT_EQ(after.pd.regs.at(c.reg), c.written) << std::hex << c.selector << " " << c.value;
        } else {
            EXPECT_EQ(after.outTransfers.at(0x01), before.outTransfers.at(0x01))
                << "traffic for " << std::hex << c.selector << " " << c.value;
        }
    }
    EXPECT_EQ(VKVX_PDC_Write(h, 0x600, nullptr, 1), VKVX_ERROR_INVALID_PARAMETER);
}

// 0xE01 = 0x22, 0xE03 = 0x8405 (bits 0, 2, 10, 15), 0xE33 = pin assignment 0x04.
TEST_F(Service, PdReadsDecodeTheRegisters)
{
    start(instrument("KVX-P30", kPd));
    struct {
        int32_t selector;
        uint32_t value;
    } cases[] = {
        {0x605, 0x3},   // bit 1 and bit 5 of 0xE01
        {0x606, 0x31},  // 0xE03 bits 0-1, 0xE01 bit 5, 0xE03 bit 15
        {0x607, 0x2},   // 0xE03 bit 2
        {0x608, 0x301}, // pin assignment 3, 0xE03 bit 10 into bit 0
        {0x60A, 5000},
        {0x60B, 3000},
    };
    for (const auto& c : cases) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(VKVX_PDC_Read(h, c.selector, &value, 1), 0) << std::hex << c.selector;
        EXPECT_EQ(value, c.value) << std::hex << c.selector;
    }
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(VKVX_PDC_Read(h, 0x600, &value, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_PDC_Read(h, 0x604, &value, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_PDC_Read(h, 0x609, &value, 1), 0);
    EXPECT_EQ(value, 0xDEADBEEFu);  // 0x609 leaves the value
    uint32_t words[3] = {0, 0, 0xDEADBEEF};
    EXPECT_EQ(VKVX_PDC_Read(h, 0x60C, words, 1), 0);
    EXPECT_EQ(words[0], 287454020u);
    EXPECT_EQ(VKVX_PDC_Read(h, 0x60C, words, 2), 2);  // the caller's count: words read
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], 0xDEADBEEFu);
    EXPECT_EQ(VKVX_PDC_Read(h, 0x605, nullptr, 1), VKVX_ERROR_INVALID_PARAMETER);

    // An unknown pin-assignment byte leaves bits 8-10 clear; the read still succeeds.
    ASSERT_TRUE(sim->edit(kSerial, [](Instrument& i) { i.pd.regs[0xE33] = 0x0300 | 0x06; }));
    value = 0;
    EXPECT_EQ(VKVX_PDC_Read(h, 0x608, &value, 1), 0);
    EXPECT_EQ(value, 0x3u | 0x1u);  // bits 1-6 of 0xE33, bit 10 of 0xE03
}

// ---- memory blocks -----------------------------------------------------------------

TEST_F(Service, MemoryLayoutOfTwoBlocksOnAP30)
{
    start(instrument("KVX-P30"));
    EXPECT_EQ(VKVX_Mem_Total(h), 0x10000000);
    uint32_t lengths[] = {129600, 5000};
    EXPECT_EQ(VKVX_Mem_Layout(h, lengths, 2), 0);
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 2u);
    EXPECT_EQ(s.memory.blocks[0].start, 4096u);
    EXPECT_EQ(s.memory.blocks[0].length, 135168u);
    EXPECT_EQ(s.memory.blocks[1].start, 139264u);
    EXPECT_EQ(s.memory.blocks[1].length, 12288u);
    EXPECT_EQ(VKVX_Mem_Layout(h, nullptr, 2), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_Mem_Layout(h, lengths, -1), VKVX_ERROR_INVALID_PARAMETER);
}

// Length 0 selects the block and sends no chunk; 12289 bytes go as two
// chunks, the second one data byte and 12287 zeroes.
TEST_F(Service, MemoryLoadChunksAndPads)
{
    start(instrument("KVX-P30", R"("memory":{"blocks":[129600,30000]})"));
    const int before = now().outTransfers.at(0x01);
    EXPECT_EQ(VKVX_Mem_Load(h, 1, nullptr, 0), 0);
    Instrument s = now();
    EXPECT_EQ(s.memory.selected, 1);
    EXPECT_TRUE(s.memory.blocks[1].data.empty());
    EXPECT_EQ(s.outTransfers.at(0x01), before + 2);  // the selection and the one read, no chunk

    std::vector<uint8_t> data(12289);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    EXPECT_EQ(VKVX_Mem_Load(h, 1, data.data(), int32_t(data.size())), 0);
    s = now();
    const std::vector<uint8_t>& loaded = s.memory.blocks[1].data;
    ASSERT_EQ(loaded.size(), 24576u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), loaded.begin()));
    EXPECT_EQ(std::count(loaded.begin() + 12289, loaded.end(), 0), 12287);
    EXPECT_EQ(VKVX_Mem_Load(h, 1, nullptr, 4), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_Mem_Load(h, 1, data.data(), -4), VKVX_ERROR_INVALID_PARAMETER);
}

// The memory-block family takes the memory lock, not the API lock: it runs
// to the end while another thread holds the API lock (a wait on the API lock
// would never end), two loaders at a time.
TEST_F(Service, MemoryBlocksRunWhileTheApiLockIsHeld)
{
    start(instrument("KVX-P30", R"("memory":{"blocks":[129600,30000,30000]})"));
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        vkvx::ApiLock lock;
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // Two loaders at once: the memory lock keeps their block selections and
    // chunks apart.
    auto load = [&](int32_t block, uint8_t fill) {
        std::vector<uint8_t> data(20000, fill);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(VKVX_Mem_Load(h, block, data.data(), int32_t(data.size())), 0);
            EXPECT_EQ(VKVX_Mem_Total(h), 0x10000000);
        }
    };
    std::thread first(load, 1, uint8_t(0x11));
    std::thread second(load, 2, uint8_t(0x22));
    first.join();
    second.join();
    done = true;
    holder.join();
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 3u);
    for (int b : {1, 2}) {
        const std::vector<uint8_t>& d = s.memory.blocks[size_t(b)].data;
        ASSERT_EQ(d.size(), 24576u) << b;
        EXPECT_EQ(std::count(d.begin(), d.begin() + 20000, uint8_t(0x11 * b)), 20000) << b;
    }
}

// ---- device tests ----------------------------------------------------------------

class DeviceTests : public Service {
protected:
    void SetUp() override
    {
        folder = ::testing::TempDir() + "vkvx-service-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        ::setenv("VKVX_SHARED_DATA_DIR", folder.c_str(), 1);
        contentFolder = folder + "/Vantrel/KVX/";
        start(instrument("KVX-P30", std::string(kTestSets) + ",\"memory\":" + memory()));
    }
    virtual std::string memory() const { return R"({"blocks":[129600,5000]})"; }
    void TearDown() override
    {
        Service::TearDown();
        for (int b = 1; b <= 3; ++b) {
            std::string p = contentFolder + "vkvx_20000_" + std::to_string(b) + ".bin";
            ::unlink(p.c_str());
            ::rmdir(p.c_str());
        }
        ::rmdir(contentFolder.c_str());
        ::rmdir((folder + "/Vantrel").c_str());
        ::rmdir(folder.c_str());
        ::unsetenv("VKVX_SHARED_DATA_DIR");
    }
    void content(int block, size_t bytes, uint8_t fill)
    {
        ::mkdir((folder + "/Vantrel").c_str(), 0755);
        ::mkdir(contentFolder.c_str(), 0755);
        std::ofstream(contentFolder + "vkvx_20000_" + std::to_string(block) + ".bin", std::ios::binary)
            << std::string(bytes, char(fill));
    }
    std::string folder, contentFolder;
};

TEST_F(DeviceTests, CatalogueOfTwoSets)
{
    uint32_t ids[6] = {0, 0, 0, 0, 0, 0xDEAD};
    ASSERT_EQ(VKVX_DTest_Enumerate(h, ids, 6), 5);
    const uint32_t expected[] = {0x00020000, 0x00020001, 0x00020002, 0x00050000, 0x00050001};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), ids));
    EXPECT_EQ(ids[5], 0xDEADu);
    uint32_t two[3] = {0, 0, 0xDEAD};
    EXPECT_EQ(VKVX_DTest_Enumerate(h, two, 2), 5);
    EXPECT_EQ(two[0], 0x00020000u);
    EXPECT_EQ(two[1], 0x00020001u);
    EXPECT_EQ(two[2], 0xDEADu);
    EXPECT_EQ(VKVX_DTest_Enumerate(h, nullptr, 0), 5);

    EXPECT_EQ(VKVX_DTest_GetPort(h, 0x00020002), 1);
    EXPECT_EQ(VKVX_DTest_GetPort(h, 0x00050001), 2);
    EXPECT_EQ(VKVX_DTest_GetPort(h, 0x00030000), VKVX_ERROR_ENUMERATION_ERROR);
    EXPECT_EQ(VKVX_DTest_GetPort(h, 0x00020003), VKVX_ERROR_ENUMERATION_ERROR);
}

TEST_F(Service, NoTestSetsGiveAnEmptyCatalogue)
{
    start(instrument("KVX-P30"));
    EXPECT_EQ(VKVX_DTest_Enumerate(h, nullptr, 0), 0);
}

TEST_F(DeviceTests, NamesAreCutToTheBuffer)
{
    char name[64];
    EXPECT_EQ(VKVX_DTest_GetName(h, 0x00050001, name, int32_t(sizeof name)), 19);
    EXPECT_STREQ(name, "Memory / Short read");
    char small[12];
    std::memset(small, 'x', sizeof small);
    const std::string full = "Link compliance / Eye scan";
    EXPECT_EQ(VKVX_DTest_GetName(h, 0x00020000, small, 10), int32_t(full.size()));
    EXPECT_EQ(std::string(small, 10), full.substr(0, 9) + '\0');
    EXPECT_EQ(small[10], 'x');
    EXPECT_EQ(VKVX_DTest_GetName(h, 0x00020001, nullptr, 0), int32_t(std::strlen("Link compliance / PRBS7")));
}

// A reply announcing more words than asked is refused: the caller's buffer
// past its size stays untouched.
TEST_F(DeviceTests, OverlongRepliesNeverPassTheBuffer)
{
    ASSERT_EQ(VKVX_DTest_RunEx(h, 0x00020000, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(waitForEnd(), 2);
    ASSERT_TRUE(sim->edit(kSerial, [](Instrument& i) { i.faults.overlongReply = 2; }));
    std::vector<uint8_t> log(24, 0xEE);
    EXPECT_EQ(VKVX_DTest_ReadLog(h, log.data(), 8), VKVX_ERROR_USB_IO);
    EXPECT_EQ(std::count(log.begin() + 8, log.end(), 0xEE), 16);
    std::vector<uint8_t> data(24, 0xEE);
    EXPECT_EQ(VKVX_DTest_ReadData(h, data.data(), 8), VKVX_ERROR_USB_IO);
    EXPECT_EQ(std::count(data.begin(), data.begin() + 8, 0xAF), 8);
    EXPECT_EQ(std::count(data.begin() + 8, data.end(), 0xEE), 16);
    // Afterwards the same reads deliver again, within the buffer.
    EXPECT_EQ(VKVX_DTest_ReadLog(h, log.data(), 8), 8);
    EXPECT_EQ(std::string(log.begin(), log.begin() + 8), "Link com");
    EXPECT_EQ(std::count(log.begin() + 8, log.end(), 0xEE), 16);
}

TEST_F(DeviceTests, UnknownTestsAreRefused)
{
    int32_t size = 16;
    uint8_t buffer[16];
    EXPECT_EQ(VKVX_DTest_GetConfig(h, 0x00030000, buffer, &size), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DTest_GetConfig(h, 0x00020000, nullptr, &size), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DTest_GetConfig(h, 0x00020000, buffer, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DTest_RunEx(h, 0x00030000, nullptr, 0, nullptr, 0), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DTest_Run(h, 0x00020003, nullptr, 0), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(now().tests.starts, 0);
}

TEST_F(DeviceTests, ConfigOfTheSelectedSet)
{
    uint32_t config[4] = {0, 0, 0, 0xDEAD};
    int32_t size = 12;
    EXPECT_EQ(VKVX_DTest_GetConfig(h, 0x00020000, config, &size), 8);
    EXPECT_EQ(config[0], 1515847680u);
    EXPECT_EQ(config[1], 3u);
    EXPECT_EQ(config[3], 0xDEADu);
}

// 2000 input bytes go as pieces of 960, 960 and 80 at word positions 0, 240
// and 480; the run ends, and its log and result are read back.
TEST_F(DeviceTests, RunWithInputInPieces)
{
    std::vector<uint32_t> input(500);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint32_t(i * 2654435761u);
    const uint32_t config[] = {0x0F0F0F0F};
    const size_t lengthsBefore = now().lastOutLengths.size();
    ASSERT_EQ(VKVX_DTest_RunEx(h, 0x00020000, config, 4, input.data(), 2000), 0);
    Instrument s = now();
    // FWRITE requests: 16 header bytes + data.
    std::vector<uint32_t> sent(s.lastOutLengths.begin() + long(lengthsBefore), s.lastOutLengths.end());
    const std::vector<uint32_t> pieces = {16 + 16, 16 + 960, 16 + 16, 16 + 960, 16 + 16, 16 + 80};
    EXPECT_NE(std::search(sent.begin(), sent.end(), pieces.begin(), pieces.end()), sent.end());

    ASSERT_EQ(waitForEnd(), 2);
    std::vector<uint32_t> result(600, 0);
    ASSERT_EQ(VKVX_DTest_ReadData(h, result.data(), int32_t(result.size() * 4)), 501 * 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_EQ(result[i], input[i] ^ 0x0F0F0F0Fu) << i;
        sum += result[i];
    }
    EXPECT_EQ(result[500], 0x00020000u + sum);
    EXPECT_EQ(result[501], 0xAFAFAFAFu);

    char log[256];
    std::memset(log, 'x', sizeof log);
    int32_t n = VKVX_DTest_ReadLog(h, log, int32_t(sizeof log));
    ASSERT_GT(n, 0);
    EXPECT_STREQ(log, "Link compliance / Eye scan: started\neye open\ndone: 501 result words\n");
}

TEST_F(DeviceTests, StopResetAndEmptyResults)
{
    ASSERT_EQ(VKVX_DTest_Run(h, 0x00020002, nullptr, 0), 0);  // never ends by itself
    EXPECT_EQ(VKVX_DTest_GetStatus(h), 1);
    EXPECT_EQ(VKVX_DTest_Stop(h), 0);
    EXPECT_EQ(VKVX_DTest_GetStatus(h), 3);
    EXPECT_EQ(VKVX_DTest_Reset(h), 0);
    EXPECT_EQ(VKVX_DTest_GetStatus(h), 0);
    // Nothing held, nothing delivered: 0, and the buffer keeps 0xAF.
    std::vector<uint8_t> data(64, 0);
    EXPECT_EQ(VKVX_DTest_ReadData(h, data.data(), 64), 0);
    EXPECT_EQ(std::count(data.begin(), data.end(), 0xAF), 64);
    EXPECT_EQ(VKVX_DTest_ReadData(h, nullptr, 4), VKVX_ERROR_INVALID_PARAMETER);
}

// A result shorter than announced: the bytes delivered come back and the rest
// of the buffer keeps 0xAF; a buffer smaller than the result is filled, never
// passed, and the announced size comes back.
TEST_F(DeviceTests, ShortResultAndSmallBuffer)
{
    const uint32_t input[4] = {1, 2, 3, 4};
    ASSERT_EQ(VKVX_DTest_RunEx(h, 0x00050001, nullptr, 0, input, 16), 0);
    ASSERT_EQ(waitForEnd(), 2);
    uint32_t announced = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 0xF4, &announced, 1), 0);
    EXPECT_EQ(announced, 5u);
    std::vector<uint8_t> data(64, 0);
    EXPECT_EQ(VKVX_DTest_ReadData(h, data.data(), 64), 12);
    EXPECT_EQ(std::count(data.begin() + 12, data.end(), 0xAF), 52);
    std::vector<uint8_t> small(16, 0x77);
    EXPECT_EQ(VKVX_DTest_ReadData(h, small.data(), 8), 20);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 8, data.begin()));
    EXPECT_EQ(std::count(small.begin() + 8, small.end(), 0x77), 8);
}

// Content files for blocks 1 and 2 but not 3: three blocks laid out (129600
// reserved, then the files' sizes), blocks 1 and 2 loaded.
TEST_F(DeviceTests, ContentFilesFillTheBlocks)
{
    content(1, 100, 0x11);
    content(2, 13000, 0x22);
    ASSERT_EQ(VKVX_DTest_Run(h, 0x00020000, nullptr, 0), 0);
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 3u);
    EXPECT_EQ(s.memory.blocks[0].start, 4096u);
    EXPECT_EQ(s.memory.blocks[0].length, 135168u);
    EXPECT_TRUE(s.memory.blocks[0].data.empty());
    EXPECT_EQ(s.memory.blocks[1].length, 12288u);
    EXPECT_EQ(s.memory.blocks[2].start, 4096u + 135168u + 12288u);
    EXPECT_EQ(s.memory.blocks[2].length, 24576u);
    ASSERT_EQ(s.memory.blocks[1].data.size(), 12288u);
    EXPECT_EQ(std::count(s.memory.blocks[1].data.begin(), s.memory.blocks[1].data.end(), 0x11), 100);
    ASSERT_EQ(s.memory.blocks[2].data.size(), 24576u);
    EXPECT_EQ(std::count(s.memory.blocks[2].data.begin(), s.memory.blocks[2].data.end(), 0x22), 13000);
    EXPECT_EQ(s.tests.starts, 1);
}

// The content loads of a run take the memory lock: while another thread
// holds it the run neither lays out nor loads a block, nor starts; it goes
// on once the lock is free.
TEST_F(DeviceTests, ContentLoadsWaitForTheMemoryLock)
{
    content(1, 100, 0x11);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        vkvx::MemoryLock lock;
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    std::atomic<int32_t> result{1};
    std::thread runner([&] { result = VKVX_DTest_Run(h, 0x00020000, nullptr, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Instrument s = now();
    EXPECT_EQ(s.memory.blocks.size(), 2u);  // the layout of the scenario
    EXPECT_TRUE(s.memory.blocks[1].data.empty());
    EXPECT_EQ(s.tests.starts, 0);
    release = true;
    holder.join();
    runner.join();
    EXPECT_EQ(result, 0);
    s = now();
    ASSERT_EQ(s.memory.blocks.size(), 2u);  // block 0 reserved, block 1 the file
    EXPECT_EQ(s.memory.blocks[0].length, 135168u);
    EXPECT_EQ(s.memory.blocks[1].data.size(), 12288u);
    EXPECT_EQ(s.tests.starts, 1);
}

// Content files whose blocks would not fit the device's memory load
// nothing and the test does not start.
class SmallMemoryDeviceTests : public DeviceTests {
protected:
    std::string memory() const override { return R"({"total":262144,"blocks":[129600,5000]})"; }
};

TEST_F(SmallMemoryDeviceTests, ContentLargerThanTheMemoryLoadsNothing)
{
    content(1, 100, 0x11);
    content(2, 200000, 0x22);  // 4096 + 135168 + 12288 + 208896 bytes > 262144
    EXPECT_EQ(VKVX_DTest_Run(h, 0x00020000, nullptr, 0), VKVX_ERROR_INVALID_PARAMETER);
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 2u);  // the layout of the scenario
    EXPECT_TRUE(s.memory.blocks[1].data.empty());
    EXPECT_EQ(s.tests.starts, 0);
}

// A content file that cannot be read loads nothing and the test does not
// start.  The run goes on a thread without the capabilities that bypass
// file permissions, so that the file's mode counts for a test run as root.
TEST_F(DeviceTests, ContentThatCannotBeReadLoadsNothing)
{
    content(1, 100, 0x11);
    const std::string file = contentFolder + "vkvx_20000_1.bin";
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    int32_t result = 1;
    std::thread([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &head, caps) == 0) {
            for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                caps[bit / 32].effective &= ~(1u << (bit % 32));
            ::syscall(SYS_capset, &head, caps);
        }
        result = VKVX_DTest_Run(h, 0x00020000, nullptr, 0);
    }).join();
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(result, VKVX_ERROR_NO_DATA);
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 2u);  // the layout of the scenario
    EXPECT_TRUE(s.memory.blocks[1].data.empty());
    EXPECT_EQ(s.tests.starts, 0);
}

// A content file that is not a regular file loads nothing and the test does
// not start.
TEST_F(DeviceTests, ContentThatIsNotAFileLoadsNothing)
{
    content(1, 100, 0x11);
    ::mkdir((contentFolder + "vkvx_20000_2.bin").c_str(), 0755);
    EXPECT_EQ(VKVX_DTest_Run(h, 0x00020000, nullptr, 0), VKVX_ERROR_INVALID_PARAMETER);
    const Instrument s = now();
    ASSERT_EQ(s.memory.blocks.size(), 2u);  // the layout of the scenario
    EXPECT_EQ(s.memory.blocks[1].length, 12288u);
    EXPECT_TRUE(s.memory.blocks[1].data.empty());
    EXPECT_EQ(s.tests.starts, 0);
}

}  // namespace
