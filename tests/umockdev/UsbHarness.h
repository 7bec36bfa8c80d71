// Emulated USB device nodes for the libusb backend: umockdev fakes /sys and
// /dev/bus/usb for a process that runs with its preload (a test linking
// libumockdev-preload, or the program vkvx-umockdev starts), and the
// handler, in the process that made the testbed, answers every usbfs ioctl of an instrument's node by passing
// the request to the simulated instrument through the simulator's own
// driver interface: control URBs become kControlTransfer, bulk URBs become
// kDirectTransfer on that endpoint.  One harness per process (libusb keeps
// the testbed it first saw).  Where it differs from a kernel: discarding
// one URB aborts every URB of its endpoint on that file (the simulator
// cancels by endpoint); the libusb backend cancels by endpoint anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vkvx::sim {
class Simulator;
}

namespace vkvx::umock {

class UsbHarness {
public:
    // Builds one device node per attached USB 3 instrument of the scenario
    // (each on a bus of its own, from firstBus on) in testbed, or in a
    // testbed of its own when testbed is null.  Null and *error when the
    // scenario, the testbed or a node cannot be made.  A testbed given must
    // outlive the harness.
    static std::unique_ptr<UsbHarness> create(const std::string& scenarioJson, std::string* error,
                                              UMockdevTestbed* testbed = nullptr, int firstBus = 1);
    ~UsbHarness();

    // Instruments with a node.
    int size() const;

    vkvx::sim::Simulator& simulator();
    // The testbed's folder (UMOCKDEV_DIR).
    std::string root() const;
    // The device node file of an instrument inside the testbed, and its
    // device number (a new one after each re-enumeration).
    std::string nodeFile(const std::string& serial) const;
    int devnum(const std::string& serial) const;

    // How many ioctls of this request code the nodes have seen.
    int count(unsigned long request) const;
    // The most bulk URBs of at least 64 KiB that were outstanding at once
    // (submitted, not yet reaped) on endpoint, over all nodes.
    int mostQueued(uint8_t endpoint) const;
    // Those outstanding now.
    int queued(uint8_t endpoint) const;
    // Clears both.
    void resetCounts();
    // The instrument goes away as an unplugged device does: its URBs still
    // outstanding finish with ENODEV, and every later request on its node
    // (but reaping what finished) fails with ENODEV.
    void unplug(const std::string& serial);
    // URBs submitted on any node and not yet reaped or freed.
    int outstanding() const;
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
