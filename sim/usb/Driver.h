// The simulated FX3 driver: the backend (UsbDriverBackend) that the library's
// driver layer calls, over the simulated devices' ports.  It lists the
// attached devices, opens handles, and carries out each request code the way
// the driver would: descriptors through control transfers, bulk transfers
// through the ports' pipes, pipe reset and abort, transfer sizes, and port
// cycles that end every handle opened before them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transport/usb/UsbDriver.h"
#include "usb/Port.h"

namespace vkvx::sim::usb {

class Driver {
public:
    // lock is the simulator's lock; every entry of the backend takes it.
    explicit Driver(std::mutex& lock);
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Adds a device; the order of attach is the order of the device indexes.
    void attach(Port* port) { ports_.push_back(port); }
    const vkvx::usb::UsbDriverBackend* backend() const { return &backend_; }

    // The device path of a device: "sim\usb#vid_xxxx&pid_xxxx#SERIAL#{sim}".
    static std::string path(const Identity& id);

private:
    struct Handle {
        Driver* driver;
        Port* port;
        uint32_t generation;  // the port's generation at the open
        uint64_t number;      // the handle's number on its device
    };
    static uint32_t enumerate(void* context, void (*sink)(void*, const char*), void* user);
    static uint32_t open(void* context, const char* path, void** handle);
    static void close(void* handle);
    static uint32_t ioControl(void* handle, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t outLength, uint32_t* returned, vkvx::usb::UsbCompletion* completion);
    uint32_t request(Handle* h, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                     uint32_t* returned, vkvx::usb::UsbCompletion* completion);
    uint32_t control(Port& port, uint8_t* in, uint32_t inLength, uint32_t* returned);
    uint32_t bulk(Handle* h, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                  uint32_t* returned, vkvx::usb::UsbCompletion* completion);

    std::mutex& lock_;
    std::vector<Port*> ports_;
    vkvx::usb::UsbDriverBackend backend_{};
};

}  // namespace vkvx::sim::usb
