// One simulated USB 3 instrument: the USB function behind its port
// (identity, descriptors' endpoints, what the host sends), its two register
// channels, the device logic (module bus) and the USB controller.  The
// endpoints: 0x01/0x81 the main register channel, 0x03/0x83 the controller
// channel, 0x84 the video stream, 0x85 the audio stream (what the DSB
// captures, Streams.h; a message a test injects goes out first).
#pragma once

#include <cstdint>

#include "Clock.h"
#include "usb/Port.h"
#include "usb3/Fx3Controller.h"
#include "usb3/ModuleBus.h"
#include "usb3/DeviceChannel.h"
#include "usb3/Streams.h"

namespace vkvx::sim::usb3 {

class Usb3Device : public usb::Function {
public:
    Usb3Device(const Instrument& description, Timer& timer);

    Instrument& state() { return in_; }
    usb::Port& port() { return port_; }
    // After the description was edited: rebuilds what depends on it (the
    // modules; the link and CVI registers when what is plugged in changed)
    // and lets the streams go on.
    void described();

    // ---- usb::Function ----
    bool attached() const override { return !in_.unplugged; }
    usb::Identity identity() const override;
    std::vector<usb::EndpointInfo> endpoints() const override;
    usb::BrokenDescriptor brokenDescriptor() const override;
    bool stallsEverything() const override { return in_.faults.refuseTransfers; }
    Reception received(uint8_t endpoint, const uint8_t* data, uint32_t length, uint64_t handle) override;
    void transferSizeSet(uint8_t endpoint, uint32_t bytes) override { in_.transferSizes[endpoint] = bytes; }
    void portReset() override;
    usb::StreamSource* stream(uint8_t endpoint) override;
    void streamWaiting(uint8_t endpoint) override { schedule(endpoint); }

private:
    // Wakes the transfers waiting on a stream endpoint when its stream has
    // more (timer), and serves them.
    void schedule(uint8_t endpoint);
    void wake(uint8_t endpoint);
    void wakeStreams();

    // The main channel's target: the FPGA's device logic.
    class Logic : public Target {
    public:
        explicit Logic(ModuleBus& bus) : bus_(bus) {}
        bool answering(const Instrument& in) const override { return in.answering; }
        bool servesFifos() const override { return true; }
        Reply wordRead(Instrument& in, uint32_t address) override;
        Reply wordWrite(Instrument& in, uint32_t address, uint32_t value) override;
        Reply fifoRead(Instrument& in, uint32_t address, uint32_t words) override;
        Reply fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override;

    private:
        ModuleBus& bus_;
    };

    Instrument in_;
    usb::Port port_;
    ModuleBus bus_;
    Logic logic_;
    Fx3Controller controller_;
    DeviceChannel main_;
    DeviceChannel fx3_;
    uint64_t lastHandle_ = 0;
    Timer& timer_;
    VideoStream video_;
    AudioStream audio_;
    int64_t wakeAtMs_[2] = {0, 0};  // the timer's next wake-up per stream endpoint (0: none)
};

}  // namespace vkvx::sim::usb3
