// The simulated FTDI instruments, as tests use them in-process and as
// libVKVX_sim.so serves them (vkvx_sim_ftdi_backend): a set of FT2232H
// chips made from a scenario's "ftdi_instruments" (sim/README.md), serving
// the FTDI backend interface (backend()).  Tests install that backend with
// vkvx::ftdi::installFtdiBackend, change the chips at run time and look at
// what they saw (edit).  Written from FTDI's published chip behaviour, not
// from the library's code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ftdi/Ft2232h.h"
#include "transport/ftdi/FtdiBackend.h"

namespace vkvx::sim::ftdi {

class FtdiSimulator {
public:
    // Null and *error ("NAME: what is wrong, and where") on a malformed
    // scenario; name is what the message calls the text.
    static std::unique_ptr<FtdiSimulator> fromJson(const std::string& text, std::string* error,
                                                   const std::string& name = "scenario");
    static std::unique_ptr<FtdiSimulator> fromFile(const std::string& path, std::string* error);
    ~FtdiSimulator();

    const vkvx::ftdi::FtdiBackend* backend() const;
    // Runs f on the chip whose data channel has that serial (the first chip
    // when serial is empty) under the simulator's lock; false when absent.
    // Changes to its setup (faults, straps) take effect at once.
    bool edit(const std::string& serial, const std::function<void(Ft2232h&)>& f);

    struct Impl;

private:
    FtdiSimulator();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vkvx::sim::ftdi
