// One simulated device at the driver level: its IN pipes, halted endpoints,
// and the port it hangs on.  A port cycle or reset re-enumerates the device:
// every handle opened before it is ended (its generation is gone), waiting
// transfers complete as aborted, pipes and halts are cleared.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "usb/Function.h"
#include "usb/Pipe.h"

namespace vkvx::sim::usb {

class Port {
public:
    explicit Port(Function& function) : function_(function) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    Function& function() const { return function_; }
    // Changes at every port cycle or reset; a handle lives in one generation.
    uint32_t generation() const { return generation_; }
    // Numbers the next handle opened on the device (from 1).
    uint64_t nextHandleNumber() { return ++handles_; }

    // ---- device side ----
    // Sends message on an IN endpoint as packets of its wMaxPacketSize; lost
    // when the device presents no such endpoint.
    void send(uint8_t endpoint, const std::vector<uint8_t>& message);
    // Drops what waits in an IN pipe (the device side restarted).
    void clearPipe(uint8_t endpoint);
    // Serves the transfers waiting on a stream endpoint from its stream;
    // true when transfers still wait.
    bool serveStream(uint8_t endpoint, int64_t nowUs);

    // ---- host side: requests of a handle of the current generation ----
    // The endpoint as the device presents it now; false when absent.
    bool endpoint(uint8_t address, EndpointInfo* info) const;
    // A transfer on an IN endpoint (see Pipe::take); kOk, kGenFailure (stall
    // or overrun, status words in the header), kIoPending (r waits; only when
    // mayWait) or kSemTimeout (nothing to take and may not wait).
    uint32_t inTransfer(const InRequest& r, bool mayWait, uint32_t* returned);
    // A transfer on an OUT endpoint: handed to the function as a whole.
    uint32_t outTransfer(uint8_t address, const uint8_t* data, uint32_t length, uint8_t* header, uint32_t offset,
                         uint64_t handleNumber, uint32_t* returned);
    // Clears a halt.
    void resetPipe(uint8_t address) { halted_.erase(address); }
    // Completes the waiting transfers of handle (null: every handle) on
    // endpoint (-1: every endpoint) with error.
    void abort(const void* handle, int endpoint, uint32_t error);
    // Port cycle or parent-port reset.
    void cycle();

private:
    static uint32_t stall(uint8_t* header);
    // Takes what a stream has ready into r: whole packets of maxPacket
    // bytes, the last one short when the ready bytes end; a packet that does
    // not fit the room left is lost (Overrun).  Waiting when nothing is ready.
    static Pipe::Fill streamTake(InRequest& r, StreamSource& s, uint16_t maxPacket, int64_t nowUs);
    Function& function_;
    std::map<uint8_t, Pipe> pipes_;
    std::set<uint8_t> halted_;
    uint32_t generation_ = 1;
    uint64_t handles_ = 0;
};

}  // namespace vkvx::sim::usb
