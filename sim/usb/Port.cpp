/*
 * Routes a handle's transfers to the simulated device. IN transfers are served from queued
 * packets, or straight from the endpoint's stream when no packets are queued. OUT transfers go
 * whole to the Function. Endpoint lookups ask the Function each time, so they follow what the
 * device presents now. A halted endpoint stalls every transfer until resetPipe, and cycle aborts
 * the waiting transfers, drops packets and halts, and then resets the Function.
 */
#include "usb/Port.h"

#include <algorithm>

#include "Clock.h"

namespace vkvx::sim::usb {

using namespace vkvx::usb;


bool Port::endpoint(uint8_t address, EndpointInfo* info) const
{
    for (const EndpointInfo& e : function_.endpoints()) {
        if (e.address == address) {
            *info = e;
            return true;
        }
    }
    return false;
}

void Port::send(uint8_t address, const std::vector<uint8_t>& message)
{
    EndpointInfo e;
    // A message for an address without the IN bit, or for an endpoint the device does not present,
    // is dropped; the pipe is created on first use.
    if (!endpoint(address, &e) || !(address & 0x80)) return;
    pipes_[address].send(message, e.maxPacket);
}

void Port::clearPipe(uint8_t address)
{
    auto it = pipes_.find(address);
    if (it != pipes_.end()) it->second.clear();
}

uint32_t Port::stall(uint8_t* header)
{
    putLe32(header + hdr::UsbdStatus, kUsbdStallPid);
    putLe32(header + hdr::NtStatus, kNtUnsuccessful);
    return kGenFailure;
}

// The answer to an IN transfer that finished at once: its bytes, and for an
// overrun the data-overrun status.
static uint32_t finished(const InRequest& r, Pipe::Fill fill, uint32_t* returned)
{
    *returned = r.got + (r.got ? r.offset : 0);
    if (fill == Pipe::Fill::Done) return kOk;
    putLe32(r.header + hdr::UsbdStatus, kUsbdDataOverrun);
    putLe32(r.header + hdr::NtStatus, kNtUnsuccessful);
    return kGenFailure;
}

uint32_t Port::inTransfer(const InRequest& request, bool mayWait, uint32_t* returned)
{
    EndpointInfo e;
    uint8_t address = request.header[hdr::Endpoint];
    if (!endpoint(address, &e)) return kInvalidParameter;
    if (halted_.count(address) || function_.stallsEverything()) return stall(request.header);
    // The request is copied because taking packets advances got, while the caller's request stays
    // as given.
    InRequest r = request;
    Pipe& pipe = pipes_[address];
    StreamSource* source = function_.stream(address);
    // Messages a test injected go first; then the stream, straight into the
    // host's buffer.
    if (source && pipe.queuedPackets() == 0) {
        // When transfers already wait, a new one queues behind them so the stream fills them in
        // order.
        if (!pipe.hasWaiting()) {
            const Pipe::Fill fill = streamTake(r, *source, e.maxPacket, nowUs());
            if (fill != Pipe::Fill::Waiting) return finished(r, fill, returned);
        }
        // Without leave to wait, the caller gets a timeout. Otherwise the Function is told, so
        // that it calls serveStream once more bytes may be ready.
        if (!mayWait) return kSemTimeout;
        pipe.wait(r);
        function_.streamWaiting(address);
        return kIoPending;
    }
    const Pipe::Fill fill = pipe.take(r, e.maxPacket, mayWait);
    if (fill != Pipe::Fill::Waiting) return finished(r, fill, returned);
    if (!mayWait) return kSemTimeout;
    pipe.wait(r);
    return kIoPending;
}

uint32_t Port::outTransfer(uint8_t address, const uint8_t* data, uint32_t length, uint8_t* header, uint32_t offset,
                           uint64_t handleNumber, uint32_t* returned)
{
    EndpointInfo e;
    if (!endpoint(address, &e)) return kInvalidParameter;
    if (halted_.count(address) || function_.stallsEverything()) return stall(header);
    if (function_.received(address, data, length, handleNumber) == Function::Reception::Stall) {
        // The halt stays until resetPipe, so every later transfer on this endpoint stalls too.
        halted_.insert(address);
        return stall(header);
    }
    *returned = length + (length ? offset : 0);
    return kOk;
}

Pipe::Fill Port::streamTake(InRequest& r, StreamSource& s, uint16_t maxPacket, int64_t nowUs)
{
    if (maxPacket == 0) maxPacket = 1;
    const uint64_t ready = s.ready(nowUs);
    if (r.room == 0) return Pipe::Fill::Done;
    if (ready == 0) return Pipe::Fill::Waiting;
    const uint32_t room = r.room - r.got;
    // Whole packets that fit the room and are ready.
    const uint32_t whole = uint32_t(std::min<uint64_t>(ready, room) / maxPacket * maxPacket);
    s.read(r.data + r.got, whole);
    r.got += whole;
    const uint64_t left = ready - whole;
    // If the room is filled, or the ready bytes end on a packet boundary, the result is Done with
    // no short packet.
    if (whole == room || left == 0) return Pipe::Fill::Done;
    const uint32_t packet = uint32_t(std::min<uint64_t>(maxPacket, left));
    if (packet > room - whole) {
        s.read(nullptr, packet);
        return Pipe::Fill::Overrun;
    }
    s.read(r.data + r.got, packet);  // a short packet ends the transfer
    r.got += packet;
    return Pipe::Fill::Done;
}

bool Port::serveStream(uint8_t address, int64_t nowUs)
{
    auto it = pipes_.find(address);
    EndpointInfo e;
    StreamSource* source = function_.stream(address);
    if (it == pipes_.end() || !source || !endpoint(address, &e)) return false;
    // The lambda captures nothing, so it converts to the function pointer that serveWaiting takes;
    // the stream, packet size and time travel in this context.
    struct Context {
        StreamSource* source;
        uint16_t maxPacket;
        int64_t nowUs;
    } context{source, e.maxPacket, nowUs};
    return it->second.serveWaiting(
        [](InRequest& r, void* c) {
            auto* x = static_cast<Context*>(c);
            return streamTake(r, *x->source, x->maxPacket, x->nowUs);
        },
        &context);
}

void Port::abort(const void* handle, int endpoint, uint32_t error)
{
    for (auto& [address, pipe] : pipes_) {
        if (endpoint < 0 || address == endpoint) pipe.abort(handle, error);
    }
}

void Port::cycle()
{
    // Handles keep the generation they were opened in, so this bump leaves every earlier handle
    // with a stale one; handle numbers keep counting across cycles.
    ++generation_;
    for (auto& [address, pipe] : pipes_) {
        // Waiting transfers complete as aborted before the packets they could have taken are
        // dropped.
        pipe.abort(nullptr, kOperationAborted);
        pipe.clear();
    }
    halted_.clear();
    function_.portReset();
}

}  // namespace vkvx::sim::usb
