/*
 * Encodes and decodes the register transactions exchanged over an OUT/IN endpoint pair: word
 * write, word read, FIFO write (plain or data) and FIFO read. Each request is a series of
 * little-endian words (command, TNS, address, count), followed by any payload. parsePacket turns
 * each answer into either a response (code, TNS, word count, data) or a device text message; text
 * goes to the terminal sink or the log while the wait continues. A process-wide counter supplies
 * the TNS, of which the low 16 bits are sent. The counter advances after every request that went
 * out, including ones the transaction gave up on, except a FIFO read the device refused.
 */
#include "usb3/RegisterProtocol.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "transport/usb/UsbDevice.h"
#include "usb3/Registers.h"

namespace vkvx::usb3 {

using usb::getLe32;
using usb::putLe32;
using usb::UsbEndPoint;

namespace {
// One counter for every channel and instrument in the process.
std::atomic<uint32_t> g_tns{0};
std::atomic<VKVX_TERMINAL_SINK> g_sink{nullptr};

void sleepMs(int ms)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    (void)ms;  // the fuzz targets feed packets without waiting
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// Only the low 16 bits go into a request and are compared against answers; for example, counter
// 0x12345 sends TNS 0x2345.
uint32_t carried(uint32_t counter) { return counter & 0xFFFFu; }

// sent starts as the full length and the endpoint updates it. The FIFO transactions compare it
// with what they asked for; the word transactions check only the result.
bool send(UsbEndPoint* out, const uint8_t* bytes, uint32_t length, uint32_t* sent)
{
    *sent = length;
    return out->Transfer(const_cast<uint8_t*>(bytes), sent);
}

// Delivers a text message to the sink or the log.
void deliverText(const Packet& p)
{
    VKVX_TERMINAL_SINK sink = g_sink.load();
    if (sink) {
        sink(p.text, int32_t(p.textLength));
        return;
    }
    // A message longer than 511 bytes is cut to 511 for the log, while the sink receives it whole.
    // The copy supplies the terminator, since the text is a length-bounded slice of the packet.
    char text[512];
    size_t n = p.textLength < 511 ? p.textLength : 511;
    std::memcpy(text, p.text, n);
    text[n] = '\0';
    VKVX_LOG(log::Info, "%s", text);
}

bool checkCode(uint32_t code, const char* name)
{
    // Both acknowledgement codes count as success; NACK, DNACK and any other code fail with a log
    // line.
    if (code == ACK || code == DACK) {
        return true;
    }
    if (code == NACK) {
        VKVX_LOG(log::Warning, "%s NACK response", name);
    } else if (code == DNACK) {
        VKVX_LOG(log::Warning, "%s DNACK response", name);
    } else {
        VKVX_LOG(log::Warning, "%s Not an ACK, response unknown: %08X", name, code);
    }
    return false;
}
}  // namespace

// Classifies a received buffer. Null or under 4 bytes is Short; a first word of FWRITE with more
// than 4 bytes is a text message; anything else needs at least 16 bytes to be a response and
// otherwise stays Short. No byte beyond length is read.
Packet parsePacket(const uint8_t* b, size_t length)
{
    Packet p;
    if (!b || length < 4) {
        return p;
    }
    uint32_t w0 = getLe32(b);
    if (length > 4 && w0 == FWRITE) {
        p.kind = Packet::Text;
        p.code = w0;
        // The text length is the announced word count times 4, limited to what arrived after the
        // 16-byte header. For example, 40 bytes announcing 10 words give 24 bytes of text. A
        // packet of 5 to 15 bytes yields empty text.
        size_t avail = length > 16 ? length - 16 : 0;
        uint32_t words = length >= 16 ? getLe32(b + 12) : 0;
        size_t announced = size_t(words) * 4;
        p.text = reinterpret_cast<const char*>(b + (length > 16 ? 16 : length));
        p.textLength = announced < avail ? announced : avail;
        return p;
    }
    if (length < 16) {
        return p;
    }
    p.kind = Packet::Response;
    p.code = w0;
    p.tns = getLe32(b + 4);
    p.words = getLe32(b + 12);
    // data may hold fewer bytes than the word count announces; available says how many arrived,
    // and readers check it before copying.
    p.data = b + 16;
    p.available = length - 16;
    return p;
}

uint32_t tnsCounter() { return g_tns.load(std::memory_order_relaxed); }
void setTnsCounter(uint32_t value) { g_tns.store(value, std::memory_order_relaxed); }
void setTerminalSink(VKVX_TERMINAL_SINK sink) { g_sink.store(sink); }
VKVX_TERMINAL_SINK terminalSink() { return g_sink.load(); }

// The TNS of a request that went out.  A transaction that gives up without
// having taken its own answer (time-outs, too many mismatches, a reply it
// refuses) still moves the counter past that TNS, so that the answer, should
// it come late, is recognised as stale by the next transaction on the
// channel instead of being taken as that transaction's own.
class SentTns {
public:
    SentTns() = default;
    SentTns(const SentTns&) = delete;
    SentTns& operator=(const SentTns&) = delete;
    ~SentTns()
    {
        if (!settled_) {
            g_tns.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The matching answer arrived: the counter moves on now.
    void advance()
    {
        g_tns.fetch_add(1, std::memory_order_relaxed);
        settled_ = true;
    }
    // The matching answer arrived and the counter stays (a refused FIFO read).
    void keep() { settled_ = true; }

private:
    bool settled_ = false;
};

// One answer received during a write transaction: a device text message goes
// to the terminal sink and the wait goes on; an answer with an older TNS is
// skipped, at most 10 times (attempts is shared with the caller's retries);
// the matching answer ends the wait.
enum class WriteAnswer { Matched, Again, Failed };

static WriteAnswer takeWriteAnswer(const Packet& p, uint32_t tns, int& attempts, const char* who)
{
    if (p.kind == Packet::Text) {
        deliverText(p);
        return WriteAnswer::Again;
    }
    // A write's answer carries no data; a nonzero word count is only logged, not refused.
    if (p.words != 0) {
        VKVX_LOG(log::Warning, "%s ACK with length %d data %d", who, int(p.words),
                 p.available >= 4 ? int(getLe32(p.data)) : 0);
    }
    if (p.tns != tns) {
        VKVX_LOG(log::Warning, "%s TNS mismatch %d expected %d", who, int(p.tns), int(tns));
        // Stale answers share the attempt count with the caller's failed reads. For example, 4
        // failed reads followed by 7 stale answers bring it to 11, which fails.
        return ++attempts > 10 ? WriteAnswer::Failed : WriteAnswer::Again;
    }
    return WriteAnswer::Matched;
}

bool _WriteWordRegister(UsbEndPoint* in, UsbEndPoint* out, uint32_t address, uint32_t value)
{
    uint8_t req[20];
    // The counter is only read here; SentTns moves it on once the request has gone out.
    uint32_t counter = tnsCounter();
    uint32_t tns = carried(counter);
    putLe32(req, WORD_WRITE);
    putLe32(req + 4, tns);
    putLe32(req + 8, address);
    putLe32(req + 12, 1);
    putLe32(req + 16, value);
    uint32_t sent = 0;
    // A failed send returns before SentTns exists, so a request that was never sent does not move
    // the counter.
    if (!send(out, req, 20, &sent)) {
        VKVX_LOG(log::Warning, "_WriteWordRegister error writing addr = %X val=%04X", address, value);
        return false;
    }
    SentTns sentTns;
    // Answers to writes are 20 bytes, but a device text message may come
    // first: the whole packet is read so that the message is not lost.
    std::vector<uint8_t> resp(kReadResponseSize);
    int attempts = 0;
    Packet p;
    for (;;) {
        uint32_t got = kReadResponseSize;
        bool ok = in->Transfer(resp.data(), &got);
        p = parsePacket(resp.data(), ok ? got : 0);
        // A failed or short read is retried after 200 ms. The tenth such failure, counted together
        // with stale answers, ends the call.
        if (!ok || p.kind == Packet::Short) {
            VKVX_LOG(log::Warning, "_WriteWordRegister error reading response addr = %X val=%04X tid=%d", address,
                     value, int(tnsCounter()));
            sleepMs(200);
            if (++attempts >= 10) {
                return false;
            }
            continue;
        }
        WriteAnswer step = takeWriteAnswer(p, tns, attempts, "_WriteWordRegister");
        if (step == WriteAnswer::Failed) {
            return false;
        }
        if (step == WriteAnswer::Matched) {
            break;
        }
    }
    // The counter moves on before the code is checked, so a NACK also uses up its TNS.
    sentTns.advance();
    if (!checkCode(p.code, "_WriteWordRegister")) {
        return false;
    }
    VKVX_LOG(log::Trace, "_WriteWordRegister %02X : %04X", address, value);
    return true;
}

// Unlike the other transactions, this one advances the counter as soon as the request is sent,
// without SentTns. The request carries count 0, and the reply must hold exactly one word.
bool _ReadWordRegister(UsbEndPoint* in, UsbEndPoint* out, uint32_t address, uint32_t* value, bool verbose)
{
    uint8_t req[16];
    uint32_t tns = carried(tnsCounter());
    putLe32(req, WORD_READ);
    putLe32(req + 4, tns);
    putLe32(req + 8, address);
    putLe32(req + 12, 0);
    uint32_t sent = 0;
    if (!send(out, req, 16, &sent)) {
        VKVX_LOG(log::Warning, "_ReadWordRegister XferData OUT failure");
        return false;
    }
    g_tns.fetch_add(1, std::memory_order_relaxed);
    std::vector<uint8_t> resp(kReadResponseSize);
    int attempts = 0;
    Packet p;
    uint32_t got = 0;
    for (;;) {
        got = kReadResponseSize;
        bool ok = in->Transfer(resp.data(), &got);
        p = parsePacket(resp.data(), ok ? got : 0);
        // Text messages do not count against the retry limit.
        if (ok && p.kind == Packet::Text) {
            deliverText(p);
            continue;
        }
        if (!ok || p.kind == Packet::Short) {
            VKVX_LOG(log::Warning, "_ReadWordRegister XferData IN failure, addr %04X", address);
        } else if (p.tns != tns) {
            VKVX_LOG(log::Warning, "_ReadWordRegister reg 0x%X TNS mismatch %d expected %d", address, int(p.tns),
                     int(tns));
        } else {
            break;
        }
        // A failed read or stale answer waits one endpoint time-out before the next read; the
        // sixth failure ends the call.
        if (++attempts > 5) {
            return false;
        }
        sleepMs(in->timeout_ms);
    }
    // A reply without its data word is refused like a wrong length.
    if (p.words != 1 || p.available < 4) {
        VKVX_LOG(log::Warning, "_ReadWordRegister Not expected length %X read %X", p.words, got);
        return false;
    }
    if (!checkCode(p.code, "_ReadWordRegister")) {
        return false;
    }
    uint32_t v = getLe32(p.data);
    if (value) {
        *value = v;
    }
    if (verbose) {
        VKVX_LOG(log::Info, "_ReadWordRegister %02X -> %04X", address, v);
    }
    return true;
}

// Sends the header and payload as one transfer of 16+length bytes. dataFlag selects DWRITE over
// FWRITE. length is in bytes and announced as length/4 words, so 10 bytes announce 2 words.
bool WriteFifoData(UsbEndPoint* in, UsbEndPoint* out, uint32_t address, const void* data, uint32_t length,
                   bool dataFlag)
{
    // The clamped lengths passed by RegisterChannels for oversized requests end here, before any
    // allocation or traffic.
    if (length > kMaxFifoWrite) {
        VKVX_LOG(log::Error, "Too much data to write %X", length);
        return false;
    }
    uint32_t tns = carried(tnsCounter());
    std::vector<uint8_t> req(16 + size_t(length));
    putLe32(&req[0], dataFlag ? DWRITE : FWRITE);
    putLe32(&req[4], tns);
    putLe32(&req[8], address);
    putLe32(&req[12], length / 4);
    if (length) {
        std::memcpy(&req[16], data, length);
    }
    uint32_t sent = 0;
    bool result = send(out, req.data(), uint32_t(req.size()), &sent);
    if (!result || sent != req.size()) {
        VKVX_LOG(log::Warning, "WriteFifoData error writing fifo: %i %X %X", int(result), sent, length);
        return false;
    }
    SentTns sentTns;
    // Writes to TEXT_ADDRESS are echoed to the log when logging is active. The string is built
    // from exactly length bytes, so data needs no terminator.
    if (address == TEXT_ADDRESS && log::active()) {
        std::string text(static_cast<const char*>(data), length);
        VKVX_LOG(log::Info, "written to address %X len = %d: %s", address, int(length), text.c_str());
    }
    std::vector<uint8_t> resp(kReadResponseSize);  // room for a text message, as above
    int attempts = 0;
    Packet p;
    for (;;) {
        uint32_t got = kReadResponseSize;
        bool ok = in->Transfer(resp.data(), &got);
        p = parsePacket(resp.data(), ok ? got : 0);
        // Unlike the word write, a failed or short read ends the call at once; SentTns still moves
        // the counter on.
        if (!ok || p.kind == Packet::Short) {
            VKVX_LOG(log::Warning, "WriteFifoData error response for writing fifo: %i", int(result));
            return false;
        }
        WriteAnswer step = takeWriteAnswer(p, tns, attempts, "WriteFifoData");
        if (step == WriteAnswer::Failed) {
            return false;
        }
        if (step == WriteAnswer::Matched) {
            break;
        }
    }
    sentTns.advance();
    return checkCode(p.code, "WriteFifoData");
}

// length is in bytes both ways: on entry, the most the buffer takes (requested as wanted/4 words);
// on return, the bytes copied. Up to 11 reads, with 100 ms pauses between them, wait for the
// matching answer.
bool ReadFifoData(UsbEndPoint* in, UsbEndPoint* out, uint32_t address, void* buffer, uint32_t* length)
{
    uint32_t wanted = *length;
    if (wanted > kMaxFifoRead) {
        VKVX_LOG(log::Error, "Too much data to read %X", wanted);
        return false;
    }
    uint32_t tns = carried(tnsCounter());
    uint8_t req[20];
    putLe32(req, FREAD);
    putLe32(req + 4, tns);
    putLe32(req + 8, address);
    putLe32(req + 12, 1);
    putLe32(req + 16, wanted / 4);
    uint32_t sent = 0;
    bool result = send(out, req, 20, &sent);
    if (!result || sent != 20) {
        VKVX_LOG(log::Warning, "ReadFifoData error while sending FREAD: %i %X %X", int(result), sent, wanted);
        return false;
    }
    SentTns sentTns;
    std::vector<uint8_t> resp(kReadResponseSize);
    int attempts = 0;
    Packet p;
    for (;;) {
        std::memset(resp.data(), 0, resp.size());
        uint32_t got = kReadResponseSize;
        bool ok = in->Transfer(resp.data(), &got);
        // A transfer that succeeds with 0 bytes counts as a failed read.
        if (ok && got) {
            p = parsePacket(resp.data(), got);
            if (p.kind == Packet::Text) {
                deliverText(p);
                continue;
            }
        }
        if (!ok || got == 0 || p.kind == Packet::Short) {
            VKVX_LOG(log::Warning, "ReadFifoData XferData IN error reading fifo; len = %ld", long(got));
        } else if (p.tns != tns) {
            VKVX_LOG(log::Warning, "ReadFifoData reg 0x%X TNS mismatch %d expected %d", address, int(p.tns),
                     int(tns));
        } else {
            break;
        }
        if (++attempts > 10) {
            return false;
        }
        sleepMs(100);
    }
    if (!checkCode(p.code, "ReadFifoData")) {
        sentTns.keep();  // refused: the device answered, nothing late can follow
        return false;
    }
    sentTns.advance();
    // Example: with 64 bytes wanted, a reply announcing 20 words (80 bytes) is refused, while one
    // announcing 16 words with 64 bytes arrived is copied whole.
    uint64_t returned = uint64_t(p.words) * 4;
    if (returned > wanted || returned > p.available) {
        // Never copied past the caller's buffer nor past what arrived.
        VKVX_LOG(log::Warning, "ReadFifoData reg 0x%X reply of %u words refused: %u bytes asked, %u received",
                 address, p.words, wanted, unsigned(p.available));
        return false;
    }
    // A null buffer is accepted; the returned length is still reported.
    if (returned && buffer) {
        std::memcpy(buffer, p.data, size_t(returned));
    }
    *length = uint32_t(returned);
    return true;
}

}  // namespace vkvx::usb3
