// The FTDI backend interface: what the D2XX function family (D2xx.cpp) asks
// of whatever reaches the FT2232H chips of the LVDS, mini-LVDS and V-by-One
// instruments.  A backend is one struct of function pointers; the rules of
// each entry are written beside it.  Two backends exist: libftdi1 for real
// chips (LibftdiBackend.cpp) and the simulated chips (libVKVX_sim.so, or
// linked into a test and installed with installFtdiBackend).
//
// A backend works on channels: each interface of a chip (A, B) is one entry
// of the device list and opens on its own, as D2XX presents them.  Statuses
// are D2XX's numbers (FT_OK = 0 ...), repeated here as kFt* so that this
// header stands alone: only plain C types cross it, so that a backend in
// another shared object (the simulator) can serve the library.
// Include guard rather than #pragma once: the simulator's build reaches this
// header through a copy of its own (see sim/CMakeLists.txt), and a test that
// sees both copies must still define the interface once.
#ifndef VKVX_TRANSPORT_FTDI_FTDIBACKEND_H
#define VKVX_TRANSPORT_FTDI_FTDIBACKEND_H

#include <cstdint>
#include <string>

namespace vkvx::ftdi {

// D2XX statuses a backend returns.
enum FtStatus : uint32_t {
    kFtOk = 0,
    kFtInvalidHandle = 1,
    kFtDeviceNotFound = 2,
    kFtDeviceNotOpened = 3,  // also: held by another program or another handle
    kFtIoError = 4,
    kFtInsufficientResources = 5,
    kFtInvalidParameter = 6,
    kFtNotSupported = 17,
    kFtOtherError = 18,
};

// How open finds a channel (D2XX's FT_OPEN_BY_* values).
enum FtOpenBy : uint32_t { kBySerial = 1, kByDescription = 2, kByLocation = 4 };

// D2XX's chip type numbers used here.
constexpr uint32_t kFtDevice2232H = 6;
constexpr uint32_t kFtdiVendor = 0x0403;
constexpr uint32_t kFt2232hProduct = 0x6010;

// One entry of the device list: one channel of a chip.
struct FtdiChannelInfo {
    uint32_t opened;       // 1 when the channel is open (by this process or another)
    uint32_t highSpeed;    // 1 for a high-speed (480 Mbit/s) chip
    uint32_t type;         // D2XX chip type (kFtDevice2232H)
    uint32_t id;           // vendor << 16 | product
    uint32_t location;     // stable within one attachment; distinct per channel
    char serial[16];       // NUL-terminated; channel A "...A", channel B "...B"
    char description[64];  // NUL-terminated; the product string and " A" / " B"
};

// A backend.  Entries taking a channel are never called on a closed channel
// (D2xx.cpp answers those with FT_INVALID_HANDLE itself) and never at the
// same time on one channel: the D2XX layer serialises the calls per channel.
// Distinct channels may be used from distinct threads at once.
struct FtdiBackend {
    // Short name for logs ("libftdi1", "simulation").
    const char* name;
    // Passed back as the first argument of list and open.
    void* context;

    // Lists the present channels.
    // Called by: FT_CreateDeviceInfoList, FT_ListDevices, FT_Open (by index).
    // Blocks: briefly (a bus scan, string descriptors); never for a transfer.
    // Does: calls sink once per channel, in a stable order, before it
    //   returns; sink and its info are not kept.
    // Returns: kFtOk, or an error (then the entries given may be partial).
    uint32_t (*list)(void* context, void (*sink)(void* user, const FtdiChannelInfo* info), void* user);

    // Opens one channel: by serial or description (key, compared whole) or
    // by location (key ignored).
    // Called by: FT_OpenEx, FT_Open.
    // Blocks: briefly (claiming the interface).
    // Returns: kFtOk with *channel set; kFtDeviceNotFound (no such channel);
    //   kFtDeviceNotOpened (the channel is open elsewhere, by another handle
    //   or program, or the system refused it: the backend logs why and how
    //   to fix it).  A new channel has read and write time-outs of 0 (none),
    //   latency 16 ms and bit mode reset.
    uint32_t (*open)(void* context, uint32_t by, const char* key, uint32_t location, void** channel);

    // Closes a channel (also one whose chip is gone).  Called by FT_Close;
    // never twice.  Blocks: briefly.  The channel is free for another open.
    void (*close)(void* channel);

    // Reads up to length bytes of the channel's receive data.
    // Called by: FT_Read.
    // Blocks: until length bytes arrived or the read time-out (setTimeouts;
    //   0: none) passed.  The simulated chip has nothing in flight: what its
    //   engines answer is queued while the write runs, so it returns at once.
    // Returns: kFtOk with *moved the bytes copied (fewer than length on a
    //   time-out: the published D2XX behaviour), or kFtIoError (the transfer
    //   failed, the chip is gone) with *moved the bytes copied before.
    uint32_t (*read)(void* channel, uint8_t* buffer, uint32_t length, uint32_t* moved);

    // Sends length bytes to the channel.
    // Called by: FT_Write.
    // Blocks: until the chip took them or the write time-out passed.
    // Returns: kFtOk with *moved the bytes the chip took (fewer on a
    //   time-out), or kFtIoError with *moved the bytes sent before.
    uint32_t (*write)(void* channel, const uint8_t* buffer, uint32_t length, uint32_t* moved);

    // The chip's reset request for this channel (FT_ResetDevice); the
    // settings stay, the receive data is dropped.  Blocks briefly.
    // Returns kFtOk or kFtIoError.
    uint32_t (*reset)(void* channel);

    // Drops the receive data (mask bit 0) and/or the transmit data (bit 1)
    // (FT_Purge).  Blocks briefly.  Returns kFtOk or kFtIoError.
    uint32_t (*purge)(void* channel, uint32_t mask);

    // Read and write time-outs in milliseconds, 0 for none (FT_SetTimeouts).
    // Never blocks.  Returns kFtOk, or kFtIoError (the chip is gone).
    uint32_t (*setTimeouts)(void* channel, uint32_t readMs, uint32_t writeMs);

    // Latency timer 1 to 255 ms (FT_SetLatencyTimer) and its current value
    // (FT_GetLatencyTimer).  Block briefly.  Return kFtOk, kFtIoError, or
    // kFtInvalidParameter for 0.
    uint32_t (*setLatencyTimer)(void* channel, uint8_t ms);
    uint32_t (*getLatencyTimer)(void* channel, uint8_t* ms);

    // Bit mode with pin mask (FT_SetBitMode): 0x00 reset, 0x02 MPSSE, 0x40
    // synchronous FIFO, the other D2XX modes; getPins (FT_GetBitMode) reads
    // the instantaneous levels of the channel's data bus pins.  Block
    // briefly.  Return kFtOk, kFtIoError, or kFtInvalidParameter for a mode
    // the chip does not have.
    uint32_t (*setBitMode)(void* channel, uint8_t mask, uint8_t mode);
    uint32_t (*getPins)(void* channel, uint8_t* pins);

    // USB transfer sizes (FT_SetUSBParameters); in is already checked (a
    // multiple of 64 from 64 to 65536); out is advisory.  Never blocks.
    // Returns kFtOk, or kFtIoError (the chip is gone).
    uint32_t (*setUsbParameters)(void* channel, uint32_t inSize, uint32_t outSize);

    // Flow control (FT_SetFlowControl: FT_FLOW_* value, XON and XOFF
    // characters) and event/error characters (FT_SetChars).  Block briefly.
    // Return kFtOk or kFtIoError.
    uint32_t (*setFlowControl)(void* channel, uint16_t flow, uint8_t xon, uint8_t xoff);
    uint32_t (*setChars)(void* channel, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                         uint8_t errorEnabled);

    // Bytes waiting in the receive queue (FT_GetQueueStatus): what a read
    // now would return at once.  Blocks briefly (the libftdi1 backend polls
    // the chip once).  Returns kFtOk or kFtIoError.
    uint32_t (*queueStatus)(void* channel, uint32_t* rxBytes);
};

// ---- The simulator's entry point (libVKVX_sim.so) ----
//
// The version of this interface; the simulator reports the version it was
// built against and libVKVX.so uses only a simulator of the same version.
#define VKVX_SIM_FTDI_INTERFACE_VERSION 1

extern "C" {
// uint32_t vkvx_sim_ftdi_interface_version(void).
typedef uint32_t (*SimFtdiVersionEntry)(void);
#define VKVX_SIM_FTDI_VERSION_ENTRY "vkvx_sim_ftdi_interface_version"

// The simulated FTDI backend for the scenario file, or null (with a message
// on standard error) when the scenario cannot be read or is malformed.
// Called once; the backend lives as long as the process.
typedef const FtdiBackend* (*SimFtdiBackendEntry)(const char* scenarioPath);
#define VKVX_SIM_FTDI_ENTRY "vkvx_sim_ftdi_backend"
}

// The backend in use: the one installed, else the simulator when
// VKVX_SIMULATION names a scenario file, else libftdi1.  Null when none can
// be brought up (then no FTDI chip is present).
const FtdiBackend* ftdiBackend();
// Installs backend (tests); null returns to the default choice.  Handles
// opened before keep the backend they were opened with.
void installFtdiBackend(const FtdiBackend* backend);
// The libftdi1 backend (created on first use; null when libftdi1 cannot be
// initialised).
const FtdiBackend* libftdiBackend();
// Loads the simulator library at libraryPath, checks its FTDI interface
// version and brings up its FTDI backend for the scenario file.  Null when
// it cannot; then *error (when given) says why, also written to standard
// error ("VKVX: ...") and to the log.
const FtdiBackend* loadSimulatedFtdiBackend(const char* libraryPath, const char* scenarioPath,
                                            std::string* error = nullptr);

}  // namespace vkvx::ftdi

#endif  // VKVX_TRANSPORT_FTDI_FTDIBACKEND_H
