// An IN pipe as the wire carries it: the device's messages cut into packets of
// the endpoint's wMaxPacketSize, a zero-length packet after a message that
// fills its last packet exactly, and the host's transfers that take whole
// packets until a short packet ends them or their room is full.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "transport/usb/UsbDriver.h"

namespace vkvx::sim::usb {

// A transfer of the host waiting on an IN pipe.
struct InRequest {
    const void* handle = nullptr;  // the driver handle it came through
    uint8_t* data = nullptr;       // where the packets go
    uint32_t room = 0;             // the host's length
    uint32_t got = 0;              // bytes taken so far
    uint8_t* header = nullptr;     // transfer header: the status words go there
    uint32_t offset = 0;           // data offset of a buffered request (0: direct)
    vkvx::usb::UsbCompletion* completion = nullptr;
};

class Pipe {
public:
    enum class Fill {
        Done,     // a short packet arrived or the room is full
        Overrun,  // a packet did not fit the room left (it is lost)
        Waiting,  // the packets so far leave the transfer open
    };

    // Device side: queues message as packets of maxPacket bytes (and a
    // zero-length packet when the last one is full), then serves the waiting
    // transfers.  An empty message is one zero-length packet.
    void send(const std::vector<uint8_t>& message, uint16_t maxPacket);

    // Host side: a transfer of r.room bytes.  Done or Overrun: finished with
    // r.got bytes (Overrun consumes the packet that did not fit).  Waiting:
    // with completion, the transfer keeps the packets it took and waits;
    // without (mayWait false), nothing is consumed.  A transfer of room 0
    // finishes at once with no packet.
    Fill take(InRequest& r, uint16_t maxPacket, bool mayWait);
    void wait(const InRequest& r) { waiting_.push_back(r); }

    // Serves the waiting transfers in order with take (a stream's) until one
    // keeps waiting; true when transfers still wait.
    bool serveWaiting(Fill (*take)(InRequest&, void*), void* context);
    bool hasWaiting() const { return !waiting_.empty(); }

    // Completes the waiting transfers of handle (null: all) with error.
    void abort(const void* handle, uint32_t error);
    void clear();
    size_t queuedPackets() const { return packets_.size(); }

    // Finishes a transfer: status words into its header, then the completion.
    static void complete(const InRequest& r, Fill fill);

private:
    // Outcome of taking packets from the front; *used = packets it takes.
    Fill scan(const InRequest& r, uint16_t maxPacket, size_t* used) const;
    std::deque<std::vector<uint8_t>> packets_;
    std::deque<InRequest> waiting_;
};

}  // namespace vkvx::sim::usb
