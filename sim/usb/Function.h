// What a simulated USB device offers the driver-level model (sim/usb): its
// identity, descriptors' contents and endpoints, and what it does with the
// data the host sends.  An instrument (sim/usb3) implements it; the port
// (Port.h) carries packets, stalls and port cycles for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkvx::sim::usb {

struct EndpointInfo {
    uint8_t address = 0;
    uint8_t attributes = 2;     // transfer type in bits 0-1: 2 bulk
    uint16_t maxPacket = 1024;  // wMaxPacketSize: the size of one packet on the wire
    uint8_t maxBurst = 0;       // SuperSpeed companion: packets per burst - 1
};

struct Identity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcdDevice = 0x0100;
    std::string pathSerial;     // the serial in the device path
    std::string manufacturer;   // string descriptor 1
    std::string productName;    // string descriptor 2
    std::string serialString;   // string descriptor 3
    std::string deviceName;     // the driver's device name
    std::string friendlyName;   // the driver's friendly name
};

// A continuous byte stream that an IN endpoint carries (video, audio): the
// port reads it straight into the host's transfer, cut into packets of the
// endpoint's size, without queuing packets of its own.  Times are
// microseconds of the monotonic clock.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // Bytes the device could send now.
    virtual uint64_t ready(int64_t nowUs) = 0;
    // The next n bytes (n <= ready()) into dst; null dst: they are lost.
    virtual void read(uint8_t* dst, size_t n) = 0;
    // When more bytes may become ready; -1: not before something changes.
    virtual int64_t nextReadyUs(int64_t nowUs) = 0;
};

// A descriptor set the device gets wrong (on purpose).
enum class BrokenDescriptor { None, Bos, Config };

class Function {
public:
    virtual ~Function() = default;

    // False while unplugged: not listed, every request answers "not connected".
    virtual bool attached() const = 0;
    virtual Identity identity() const = 0;
    // Endpoints of the configuration as the device presents it now, in
    // descriptor order.
    virtual std::vector<EndpointInfo> endpoints() const = 0;
    virtual BrokenDescriptor brokenDescriptor() const { return BrokenDescriptor::None; }
    // True: every bulk transfer stalls (a device whose pipes are all broken).
    virtual bool stallsEverything() const { return false; }

    enum class Reception { Taken, Stall };
    // A whole OUT transfer arrived on endpoint, sent through the handle
    // numbered handle (handles of a device are numbered from 1 as they are
    // opened).  Stall halts the endpoint: this transfer and later ones fail
    // until the host resets the pipe.
    virtual Reception received(uint8_t endpoint, const uint8_t* data, uint32_t length, uint64_t handle) = 0;
    // The host set the driver transfer size of an endpoint.
    virtual void transferSizeSet(uint8_t endpoint, uint32_t bytes) = 0;
    // The port was cycled or reset: the device starts again as attached.
    virtual void portReset() = 0;
    // The stream an IN endpoint carries, or null (the endpoint carries the
    // messages the device sends).
    virtual StreamSource* stream(uint8_t /*endpoint*/) { return nullptr; }
    // A host transfer waits on a stream endpoint: the function calls
    // Port::serveStream once the stream may have more.
    virtual void streamWaiting(uint8_t /*endpoint*/) {}
};

}  // namespace vkvx::sim::usb
