// The register protocol through the public register exports against the
// simulated instrument, with its faults.
#include <mutex>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "usb3/RegisterProtocol.h"

using usb3_test::Opened;
using vkvx::sim::Instrument;

namespace {

std::mutex g_textMutex;
std::string g_text;
// The sink appends exactly length bytes, so the text need not be null-terminated and successive
// messages pile up in order; it holds g_textMutex for that, and the test body takes the same lock
// before reading g_text.
void sink(const char* text, int32_t length)
{
    std::lock_guard<std::mutex> lock(g_textMutex);
    g_text.append(text, size_t(length));
}

using Protocol = Opened;

// The write is checked in the simulator's own register map, not only by reading it back, so a
// library that cached the value would still fail here.
TEST_F(Protocol, WordWriteAndReadRoundTrip)
{
    uint32_t v = 0x1234;
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), 0);
    EXPECT_EQ(state().regs[0x300], 0x1234u);
    uint32_t r = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, &r, 1), 0);
    EXPECT_EQ(r, 0x1234u);
}

TEST_F(Protocol, OlderTnsIsSkipped)
{
    // With the simulator's mismatch fault set, both the write and the read still succeed: an
    // answer carrying an older TNS is passed over rather than taken as this transaction's answer.
    sim->edit("", [](Instrument& i) { i.faults.mismatchBefore = 2; });
    uint32_t v = 7;
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), 0);
    uint32_t r = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, &r, 1), 0);
    EXPECT_EQ(r, 7u);
}

TEST_F(Protocol, ElevenMismatchesFailAWordWriteAndTheNextTransactionResynchronises)
{
    struct {
        int mismatches;
        // Ten mismatching answers still let the write succeed, but eleven make it fail with
        // VKVX_ERROR_USB_IO, so the number of tolerated attempts is exactly ten.
        int32_t result;
    } cases[] = {{10, 0}, {11, VKVX_ERROR_USB_IO}};
    for (const auto& c : cases) {
        sim->edit("", [&](Instrument& i) {
            i.faults.mismatchBefore = 1;
            i.faults.mismatchCount = c.mismatches;
        });
        uint32_t v = 5;
        EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), c.result) << c.mismatches;
        // The channel stays usable after the failure.
        EXPECT_EQ(VKVX_WriteRegister(h, 0x301, &v, 1), 0);
    }
}

TEST_F(Protocol, TextMessagesReachTheSinkWithoutCountingAttempts)
{
    ASSERT_EQ(VKVX_SetTerminalSink(h, sink), 0);
    g_text.clear();
    // Twelve messages before one answer: counted as attempts they would fail
    // the write.
    sim->edit("", [](Instrument& i) {
        // Twelve messages of the eight-byte text "temp ok " come before the answer, so the sink
        // should receive 12 × 8 = 96 bytes in all.
        i.faults.textBefore = 1;
        i.faults.textCount = 12;
        i.faults.text = "temp ok ";
    });
    uint32_t v = 1;
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), 0);
    {
        std::lock_guard<std::mutex> lock(g_textMutex);
        EXPECT_EQ(g_text.substr(0, 8), "temp ok ");
        EXPECT_EQ(g_text.size(), 12u * 8u);
    }
    // A single-word read returns 0 on success, but this four-word read returns its count, 4, even
    // with a text message arriving before the answer.
    sim->edit("", [](Instrument& i) { i.faults.textBefore = 1; i.faults.textCount = 1; });
    uint32_t words[4] = {};
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, words, 4), 4);
    // Passing nullptr removes the sink; this call also returns 0.
    EXPECT_EQ(VKVX_SetTerminalSink(h, nullptr), 0);
}

TEST_F(Protocol, CountsAndSizeLimits)
{
    // The out-transfer count is taken first so the test can show that counts of 0 and -1 are
    // refused before anything goes out.
    uint32_t before = uint32_t(outTransfers());
    uint32_t word = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, &word, 0), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, &word, -1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &word, 0), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(uint32_t(outTransfers()), before);

    sim->edit("", [](Instrument& i) {
        for (uint32_t a = 0; a < 4; ++a) i.regs[0x400 + a] = 0xA0 + a;
    });
    uint32_t four[4] = {};
    EXPECT_EQ(VKVX_ReadRegister(h, 0x400, four, 4), 4);
    EXPECT_EQ(four[3], 0xA3u);

    // The buffer is sized for the largest write tried below, 10237 words; the 0x55 fill only gives
    // the writes data to send.
    std::vector<uint32_t> big(10237, 0x55);
    // 8172 bytes fit one reply; 8176 are refused without traffic.
    EXPECT_EQ(VKVX_ReadRegister(h, 0x400, big.data(), 2043), 2043);
    before = uint32_t(outTransfers());
    EXPECT_EQ(VKVX_ReadRegister(h, 0x400, big.data(), 2044), VKVX_ERROR_USB_IO);
    EXPECT_EQ(uint32_t(outTransfers()), before);

    // 40944 bytes go out as one 40960-byte transfer; 40948 are refused.
    EXPECT_EQ(VKVX_WriteRegister(h, 0x5000, big.data(), 10236), 0);
    // The last recorded out length shows the 10236-word write went as one 40960-byte transfer, and
    // the count grew by exactly one over the value taken before the refused read.
    EXPECT_EQ(state().lastOutLengths.back(), 40960u);
    EXPECT_EQ(uint32_t(outTransfers()), before + 1);
    EXPECT_EQ(VKVX_WriteRegister(h, 0x5000, big.data(), 10237), VKVX_ERROR_USB_IO);
    EXPECT_EQ(uint32_t(outTransfers()), before + 1);
}

// The TNS counter is read before each call: a refused word write uses up a TNS (+1), while a
// refused FIFO read leaves the counter where it was.
TEST_F(Protocol, NackAdvancesTheTnsOfAWordWriteButNotOfAFifoRead)
{
    uint32_t v = 1;
    sim->edit("", [](Instrument& i) { i.faults.refuse = 1; });
    uint32_t tns = vkvx::usb3::tnsCounter();
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), VKVX_ERROR_USB_IO);
    EXPECT_EQ(vkvx::usb3::tnsCounter(), tns + 1);

    uint32_t two[2];
    sim->edit("", [](Instrument& i) { i.faults.refuse = 1; });
    tns = vkvx::usb3::tnsCounter();
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, two, 2), VKVX_ERROR_USB_IO);
    EXPECT_EQ(vkvx::usb3::tnsCounter(), tns);
    // The refused request's TNS is used again and answered normally.
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, two, 2), 2);
}

// Words 2 to 5 hold a marker, so any reply data copied past the two requested words would show up
// in the loop below.
TEST_F(Protocol, ReplyLongerThanAskedIsRefusedNotCopied)
{
    sim->edit("", [](Instrument& i) { i.faults.overlongReply = 1; });
    uint32_t words[6] = {0, 0, 0xC0FFEE, 0xC0FFEE, 0xC0FFEE, 0xC0FFEE};
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, words, 2), VKVX_ERROR_USB_IO);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(words[i], 0xC0FFEEu);
    EXPECT_EQ(VKVX_ReadRegister(h, 0x300, words, 2), 2);
}

TEST_F(Protocol, LateAnswerIsWaitedForAndDroppedAnswerFails)
{
    // The simulator answers 150 ms late, and the read still returns the simulator's fpgaVersion
    // from register 3, so the wait is longer than that delay.
    sim->edit("", [](Instrument& i) { i.faults.lateMs = 150; });
    uint32_t r = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 3, &r, 1), 0);
    EXPECT_EQ(r, state().fpgaVersion);
    sim->edit("", [](Instrument& i) {
        i.faults.lateMs = 0;
        i.faults.drop = 1;
    });
    // A dropped answer fails only its own read; the next read of the same register succeeds.
    EXPECT_EQ(VKVX_ReadRegister(h, 3, &r, 1), VKVX_ERROR_USB_IO);
    EXPECT_EQ(VKVX_ReadRegister(h, 3, &r, 1), 0);
}

// An answer that comes after its transaction gave up is stale for every
// later transaction: it must never be taken as the answer of the next one.
TEST_F(Protocol, LateAnswerOfAFailedTransactionIsNeverTakenByTheNextOne)
{
    // The helper builds a little-endian reply: the code, the TNS cut to 16 bits, a zero word, the
    // data word count, then the data words.
    auto answer = [](uint32_t code, uint32_t tns, std::vector<uint32_t> data) {
        std::vector<uint8_t> p;
        auto put = [&p](uint32_t w) {
            for (int i = 0; i < 4; ++i) p.push_back(uint8_t(w >> (8 * i)));
        };
        put(code);
        put(tns & 0xFFFF);
        put(0);
        put(uint32_t(data.size()));
        for (uint32_t w : data) put(w);
        return p;
    };
    sim->edit("", [](Instrument& i) {
        for (uint32_t a = 0; a < 4; ++a) {
            i.regs[0x100 + a] = 0x100 + a;
            i.regs[0x200 + a] = 0x200 + a;
        }
    });
    uint32_t words[4] = {};

    // A FIFO read whose answer never came, then that answer arrives late.
    sim->edit("", [](Instrument& i) { i.faults.drop = 1; });
    uint32_t tns = vkvx::usb3::tnsCounter();
    EXPECT_EQ(VKVX_ReadRegister(h, 0x100, words, 4), VKVX_ERROR_USB_IO);
    // The stale answer goes in on endpoint 0x81 with the failed read's TNS and the 0x100 data; the
    // next read must still return 0x200 to 0x203.
    sim->inject("", 0x81, answer(vkvx::usb3::DACK, tns, {0x100, 0x101, 0x102, 0x103}));
    EXPECT_EQ(VKVX_ReadRegister(h, 0x200, words, 4), 4);
    EXPECT_EQ(words[0], 0x200u);
    EXPECT_EQ(words[3], 0x203u);

    // A word write whose ACK came late, then a word read.
    sim->edit("", [](Instrument& i) { i.faults.drop = 1; });
    tns = vkvx::usb3::tnsCounter();
    uint32_t v = 9;
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, &v, 1), VKVX_ERROR_USB_IO);
    sim->inject("", 0x81, answer(vkvx::usb3::ACK, tns, {}));
    uint32_t r = 0;
    EXPECT_EQ(VKVX_ReadRegister(h, 0x200, &r, 1), 0);
    EXPECT_EQ(r, 0x200u);
}

TEST_F(Protocol, UnpluggedInstrumentFailsAndUnknownAddressesAreRefused)
{
    uint32_t two[2];
    // 0xF000 is passed through int32_t because that is the export's address type; a two-word read
    // there returns 2.
    EXPECT_EQ(VKVX_ReadRegister(h, int32_t(0xF000), two, 2), 2);  // the directory exists
    sim->edit("", [](Instrument& i) { i.faults.refuseAddresses.insert(0x700); });
    EXPECT_EQ(VKVX_ReadRegister(h, 0x700, two, 1), VKVX_ERROR_USB_IO);
    sim->edit("", [](Instrument& i) { i.unplugged = true; });
    EXPECT_EQ(VKVX_WriteRegister(h, 0x300, two, 1), VKVX_ERROR_USB_IO);
}

TEST(Packets, TextAndResponsesAreToldApart)
{
    using namespace vkvx::usb3;
    // The count word at offset 12 announces 4 words, but only 8 bytes follow the 16-byte header,
    // so textLength reports the 8 bytes that really arrived; a 4-byte input is Short, and a 6-byte
    // input gives a text length of 0.
    uint8_t text[24] = {0x0B, 'w', 't', 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Packet p = parsePacket(text, sizeof text);
    EXPECT_EQ(p.kind, Packet::Text);
    EXPECT_EQ(p.textLength, 8u);  // 4 words announced, 8 bytes arrived
    EXPECT_EQ(parsePacket(text, 4).kind, Packet::Short);
    EXPECT_EQ(parsePacket(text, 6).textLength, 0u);
    // TNS 7 sits at offset 4 and the count 1 at offset 12; available is 4, which matches both the
    // one announced word and the four bytes after the 16-byte header.
    uint8_t ack[20] = {0x0B, 'A', 'C', 0x0B, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
    p = parsePacket(ack, sizeof ack);
    EXPECT_EQ(p.kind, Packet::Response);
    EXPECT_EQ(p.code, ACK);
    EXPECT_EQ(p.tns, 7u);
    EXPECT_EQ(p.available, 4u);
}

}  // namespace
