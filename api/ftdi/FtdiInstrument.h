// FtdiInstrument: the shared base of the FTDI instruments (USB_LVDS, USB_MLC,
// USB_VX1).  An instrument is a two-channel FT2232H: the data channel (the
// serial number, synchronous FIFO) carries command packets and frame data
// to the FPGA board; the control channel (the serial with its last
// character replaced by "B", MPSSE) programs the FPGAs over JTAG and drives
// the sync-cable pins.  Instruments joined by a sync cable open as one
// master with its slaves (the NextSlave chain of the enumeration records).
//
// This base holds what the three classes share: the open sequence (firmware
// lookup, data channel, identifier check, JTAG programming, sync role,
// slaves), the shut-down, and the raw buffer.  Frame requests, options and
// assembly are the classes' own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/Device.h"

class FtdiInstrument : public VKVX_Device {
public:
    // Shuts an opened instrument down (shutDown); a prototype or a mode -1
    // object has nothing open.
    ~FtdiInstrument() override;

    // The firmware that opening this device in mode would load: the built-in
    // table first, then the plugins serving the device's description (which
    // may make one of them the device's plugin).  Null when there is none.
    // Logs the lookup's messages.
    const VKVX_FIRMWARE_IMAGE* firmwareFor(int32_t mode);

    bool opened() const { return opened_; }
    size_t rawSize() const { return rawSize_; }

protected:
    FtdiInstrument() = default;

    // The open sequence of an instrument and its chain, run by a class's
    // constructor for any mode other than -1 (API lock held):
    //  1. copies the record's identity;
    //  2. looks up the firmware (none: VKVX_Error(-20));
    //  3. opens the data channel by serial number (-16) and sets it up;
    //  4. reads register 4 of FPGA select 1: when it already holds the
    //     firmware identifier, no programming (and no control channel);
    //  5. otherwise opens the control channel (-16) and programs the FPGAs
    //     through the JTAG player (a negative result is raised), unless
    //     "!etlavr314.wpk" is in the current directory; sets the data
    //     channel up again;
    //  6. writes register 0x30 (select 3) = 0: this instrument is a master;
    //  7. creates one device object per record of the NextSlave chain (same
    //     mode, firmware check on, through the registry), writes register
    //     0x30 (select 3) = 1 on each and keeps them as slaves.
    // Raises VKVX_Error with the status; everything opened so far is closed
    // again before it leaves.  The worker thread is not started here: the
    // class starts it (startWorker) once its own state is set.
    void openInstrument(const VKVX_DEVICE_INFO& info, int32_t mode);

    // The shut-down of an opened instrument: destroys the slaves (each shuts
    // down its own worker), frees the raw buffer, closes the data and the
    // control channel, ends the worker thread.  Idempotent; every class
    // destructor calls it first, while the class's WorkerStep can still run.
    void shutDown();

    // Replaces the raw buffer with one of bytes bytes (zeroed), without
    // raising: false (and the old buffer kept) when it cannot be allocated.
    bool replaceRawBuffer(size_t bytes);

    // After a frame request that failed while the FPGAs' data was being read
    // (status -23, or -28 for a format that changed under the read): sends
    // frame done on the chain, so that every board drops what is left of
    // that frame and the next request starts at a frame's first byte.
    // Without it a board keeps its place in the half-read frame and every
    // later frame fails as well.  Returns status.
    int32_t dropPartialFrame(int32_t status);

    // The slave objects as instruments of this base (every slave is one).
    FtdiInstrument* slave(size_t i) const;

private:
    // Closes whatever channel is open (failure paths and shut-down).
    void closeChannels();

    bool opened_ = false;
    size_t rawSize_ = 0;
};
