// The device side of a register channel (an OUT endpoint and its IN
// endpoint): every request is checked field by field, refused the way the
// device refuses (NACK, or DNACK for FREAD and DWRITE, echoing the low 16
// bits of the request's TNS), carried out on the channel's target, and
// answered through the IN pipe, with whatever the fault plan adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Clock.h"
#include "usb/Function.h"
#include "usb/Port.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

// What a channel reaches: the device logic or the USB controller.
class Target {
public:
    virtual ~Target() = default;
    // False while the target is silent (no answer to anything).
    virtual bool answering(const Instrument& in) const = 0;
    // False: FIFO requests (FREAD, FWRITE, DWRITE) are refused.
    virtual bool servesFifos() const = 0;
    virtual Reply wordRead(Instrument& in, uint32_t address) = 0;
    virtual Reply wordWrite(Instrument& in, uint32_t address, uint32_t value) = 0;
    virtual Reply fifoRead(Instrument& in, uint32_t address, uint32_t words) = 0;
    virtual Reply fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) = 0;
};

class DeviceChannel {
public:
    // Answers go to inEndpoint of port; fx3 marks the controller channel
    // (for the fault plan's "channel").
    DeviceChannel(usb::Port& port, Timer& timer, uint8_t inEndpoint, bool fx3)
        : port_(port), timer_(timer), in_(inEndpoint), fx3_(fx3)
    {
    }

    // One request: the data of one OUT transfer.
    usb::Function::Reception request(Instrument& in, Target& target, const uint8_t* data, uint32_t length);

    // Why a request is malformed, or empty when it is well formed.  target
    // may be null (no FIFO check).
    static std::string check(const uint8_t* data, uint32_t length, const Target* target);

private:
    void answer(Instrument& in, Effects effects, uint32_t code, uint32_t tns, uint32_t address,
                const std::vector<uint32_t>& words);
    void post(std::vector<uint8_t> packet, int delayMs);

    usb::Port& port_;
    Timer& timer_;
    uint8_t in_;
    bool fx3_;
};

}  // namespace vkvx::sim::usb3
