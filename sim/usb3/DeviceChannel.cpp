/*
 * Carries out the requests of one register channel. request drops transfers too short to hold a
 * TNS, takes the fault plan's effects, validates the request with check, and passes word and FIFO
 * requests to the Target. Refusals are answered NACK, or DNACK for FREAD and DWRITE. answer builds
 * the reply with the TNS cut to 16 bits, preceded by any fault texts and stale answers. post sends
 * each packet at once or later through the timer, and a later one only if the port's generation
 * has not changed.
 */
#include "usb3/DeviceChannel.h"

#include <cstdio>

#include "transport/usb/UsbDriver.h"
#include "usb3/Wire.h"

namespace vkvx::sim::usb3 {

using vkvx::usb::getLe32;

namespace {

// Any command word not listed gives Other, which check rejects.
RequestKind kindOf(uint32_t code)
{
    switch (code) {
    case kWordWrite: return RequestKind::WordWrite;
    case kWordRead: return RequestKind::WordRead;
    case kFifoRead: return RequestKind::FifoRead;
    case kFifoWrite: return RequestKind::FifoWrite;
    case kDataWrite: return RequestKind::DataWrite;
    default: return RequestKind::Other;
    }
}

// Little-endian: 0x11223344 appends the bytes 44 33 22 11.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// snprintf cuts text longer than 159 characters; both numbers are passed even when the format uses
// only one.
std::string format(const char* f, uint32_t a, uint32_t b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, f, unsigned(a), unsigned(b));
    return text;
}

}  // namespace

std::string DeviceChannel::check(const uint8_t* p, uint32_t n, const Target* target)
{
    if (n < kHeaderBytes) return format("a request of %u bytes is shorter than its 16-byte header", n);
    // n is at least 16 here, so all four header words can be read before each kind checks its own
    // length.
    uint32_t code = getLe32(p), tns = getLe32(p + 4), w3 = getLe32(p + 12);
    RequestKind kind = kindOf(code);
    if (kind == RequestKind::Other) return format("unknown command word %08X", code);
    if (tns > 0xFFFF) return format("TNS %08X has bits above the low 16", tns);
    switch (kind) {
    case RequestKind::WordWrite:
        if (n != kWordWriteBytes) return format("a word write is 20 bytes, not %u", n);
        if (w3 != 1) return format("word 3 of a word write is %u, not 1", w3);
        return {};
    case RequestKind::WordRead:
        if (n != kWordReadBytes) return format("a word read is 16 bytes, not %u", n);
        if (w3 != 0) return format("word 3 of a word read is %u, not 0", w3);
        return {};
    case RequestKind::FifoRead:
        // A null target skips this check, so a FIFO request can pass check without a target.
        if (target && !target->servesFifos()) return "the controller channel serves word requests only";
        if (n != kFifoReadBytes) return format("an FREAD is 20 bytes, not %u", n);
        if (w3 != 1) return format("word 3 of an FREAD is %u, not 1", w3);
        if (getLe32(p + 16) > kMaxReadWords)
            return format("an FREAD of %u words is more than the %u an answer holds", getLe32(p + 16), kMaxReadWords);
        return {};
    case RequestKind::FifoWrite:
    case RequestKind::DataWrite:
        if (target && !target->servesFifos()) return "the controller channel serves word requests only";
        // The size limit comes before the whole-word test; n is at least the header size here, so
        // n - kHeaderBytes cannot wrap.
        if (n > kMaxRequestBytes) return format("a request of %u bytes is more than the %u the device takes", n,
                                                kMaxRequestBytes);
        if ((n - kHeaderBytes) % 4) return format("%u data bytes are not whole words", n - kHeaderBytes);
        // Example: a 28-byte FWRITE carries 3 words, so word 3 must be 3.
        if (w3 != (n - kHeaderBytes) / 4)
            return format("word 3 is %u, the request carries %u words", w3, (n - kHeaderBytes) / 4);
        return {};
    case RequestKind::Other:
        break;
    }
    return {};
}

usb::Function::Reception DeviceChannel::request(Instrument& in, Target& target, const uint8_t* p, uint32_t n)
{
    // A transfer too short to carry a TNS cannot be answered: the device
    // drops it.  (A zero-length packet is no request at all.)
    if (n < 8) {
        if (n) in.refused.push_back(format("a request of %u bytes carries no TNS: dropped", n));
        return usb::Function::Reception::Taken;
    }
    uint32_t code = getLe32(p), tns = getLe32(p + 4);
    // Below 12 bytes the fault plan sees address 0; such a request then fails check.
    uint32_t address = n >= 12 ? getLe32(p + 8) : 0;
    RequestInfo info;
    info.kind = kindOf(code);
    info.fx3 = fx3_;
    info.address = address;
    info.opens = in.opens;
    info.nowMs = nowMs();
    Effects effects = planRequest(in.faults, info);
    // A stall and a silent target both come before validation, so neither one records the request
    // in in.refused.
    if (effects.stall) return usb::Function::Reception::Stall;
    if (!target.answering(in)) return usb::Function::Reception::Taken;

    bool dataKind = code == kFifoRead || code == kDataWrite;
    // The refusal code follows the raw command word, so even a malformed FREAD is answered with
    // DNACK.
    uint32_t refusal = dataKind ? kDataNack : kNack;
    std::string why = check(p, n, &target);
    if (!why.empty()) {
        in.refused.push_back(why);
        answer(in, effects, refusal, tns, address, {});
        return usb::Function::Reception::Taken;
    }
    // The fault refusals come after check, so a malformed request is logged in in.refused even
    // when a fault would refuse it anyway.
    if (effects.refuse || flatRefuses(in.faults, address)) {
        answer(in, effects, refusal, tns, address, {});
        return usb::Function::Reception::Taken;
    }

    Reply reply;
    uint32_t ack = kAck;
    switch (info.kind) {
    case RequestKind::WordWrite:
        reply = target.wordWrite(in, address, getLe32(p + 16));
        // A word write answers with no words, whatever the target returns.
        reply.words.clear();
        break;
    case RequestKind::WordRead:
        reply = target.wordRead(in, address);
        // Exactly one word; resize adds a 0 when the target gave none.
        reply.words.resize(1);
        break;
    case RequestKind::FifoRead: {
        uint32_t wanted = getLe32(p + 16);
        ack = kDataAck;
        reply = target.fifoRead(in, address, wanted);
        // The answer is trimmed to the words asked for first, so the four extra words of an
        // overlong answer always go beyond the request.
        if (reply.words.size() > wanted) reply.words.resize(wanted);
        if (reply.kind == Reply::Ack && overlongAnswer(in.faults, effects)) {
            reply.words.insert(reply.words.end(), 4, 0xEEEEEEEE);
        }
        break;
    }
    case RequestKind::FifoWrite:
    case RequestKind::DataWrite: {
        std::vector<uint32_t> words((n - kHeaderBytes) / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = getLe32(p + kHeaderBytes + 4 * i);
        // FWRITE is acknowledged with kAck, DWRITE with kDataAck.
        if (info.kind == RequestKind::DataWrite) ack = kDataAck;
        reply = target.fifoWrite(in, address, words);
        reply.words.clear();
        break;
    }
    case RequestKind::Other:
        break;
    }
    // A Silent reply sends nothing, not even a refusal.
    if (reply.kind == Reply::Silent) return usb::Function::Reception::Taken;
    if (reply.kind == Reply::Refuse) {
        answer(in, effects, refusal, tns, address, {});
    } else {
        answer(in, effects, ack, tns, address, reply.words);
    }
    return usb::Function::Reception::Taken;
}

void DeviceChannel::answer(Instrument& in, Effects e, uint32_t code, uint32_t tns, uint32_t address,
                             const std::vector<uint32_t>& words)
{
    if (e.drop) return;
    flatAnswer(in.faults, e);
    if (e.drop) return;
    for (const std::string& text : e.texts) {
        // A device text message: FWRITE, length in words, the text padded.
        uint32_t count = uint32_t((text.size() + 3) / 4);
        std::vector<uint8_t> t;
        put32(t, kFifoWrite);
        put32(t, 0);
        put32(t, 0);
        put32(t, count);
        t.insert(t.end(), text.begin(), text.end());
        t.resize(kHeaderBytes + 4 * count, 0);
        post(std::move(t), e.delayMs);
    }
    for (int i = 0; i < e.mismatches; ++i) {
        // An answer to an older request.
        std::vector<uint8_t> s;
        put32(s, kAck);
        // The TNS values count down from just before the request's, wrapping at 16 bits: tns 0
        // with i = 0 gives 0xFFFF.
        put32(s, (tns - 1 - uint32_t(i)) & 0xFFFF);
        put32(s, address);
        put32(s, 0);
        post(std::move(s), e.delayMs);
    }
    // The real answer is posted last, after the texts and the stale answers, all with the same
    // delay.
    std::vector<uint8_t> r;
    put32(r, code);
    put32(r, tns & 0xFFFF);
    put32(r, address);
    put32(r, uint32_t(words.size()));
    for (uint32_t w : words) put32(r, w);
    post(std::move(r), e.delayMs);
}

void DeviceChannel::post(std::vector<uint8_t> packet, int delayMs)
{
    if (delayMs <= 0) {
        port_.send(in_, packet);
        return;
    }
    // Delivered later, unless the port was cycled meanwhile (the device
    // restarted and forgot it).
    usb::Port* port = &port_;
    uint8_t endpoint = in_;
    uint32_t generation = port_.generation();
    timer_.at(nowMs() + delayMs, [port, endpoint, generation, packet = std::move(packet)] {
        // Cycling the port changes its generation, so the packet is then dropped.
        if (port->generation() == generation) port->send(endpoint, packet);
    });
}

}  // namespace vkvx::sim::usb3
