// Emulated FT2232H device nodes for the libftdi1 backend: one node per
// simulated FTDI instrument of a scenario ("ftdi_instruments"), whose usbfs
// requests the handler answers from the simulated chip (FtdiSimulator's
// backend): libftdi1's vendor requests (reset, purge, latency, bit mode,
// flow control, characters, pins) and the bulk endpoints of both interfaces
// (A: 0x81 / 0x02, B: 0x83 / 0x04), each IN packet of 512 bytes led by
// FTDI's two modem-status bytes.  The interfaces start bound to ftdi_sio,
// which the backend detaches.
#pragma once

#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vkvx::sim::ftdi {
class FtdiSimulator;
}

namespace vkvx::umock {

class FtdiHarness {
public:
    // Adds one node per FTDI instrument of the scenario to testbed (each on
    // a bus of its own from firstBus on, device number 2).  Null and *error
    // when the scenario or a node cannot be made.  The testbed must outlive
    // the harness.
    static std::unique_ptr<FtdiHarness> create(UMockdevTestbed* testbed, const std::string& scenarioJson,
                                               int firstBus, std::string* error);
    ~FtdiHarness();

    vkvx::sim::ftdi::FtdiSimulator& simulator();
    // Instruments (chips) with a node.
    int size() const;
    // The device node file of the chip whose serial string is chipSerial
    // (the channels' serials without their last letter), inside the testbed.
    std::string nodeFile(const std::string& chipSerial) const;
    // True while interface iface (0: A, 1: B) of that chip is bound to
    // ftdi_sio.
    bool kernelDriver(const std::string& chipSerial, int iface) const;

    struct Impl;

private:
    FtdiHarness();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vkvx::umock
