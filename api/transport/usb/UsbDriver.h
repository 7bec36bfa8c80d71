// The FX3 driver interface: the requests the host layer (UsbDriverDevice and
// the endpoint classes) sends to the controller's driver, and the backend that
// carries them out.  A backend is one struct of function pointers; the rules
// of each entry are written beside it.  Two backends exist: libusb-1.0 for
// real instruments and the simulated instruments (libVKVX_sim.so, or linked
// into a test and installed with installUsbBackend).
//
// Only plain C types cross this interface so that a backend living in another
// shared object (the simulator) can serve the library.
// Include guard rather than #pragma once: the simulator's build reaches this
// header through a copy of its own (see sim/CMakeLists.txt), and a test that
// sees both copies must still define the interface once.
#ifndef VKVX_TRANSPORT_USB_USBDRIVER_H
#define VKVX_TRANSPORT_USB_USBDRIVER_H

#include <cstdint>
#include <string>

namespace vkvx::usb {

// Request codes (device type 0x22).
enum RequestCode : uint32_t {
    kDriverVersion = 0x220000,     // in/out: 4 bytes
    kUsbdiVersion = 0x220004,      // in/out: 4 bytes
    kAltSetting = 0x220008,        // in/out: 1 byte
    kUsbAddress = 0x220010,        // in/out: 1 byte
    kControlTransfer = 0x220020,   // in/out: header + data
    kBufferedTransfer = 0x220024,  // in/out: header + data
    kCyclePort = 0x220028,         // none
    kResetPipe = 0x22002C,         // in: 1 byte endpoint address
    kResetParentPort = 0x220030,   // none
    kSetTransferSize = 0x220038,   // in/out: address byte + 32-bit size
    kDeviceName = 0x22003C,        // in/out: up to 256 bytes
    kFriendlyName = 0x220040,      // in/out: 256 bytes
    kAbortPipe = 0x220044,         // in: 1 byte endpoint address
    kDirectTransfer = 0x22004B,    // in: 38-byte header; out: the caller's data buffer
    kDeviceSpeed = 0x22004C,       // in/out: 4 bytes
};

// Error numbers of the layer (the values of the Windows errors they stand
// for, so that logs read alike on every platform).
enum Error : uint32_t {
    kOk = 0,
    kFileNotFound = 2,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kGenFailure = 31,
    kInvalidParameter = 87,
    kSemTimeout = 121,
    kNoMoreItems = 259,
    kOperationAborted = 995,
    kIoPending = 997,
    kDeviceNotConnected = 1167,
};

// Layout of the 38-byte transfer request header (little-endian fields).
constexpr uint32_t kHeaderSize = 38;
namespace hdr {
constexpr uint32_t RequestType = 0, Request = 1, Value = 2, Index = 4, Length = 6, TimeoutSec = 8,
                   Reserved = 12, Endpoint = 13, NtStatus = 14, UsbdStatus = 18, IsoOffset = 22,
                   IsoLength = 26, DataOffset = 30, DataLength = 34;
}

inline uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Where the data of a bulk transfer request lies.  kDirectTransfer: in is the
// header and the data is the caller's out buffer (outLength bytes).
// kBufferedTransfer: the data lies inside in, DataLength bytes at the
// header's DataOffset; false when those fields point outside in.  *offset is
// the data's offset inside the buffer that the byte count returned covers
// (0 for direct transfers).
inline bool transferData(uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                         uint8_t** data, uint32_t* length, uint32_t* offset)
{
    *data = out;
    *length = outLength;
    *offset = 0;
    if (code == kBufferedTransfer) {
        const uint32_t at = getLe32(in + hdr::DataOffset);
        const uint32_t dl = getLe32(in + hdr::DataLength);
        if (at < kHeaderSize || at > inLength || dl > inLength - at) {
            return false;
        }
        *data = in + at;
        *length = dl;
        *offset = at;
    }
    return true;
}

// USBD status words a backend stores in the header.
constexpr uint32_t kUsbdSuccess = 0;
constexpr uint32_t kUsbdStallPid = 0xC0000004;
constexpr uint32_t kUsbdDevNotResponding = 0xC0000005;
constexpr uint32_t kUsbdDataOverrun = 0xC0000008;
constexpr uint32_t kUsbdCanceled = 0xC0010000;  // "status=UNKNOWN" in StatusText
constexpr uint32_t kNtCancelled = 0xC0000120;
constexpr uint32_t kNtUnsuccessful = 0xC0000001;

extern "C" {

// Completion of an overlapped request.  The layer owns it; the backend calls
// done exactly once per request that it answered with kIoPending, from any
// thread, and never touches the completion (nor the request's buffers)
// afterwards.  done may be called while the backend holds locks of its own:
// it only records the result and wakes the waiting thread, and never calls
// back into the backend.
struct UsbCompletion {
    void (*done)(UsbCompletion* self, uint32_t error, uint32_t bytes);
};

// A backend: one set of entries, each with the rules written beside it.
// Every entry may be called from any thread, and from several threads at once
// (on distinct handles, or on one handle for distinct endpoints); the backend
// serialises what it must.
struct UsbDriverBackend {
    // Short name for logs ("libusb", "simulation").
    const char* name;
    // Passed back as the first argument of enumerate and open.
    void* context;

    // Lists the present device interfaces.
    // Called by: UsbDriverDevice (CountDevices, OpenIndex) and the USB 3
    //   class's device listing, with no lock of the layer held.
    // Blocks: briefly (a bus scan); never for a transfer.
    // Does: calls sink once per device path, in a stable order (the order
    //   of the device indexes), before it returns; sink is not kept.
    // Returns: kOk, or an error (then the paths given so far may be partial).
    uint32_t (*enumerate)(void* context, void (*sink)(void* user, const char* path), void* user);

    // Opens a device path as listed by enumerate.
    // Blocks: briefly.
    // Returns: kOk with *handle set; kFileNotFound (the device is gone);
    //   kAccessDenied (no permission; the backend logs how to fix it).
    //   A path may be opened several times; each handle is independent.
    //   A handle outlives the device's presence: after an unplug every
    //   request on it answers kDeviceNotConnected.
    uint32_t (*open)(void* context, const char* path, void** handle);

    // Closes a handle (also one whose device is gone).
    // Blocks: until every request still pending on the handle has been
    //   completed with kOperationAborted; then the handle is freed.
    // Never called twice for a handle, nor while another entry runs on it.
    void (*close)(void* handle);

    // Carries out one request code (RequestCode) on a handle.
    // Buffers: in and out may be the same buffer (buffered requests); for
    //   kDirectTransfer in is the 38-byte header and out the data, which the
    //   backend reads for an OUT endpoint and fills for an IN one.  The
    //   backend stores the NT and USBD status words in the header of the
    //   transfer requests (at in), for success (0) and failure alike.
    // completion == nullptr: synchronous.  Returns kOk with *returned set
    //   (for transfers: the data offset plus the bytes moved, or 0 when none
    //   moved), or an error.  A transfer may block until it finishes (the
    //   libusb backend waits up to the header's time-out, 10 s without one,
    //   then cancels and answers kSemTimeout; the simulated one returns
    //   kSemTimeout, moving nothing, when it cannot finish at once), so the
    //   layer passes a completion with every transfer.
    // completion != nullptr: does not wait for the device.  Returns
    //   kIoPending when the request goes on (completion->done follows
    //   exactly once, with the same byte count convention), or finishes at
    //   once: kOk with *returned, or an error (done not called).
    // A transfer on an IN endpoint ends at a short packet (also a
    //   zero-length one) or when its length is full; a packet longer than
    //   the room left fails it with kGenFailure and USBD status
    //   kUsbdDataOverrun.  A stalled endpoint fails with kUsbdStallPid until
    //   kResetPipe.
    // kAbortPipe completes every pending transfer of that endpoint on this
    //   handle with kOperationAborted before it returns (a backend may be
    //   unable to, which the layer tolerates by waiting).
    // kCyclePort, kResetParentPort: the device re-enumerates, and the caller
    //   must open it again: every handle of it (this one too) is to be taken
    //   as ended.  The simulated backend completes their pending transfers
    //   with kOperationAborted and answers every later request on them with
    //   kDeviceNotConnected; the libusb backend resets the device and, when
    //   it re-enumerates, finds it again by serial (up to 5 s) and moves the
    //   handle onto it, so its handles stay usable.
    // Errors: kInvalidParameter (malformed request, unknown code, absent
    //   endpoint), kDeviceNotConnected (device gone or handle ended),
    //   kGenFailure (the transfer failed: see the status words).
    uint32_t (*ioControl)(void* handle, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out,
                          uint32_t outLength, uint32_t* returned, UsbCompletion* completion);
};

// ---- The simulator's entry points (libVKVX_sim.so) ----
//
// The version of this interface (the backend struct, its rules and the
// entries below).  libVKVX.so loads only a simulator that reports the same
// version; change it with any change a simulator built against the old
// header would get wrong.
#define VKVX_SIM_INTERFACE_VERSION 2

// uint32_t vkvx_sim_interface_version(void): the version the simulator was
// built against.  A simulator without it counts as version 1.
typedef uint32_t (*SimInterfaceVersionEntry)(void);
#define VKVX_SIM_VERSION_ENTRY "vkvx_sim_interface_version"

// The simulated backend for the scenario file at scenarioPath, or null (with
// a message on standard error) when the scenario cannot be read or is
// malformed.  Called once, after the version check; the backend lives as
// long as the process.
typedef const UsbDriverBackend* (*SimBackendEntry)(const char* scenarioPath);
#define VKVX_SIM_USB_ENTRY "vkvx_sim_usb_backend"

}  // extern "C"

// The backend in use: the one installed, else the simulator when
// VKVX_SIMULATION names a scenario file, else libusb.  Null when none can be
// brought up (then no device is present).
const UsbDriverBackend* usbBackend();
// Installs backend (tests); null returns to the default choice.
void installUsbBackend(const UsbDriverBackend* backend);
// The libusb-1.0 backend (created on first use; null when libusb cannot be
// initialised).
const UsbDriverBackend* libusbBackend();
// Loads the simulator library at libraryPath (a bare name goes through the
// loader's search), checks its interface version and brings up its backend
// for the scenario file.  Null when the library cannot be loaded, lacks an
// entry, reports another interface version, or refuses the scenario; then
// *error (when given) says why, and the reason is also written to standard
// error ("VKVX: ...") and to the log.  A library that loaded stays loaded.
const UsbDriverBackend* loadSimulatedBackend(const char* libraryPath, const char* scenarioPath,
                                             std::string* error = nullptr);

}  // namespace vkvx::usb

#endif  // VKVX_TRANSPORT_USB_USBDRIVER_H
