// Emulated USB device nodes for the libusb backend: umockdev fakes /sys and
// /dev/bus/usb for this process (the test links libumockdev-preload), and
// the handler answers every usbfs ioctl of an instrument's node by passing
// the request to the simulated instrument through the simulator's own
// driver interface: control URBs become kControlTransfer, bulk URBs become
// kDirectTransfer on that endpoint.  One harness per process (libusb keeps
// the testbed it first saw).
#pragma once

#include <memory>
#include <string>

namespace vkvx::sim {
class Simulator;
}

namespace vkvx::umock {

class UsbHarness {
public:
    // Builds the testbed and one device node per attached instrument of the
    // scenario (each on a bus of its own, bus 1 for the first).  Null and
    // *error when the scenario, the testbed or a node cannot be made.
    static std::unique_ptr<UsbHarness> create(const std::string& scenarioJson, std::string* error);
    ~UsbHarness();

    vkvx::sim::Simulator& simulator();
    // The testbed's folder (UMOCKDEV_DIR).
    std::string root() const;
    // The device node file of an instrument inside the testbed, and its
    // device number (a new one after each re-enumeration).
    std::string nodeFile(const std::string& serial) const;
    int devnum(const std::string& serial) const;

    // How many ioctls of this request code the nodes have seen.
    int count(unsigned long request) const;
    void resetCounts();
    // The next control URB is answered with status (a negative errno), or
    // never when status is 0 (it ends only when discarded).
    void answerNextControl(int status);
    // DISCARDURB is refused with EINVAL and the URB is kept (a transfer the
    // kernel does not give back); false gives every kept URB back with
    // -ENOENT and discards normally again.
    void keepDiscarded(bool keep);

    struct Impl;

private:
    UsbHarness();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vkvx::umock
