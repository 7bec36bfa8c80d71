// The simulated USB 3 instruments, as tests and benches use them in-process:
// a Simulator made from a scenario (format: sim/README.md) serves the FX3
// driver interface (backend()); tests install that backend with
// vkvx::usb::installUsbBackend, change the instruments at run time (edit)
// and look at what they saw (snapshot).  Written from the protocol, not from
// the library's code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "Scenario.h"
#include "transport/usb/UsbDriver.h"

namespace vkvx::sim {

class Simulator {
public:
    // Null and *error ("NAME: what is wrong, and where") on a malformed
    // scenario; name is what the message calls the text.
    static std::unique_ptr<Simulator> fromJson(const std::string& text, std::string* error,
                                               const std::string& name = "scenario");
    static std::unique_ptr<Simulator> fromFile(const std::string& path, std::string* error);
    ~Simulator();

    const vkvx::usb::UsbDriverBackend* backend() const;
    // Runs f on the instrument with that serial (or the first one when the
    // serial is empty) under the simulator's lock; false when absent.
    bool edit(const std::string& serial, const std::function<void(Instrument&)>& f);
    // A copy of the instrument's state.
    Instrument snapshot(const std::string& serial);
    // The instrument sends packet as one message on an IN endpoint (cut into
    // packets of the endpoint's size; tests of stale data).
    void inject(const std::string& serial, uint8_t endpoint, std::vector<uint8_t> packet);

    struct Impl;

private:
    Simulator();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vkvx::sim
