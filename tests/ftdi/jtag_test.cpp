// The JTAG player: chain-description parsing, the configuration program
// against simulated chains of FPGAs, the MPSSE transport's set-up and
// synchronisation, and the carried firmware programmed end to end (through
// a channel double that drives the simulated chain directly).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftdi/JtagChain.h"
#include "ftdi/firmware/Blob.h"
#include "ftdi/firmware/CarriedFirmware.h"
#include "ftdi/jtag/ChainDescription.h"
#include "ftdi/jtag/DeviceTable.h"
#include "ftdi/jtag/JtagEngine.h"
#include "ftdi/jtag/JtagPlayer.h"
#include "jtag_double.h"

using namespace vkvx::jtag;
using vkvx::sim::ftdi::ChainSetup;
using vkvx::sim::ftdi::JtagChain;

namespace {

// With no flags the chain description is read as text and the image as raw bytes.
constexpr uint32_t kPlain = 0;
constexpr uint32_t kBothPacked = JtagPlayer::kChainCompressed | JtagPlayer::kImageCompressed;

// Builds one device entry with the given action code and part and a fixed path and file; the
// parser upper-cases them, giving "/OPT/KVX/" and "X.SOF".
std::string device(const char* action, const char* part)
{
    return std::string("\tP ActionCode(") + action + ")\n\t\tDevice PartName(" + part +
           ") Path(\"/opt/kvx/\") File(\"x.sof\") MfrSpec(OpMask(1));\n";
}

// Wraps device entries in the header and the ChainEnd line the parser expects.
std::string chainText(const std::string& devices) { return "JedecChain;\n\tFileRevision(JESD32A);\n\n" + devices + "\nChainEnd;\n"; }

// unpackBlob returns the unpacked length, or zero or less on failure, so the vector is cut to that
// length, or emptied on failure.
std::vector<uint8_t> unpacked(const vkvx::firmware::CarriedBlob& blob)
{
    std::vector<uint8_t> out;
    const int64_t n = vkvx::firmware::unpackBlob(blob.data, blob.size, out);
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// A player, a simulated chain and the channel double between them.
struct Bench {
    // broken, wrongIdcode and never go straight into ChainSetup; the failure tests use a broken
    // chain, wrongIdcode 0 for a wrong IDCODE on device 0, and never for CONF_DONE that stays low.
    explicit Bench(std::vector<std::string> parts, bool broken = false, int wrongIdcode = -1, bool never = false)
        : chain(ChainSetup{std::move(parts), broken, wrongIdcode, never})
    {
        // The channel double clocks this chain directly, so the test reads the chain's state after
        // Program returns.
        channel.tap = &chain;
    }
    int32_t program(uint32_t flags, const std::vector<uint8_t>& cdf, const std::vector<uint8_t>& image)
    {
        JtagPlayer player(&channel, jtagtest::doubleCalls(), messages);
        const int32_t r = player.Program(flags, cdf.data(), uint32_t(cdf.size()), image.data(), uint32_t(image.size()));
        // Faults are protocol errors the double saw; front() is streamed only when the list is not
        // empty.
        EXPECT_TRUE(channel.faults.empty()) << channel.faults.front();
        return r;
    }
    int32_t program(const std::string& cdf, const std::vector<uint8_t>& image)
    {
        // Chain descriptions written as text go in unpacked, with the image as given.
        return program(kPlain, std::vector<uint8_t>(cdf.begin(), cdf.end()), image);
    }
    JtagChain chain;
    jtagtest::ChannelDouble channel;
    jtagtest::Recorder messages;
};

// Unpacked once on first use and shared by every test that needs an LVDS image.
const std::vector<uint8_t>& lvdsImage()
{
    static const std::vector<uint8_t> image = unpacked(*vkvx::firmware::carriedImage("LA01"));
    return image;
}

}  // namespace

// ---- chain descriptions ---------------------------------------------------------

TEST(ChainDescription, DevicesActionsAndTableLookUp)
{
    jtagtest::Recorder messages;
    JtagChainInfo chain;
    const std::string text = chainText(device("Cfg", "EP3C25F324") + device("Ign", "EP4CE6E22") +
                                       // one line, lower case, an instruction length of its own
                                       "  p actioncode(cfg) Device partname(ep2c35f484) instructionreg(12);\n");
    // Two entries come from device() and the third is one lower-case line that sets its own
    // instruction length.
    ASSERT_EQ(parseChainDescription(text.data(), text.size(), chain, messages), 3);
    // Cfg maps to action P, and Ign to B (bypass) as device 1 shows.
    EXPECT_EQ(chain.devices[0].action, 'P');
    // The IDCODE, pin count and CONF_DONE index come from the device table row for EP3C25F324.
    EXPECT_EQ(chain.devices[0].idcode, 0x020F30DDu);
    EXPECT_EQ(chain.devices[0].pins, 244u);
    EXPECT_EQ(chain.devices[0].confDone, 149u);
    EXPECT_STREQ(chain.devices[0].path, "/OPT/KVX/");
    EXPECT_STREQ(chain.devices[0].file, "X.SOF");
    EXPECT_EQ(chain.devices[1].action, 'B');
    EXPECT_EQ(chain.devices[1].idcode, 0x020F10DDu);
    EXPECT_EQ(chain.devices[2].action, 'P');
    EXPECT_STREQ(chain.devices[2].partName, "EP2C35F484");
    EXPECT_EQ(chain.devices[2].irLength, 12u);
    // The family of the part named last picks the lead-in.
    size_t families = 0;
    // jtagFamilies returns the family table and writes its size; chain.family indexes it, here
    // from EP2C35F484, the part named last.
    EXPECT_STREQ(jtagFamilies(&families)[chain.family].name, "Cyclone II");
    EXPECT_EQ(familyLeadIn(chain.family), 300u);
    EXPECT_EQ(messages.errors, "");
}

TEST(ChainDescription, EdgeCases)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t count;
        char action;       // of device 1
        uint32_t idcode;   // of device 1
        const char* errors;
    };
    // Empty action code: the device is still counted (1) but keeps action 0 and an error is
    // logged; an unknown code drops the device (count 0); a part missing from the table gets
    // IDCODE 0 and bypass.
    const Case cases[] = {
        {"no device line", "JedecChain;\n\tFileRevision(JESD32A);\nChainEnd;\n", 0, 0, 0, ""},
        {"IGN only", chainText(device("Ign", "EP3C25F324")), 1, 'B', 0x020F30DD, ""},
        {"empty action", chainText(device("", "EP3C25F324")), 1, 0, 0x020F30DD, "Error: Invalid Action Code!\n"},
        {"invalid action", chainText(device("Erase", "EP3C25F324")), 0, 0, 0, "Error: Invalid ActionCode: ERASE\n"},
        {"part not in the table", chainText(device("Cfg", "EP9Z99F999")), 1, 'B', 0, ""},
        {"keyword without parentheses", "P ActionCode Cfg\nDevice PartName(EP3C25F324);\n", 1, 0, 0x020F30DD, ""},
        {"bypass-only row", chainText(device("Cfg", "BYPASS_DEV10")), 1, 'B', 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jtagtest::Recorder messages;
        JtagChainInfo chain;
        EXPECT_EQ(parseChainDescription(c.text.data(), c.text.size(), chain, messages), c.count);
        EXPECT_EQ(chain.devices[0].action, c.action);
        EXPECT_EQ(chain.devices[0].idcode, c.idcode);
        EXPECT_EQ(messages.errors, c.errors);
    }
}

TEST(ChainDescription, MoreThanTenDevicesAreRefused)
{
    jtagtest::Recorder messages;
    JtagChainInfo chain;
    std::string devices;
    // Ten entries are the most accepted; the eleventh makes the parse return -1.
    for (int i = 0; i < 10; ++i) devices += device("Ign", "EP3C25F324");
    std::string ten = chainText(devices);
    EXPECT_EQ(parseChainDescription(ten.data(), ten.size(), chain, messages), 10);
    std::string eleven = chainText(devices + device("Ign", "EP3C25F324"));
    EXPECT_EQ(parseChainDescription(eleven.data(), eleven.size(), chain, messages), -1);
    // The same chain already held ten devices, so a refused parse also resets count to 0.
    EXPECT_EQ(chain.count, 0);
}

TEST(ChainDescription, LongLinesAreCutAt159Characters)
{
    // The part name starts beyond character 159: it lies on the next line,
    // which is still part of the device.
    const std::string text = "P ActionCode(Cfg)\nDevice " + std::string(160, 'x') + " PartName(EP3C25F324);\n";
    jtagtest::Recorder messages;
    JtagChainInfo chain;
    ASSERT_EQ(parseChainDescription(text.data(), text.size(), chain, messages), 1);
    EXPECT_EQ(chain.devices[0].idcode, 0x020F30DDu);
}

// ---- the configuration program against simulated chains ---------------------------

TEST(JtagPlayer, EveryCarriedImageConfiguresItsChain)
{
    using vkvx::firmware::kCarriedImages;
    // An Id starting with V selects the two-device VX1 chain; any other uses the single-FPGA LVDS
    // chain.
    for (size_t i = 0; i < vkvx::firmware::kCarriedImageCount; ++i) {
        const char* id = kCarriedImages[i].id;
        SCOPED_TRACE(id);
        const bool vx1 = id[0] == 'V';
        const auto& cdfBlob = vx1 ? vkvx::firmware::kCarriedVx1Chain : vkvx::firmware::kCarriedLvdsChain;
        Bench bench(vx1 ? std::vector<std::string>{"EP2C35F484", "EP4CE6E22"} : std::vector<std::string>{"EP3C25F324"});
        const std::vector<uint8_t> cdf(cdfBlob.data, cdfBlob.data + cdfBlob.size);
        const auto& img = kCarriedImages[i].blob;
        const std::vector<uint8_t> image(img.data, img.data + img.size);
        // Both blobs go in packed, as they are carried.
        EXPECT_EQ(bench.program(kBothPacked, cdf, image), 0);
        EXPECT_EQ(bench.messages.errors, "");
        EXPECT_TRUE(bench.chain.confDone(0));
        EXPECT_EQ(bench.chain.loadedIdentifier(0), id);
        EXPECT_EQ(bench.chain.configurationStarts(0), 1);
        if (vx1) {
            EXPECT_EQ(bench.chain.loadedIdentifier(1), "");  // the bypassed device
            EXPECT_EQ(bench.chain.configurationStarts(1), 0);
        }
        // The image went out in batches of at most 43690 clocks, each ending
        // in a TDO read.
        EXPECT_GT(bench.channel.clocks, 510812u * 8);
        EXPECT_GE(bench.channel.tdoReads, bench.channel.clocks / 43690);
    }
}

TEST(JtagPlayer, DeviceTwoIsConfiguredWithItsInstructionShiftedFirst)
{
    // Device 1 (TDI side) is bypassed, device 2 (TDO side) is the target: if
    // the instruction registers were shifted in the other order, device 1
    // would receive the configuration instruction and device 2 bypass.
    Bench bench({"EP4CE6E22", "EP3C25F324"});
    // The Ign entry comes first and matches device 0, so the Cfg entry targets device 1 on the TDO
    // side.
    EXPECT_EQ(bench.program(chainText(device("Ign", "EP4CE6E22") + device("Cfg", "EP3C25F324")), lvdsImage()), 0);
    EXPECT_EQ(bench.messages.errors, "");
    EXPECT_EQ(bench.chain.configurationStarts(0), 0);
    EXPECT_EQ(bench.chain.configurationStarts(1), 1);
    EXPECT_EQ(bench.chain.loadedIdentifier(1), "LA01");
}

TEST(JtagPlayer, NothingToConfigureReturnsZeroWithoutStartUp)
{
    struct Case {
        const char* name;
        std::string cdf;
    };
    const Case cases[] = {
        {"IGN only", chainText(device("Ign", "EP3C25F324"))},
        // Identifier 0: any IDCODE is accepted and the device only gets BYPASS.
        {"part missing from the table", chainText(device("Cfg", "EP3C99F999"))},
        {"empty action code", chainText(device("", "EP3C25F324"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench({"EP3C25F324"});
        // Clocks are counted from here so that only this program's clocks are compared.
        const uint64_t before = bench.chain.clocks();
        EXPECT_EQ(bench.program(c.cdf, lvdsImage()), 0);
        EXPECT_EQ(bench.chain.configurationStarts(0), 0);
        EXPECT_EQ(bench.chain.loadedIdentifier(0), "");
        // Verification only: a few hundred clocks, no start-up's 200 idle clocks.
        EXPECT_LT(bench.chain.clocks() - before, 200u);
    }
}

TEST(JtagPlayer, FailuresEndInTheirStatusesAndMessages)
{
    std::vector<uint8_t> flipped = lvdsImage();
    // Flipping one bit at byte 300000 corrupts the image, so CONF_DONE stays low after each of the
    // 3 tries.
    flipped[300000] ^= 0x10;
    const std::string lvds = chainText(device("Cfg", "EP3C25F324"));
    struct Case {
        const char* name;
        Bench* bench;
        std::string cdf;
        const std::vector<uint8_t>* image;
        int32_t result;
        const char* errors;
        int starts;  // configuration attempts seen by the FPGA
    };
    // Each case gets its own bench because a run changes the chain's state and errors accumulate
    // in the recorder.
    Bench good({"EP3C25F324"}), broken({"EP3C25F324"}, true), wrongId({"EP3C25F324"}, false, 0),
        never({"EP3C25F324"}, false, -1, true), shorter({"EP3C25F324"}), longer({"EP3C25F324", "EP3C25F324"}),
        noIr({"EP3C25F324"}), noLines({"EP3C25F324"});
    // A description naming more devices than the chain gives the same broken-chain message as a
    // broken chain, while a chain longer than its description gets the mismatch message; a
    // description with no device line fails with no message.
    const Case cases[] = {
        {"flipped bit", &good, lvds, &flipped, -1, "Error: CONF_DONE of device #1 still low after 3 tries!\n", 3},
        {"broken chain", &broken, lvds, &lvdsImage(), -1, "Error: JTAG chain broken! Error: Bits unloaded: 0x3FF\n", 0},
        {"wrong IDCODE", &wrongId, lvds, &lvdsImage(), -1, "Error: Expected 0x20F30DD but detected 0x20F20DD!\n", 0},
        {"CONF_DONE never high", &never, lvds, &lvdsImage(), -1,
         "Error: CONF_DONE of device #1 still low after 3 tries!\n", 3},
        {"description names more devices than the chain has", &shorter,
         chainText(device("Cfg", "EP3C25F324") + device("Ign", "EP3C25F324")), &lvdsImage(), -1,
         "Error: JTAG chain broken! Error: Bits unloaded: 0x3FF\n", 0},
        {"chain longer than the description", &longer, lvds, &lvdsImage(), -1,
         "Error: JTAG chain broken or #device in chain unmatch!\n", 0},
        {"instruction length 0", &noIr, chainText("P ActionCode(Cfg)\nDevice PartName(EP3C25F324) InstructionReg(0);\n"),
         &lvdsImage(), -1, "Error: JTAG instruction length of device #1 NOT specified!\n", 0},
        {"no device line", &noLines, "JedecChain;\nChainEnd;\n", &lvdsImage(), -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bench->program(c.cdf, *c.image), c.result);
        EXPECT_EQ(c.bench->messages.errors, c.errors);
        EXPECT_EQ(c.bench->chain.configurationStarts(0), c.starts);
        // No failure leaves an identifier loaded.
        EXPECT_EQ(c.bench->chain.loadedIdentifier(0), "");
    }
}

// ---- the control channel ------------------------------------------------------------

TEST(JtagPlayer, SynchronisationAttempts)
{
    struct Case {
        int misses;
        int32_t result;
        const char* outputs;
        const char* errors;
    };
    // Up to five misses still succeed; from two misses on the tries are logged as misses minus
    // one, and six misses give -17 with FT Sync failed.
    const Case cases[] = {
        {0, 0, "", ""},
        {1, 0, "", ""},
        {2, 0, "JTAG_Device::Program() : MBSSE sync tries: 1\n", ""},
        {5, 0, "JTAG_Device::Program() : MBSSE sync tries: 4\n", ""},
        {6, -17, "JTAG_Device::Program() : MBSSE sync tries: 5\n", "FT Sync failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misses);
        Bench bench({"EP3C25F324"});
        bench.channel.syncMisses = c.misses;
        EXPECT_EQ(bench.program(chainText(device("Ign", "EP3C25F324")), lvdsImage()), c.result);
        EXPECT_EQ(bench.messages.outputs, c.outputs);
        EXPECT_EQ(bench.messages.errors, c.errors);
        // Every attempt resets the channel, at most 6 times: 2 misses give 3 resets.
        EXPECT_EQ(bench.channel.resets, std::min(c.misses + 1, 6));
        if (c.result == 0) {
            // After a successful sync the player sends exactly these 13 set-up bytes.
            const std::vector<uint8_t> setup = {0x8A, 0x97, 0x8D, 0x80, 0x08, 0x0B, 0x82, 0x00, 0x00, 0x86, 0x00, 0x00, 0x85};
            EXPECT_EQ(bench.channel.setupBytes, setup);
        }
    }
}

TEST(JtagPlayer, ASynchronisationAnswerInTwoPartsCounts)
{
    Bench bench({"EP3C25F324"});
    // An answer split over two reads still counts as one attempt: one reset, no tries message, and
    // configuration proceeds.
    bench.channel.splitAnswer = true;
    EXPECT_EQ(bench.program(chainText(device("Cfg", "EP3C25F324")), lvdsImage()), 0);
    EXPECT_EQ(bench.channel.resets, 1);
    EXPECT_EQ(bench.messages.outputs, "");
    EXPECT_EQ(bench.chain.loadedIdentifier(0), "LA01");
}

TEST(JtagPlayer, FailingSetUpCallsGiveMinus17)
{
    // Each named set-up call fails in turn; any of them gives -17 and FT Setup failed before the
    // chain is clocked once.
    for (const char* call : {"resetDevice", "setUSBParameters", "setChars", "setTimeouts", "setLatencyTimer",
                             "setBitMode"}) {
        SCOPED_TRACE(call);
        Bench bench({"EP3C25F324"});
        bench.channel.failCall = call;
        EXPECT_EQ(bench.program(chainText(device("Cfg", "EP3C25F324")), lvdsImage()), -17);
        EXPECT_EQ(bench.messages.errors, "FT Setup failed\n");
        EXPECT_EQ(bench.chain.clocks(), 0u);
    }
}

TEST(JtagPlayer, AWriteFailingDuringTheImageGivesMinus17)
{
    Bench bench({"EP3C25F324"});
    // Synchronises, verifies the chain, then refuses the first full batch
    // of clocks (the image).
    vkvx::jtag::D2xxCalls calls = jtagtest::doubleCalls();
    // Only writes over 100000 bytes fail, so synchronisation and chain verification pass and the
    // first image batch fails.
    calls.write = [](FT_HANDLE h, LPVOID buf, DWORD n, LPDWORD written) -> FT_STATUS {
        if (n > 100000) return FT_IO_ERROR;
        return jtagtest::doubleCalls().write(h, buf, n, written);
    };
    JtagPlayer refusing(&bench.channel, calls, bench.messages);
    const std::string cdf = chainText(device("Cfg", "EP3C25F324"));
    EXPECT_EQ(refusing.Program(kPlain, reinterpret_cast<const uint8_t*>(cdf.data()), uint32_t(cdf.size()),
                               lvdsImage().data(), uint32_t(lvdsImage().size())),
              -17);
    EXPECT_EQ(bench.messages.errors, "FT I/O failed\n");
    EXPECT_EQ(bench.chain.loadedIdentifier(0), "");
    // Verification failing on a dead channel: no chain error is made up.
    Bench dead({"EP3C25F324"});
    // Writes longer than 13 bytes, the length of the set-up sequence above, fail, so verification
    // is the first step to fail.
    calls.write = [](FT_HANDLE h, LPVOID buf, DWORD n, LPDWORD written) -> FT_STATUS {
        if (n > 13) return FT_IO_ERROR;
        return jtagtest::doubleCalls().write(h, buf, n, written);
    };
    JtagPlayer deadPlayer(&dead.channel, calls, dead.messages);
    EXPECT_EQ(deadPlayer.Program(kPlain, reinterpret_cast<const uint8_t*>(cdf.data()), uint32_t(cdf.size()),
                                 lvdsImage().data(), uint32_t(lvdsImage().size())),
              -17);
    // Only the I/O error is logged; the dead channel is not reported as a broken chain.
    EXPECT_EQ(dead.messages.errors, "FT I/O failed\n");
}

TEST(JtagPlayer, UnpackingFailuresGiveMinus1)
{
    Bench bench({"EP3C25F324"});
    // Forty bytes of 0x5D do not unpack, so Program returns -1 before the channel is reset or
    // written.
    const std::vector<uint8_t> garbage(40, 0x5D);
    const auto& cdfBlob = vkvx::firmware::kCarriedLvdsChain;
    const std::vector<uint8_t> cdf(cdfBlob.data, cdfBlob.data + cdfBlob.size);
    EXPECT_EQ(bench.program(kBothPacked, cdf, garbage), -1);
    EXPECT_EQ(bench.messages.errors, "Firmware decompression error\n");
    EXPECT_EQ(bench.channel.resets, 0);  // the channel was not touched
}
