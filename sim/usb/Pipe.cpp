/*
 * Moves packets between the device and the host's transfers on one IN pipe. send cuts a device
 * message into packets and then serves the waiting transfers. take lets a host transfer consume
 * whole packets from the front. A transfer that cannot finish yet waits in a queue until send or
 * serveWaiting finishes it. Both queues are served strictly in order, so the transfer at the front
 * holds back the ones behind it.
 */
#include "usb/Pipe.h"

#include <cstring>

namespace vkvx::sim::usb {

using namespace vkvx::usb;

void Pipe::send(const std::vector<uint8_t>& message, uint16_t maxPacket)
{
    // A size of zero would never advance the cut; 1 keeps the loop finite.
    if (maxPacket == 0) maxPacket = 1;
    size_t at = 0;
    // The do-while gives an empty message one zero-length packet. Example: 2048 bytes at 1024 make
    // two full packets and then a zero-length one; 1500 bytes make 1024 and 476 and no zero-length
    // packet.
    do {
        size_t n = std::min<size_t>(maxPacket, message.size() - at);
        packets_.emplace_back(message.begin() + long(at), message.begin() + long(at + n));
        at += n;
    } while (at < message.size());
    if (!message.empty() && message.size() % maxPacket == 0) packets_.emplace_back();
    while (!waiting_.empty()) {
        InRequest& r = waiting_.front();
        Fill fill = take(r, maxPacket, true);
        if (fill == Fill::Waiting) break;
        InRequest done = r;
        waiting_.pop_front();
        complete(done, fill);
    }
}

Pipe::Fill Pipe::scan(const InRequest& r, uint16_t maxPacket, size_t* used) const
{
    uint32_t got = r.got;
    *used = 0;
    if (r.room == 0) return Fill::Done;
    for (const auto& p : packets_) {
        ++*used;
        // A packet larger than the room left ends the transfer as Overrun; it still counts in
        // *used, so take drops it without copying.
        if (p.size() > r.room - got) return Fill::Overrun;
        got += uint32_t(p.size());
        // Example with room 2048 and packets 1024, 1024, 0: the second packet finishes the
        // transfer with got equal to room, and the zero-length packet stays queued for the next
        // transfer.
        if (p.size() < maxPacket || got == r.room) return Fill::Done;
    }
    return Fill::Waiting;
}

Pipe::Fill Pipe::take(InRequest& r, uint16_t maxPacket, bool mayWait)
{
    if (maxPacket == 0) maxPacket = 1;
    size_t used = 0;
    Fill fill = scan(r, maxPacket, &used);
    if (fill == Fill::Waiting && !mayWait) return fill;
    for (size_t i = 0; i < used; ++i) {
        std::vector<uint8_t>& p = packets_.front();
        bool fits = p.size() <= r.room - r.got;
        if (fits && !p.empty()) {
            std::memcpy(r.data + r.got, p.data(), p.size());
            r.got += uint32_t(p.size());
        }
        packets_.pop_front();
    }
    return fill;
}

void Pipe::complete(const InRequest& r, Fill fill)
{
    bool overrun = fill == Fill::Overrun;
    putLe32(r.header + hdr::UsbdStatus, overrun ? kUsbdDataOverrun : kUsbdSuccess);
    putLe32(r.header + hdr::NtStatus, overrun ? kNtUnsuccessful : 0);
    // A buffered request reports its data offset on top of the bytes it got, but only when it got
    // any.
    r.completion->done(r.completion, overrun ? kGenFailure : kOk, r.got + (r.got ? r.offset : 0));
}

void Pipe::abort(const void* handle, uint32_t error)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (!handle || it->handle == handle) {
            InRequest r = *it;
            it = waiting_.erase(it);
            putLe32(r.header + hdr::UsbdStatus, kUsbdCanceled);
            putLe32(r.header + hdr::NtStatus, kNtCancelled);
            r.completion->done(r.completion, error, r.got + (r.got ? r.offset : 0));
        } else {
            ++it;
        }
    }
}

void Pipe::clear() { packets_.clear(); }

bool Pipe::serveWaiting(Fill (*take)(InRequest&, void*), void* context)
{
    while (!waiting_.empty()) {
        InRequest& r = waiting_.front();
        Fill fill = take(r, context);
        if (fill == Fill::Waiting) return true;
        InRequest done = r;
        waiting_.pop_front();
        complete(done, fill);
    }
    return false;
}

}  // namespace vkvx::sim::usb
