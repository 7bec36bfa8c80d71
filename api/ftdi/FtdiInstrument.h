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
#include <vector>

#include "device/Device.h"
#include "ftdi/FrameAssembly.h"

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

    // The start of a class constructor: mode -1 only takes the identity of
    // info (an object that answers the mode list and touches no hardware)
    // and returns false; any other mode logs message and runs the open
    // sequence (raising its status), then returns true.
    bool beginOpen(const VKVX_DEVICE_INFO& info, int32_t mode, const char* message);
    // The end of a class constructor, once the class's state is set: the
    // chain for frame requests, the worker thread, and the FPGAs of armMask
    // armed (the arm's outcome is the next capture start's concern).
    void finishOpen(uint8_t armMask);
    // The options every FTDI class handles alike: the firmware-loaded
    // notice (0), option 4 (0 to 6, stored; its meaning is the device's) and
    // the device time-out (0 ms or more).  True with *status set when id is
    // one of them; false for the class's own options.
    bool sharedOption(int32_t id, int32_t value, int32_t* status);
    // An option's bit field in a configuration register (value range checked
    // by the caller): 0 or -23.
    int32_t field(uint16_t reg, int width, int shift, int32_t value)
    {
        return modifyRegisterBits(reg, width, shift, uint32_t(value));
    }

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

    // ---- one frame read over the chain (ChainCapture.cpp) ---------------
    // The instruments whose workers read their FPGAs' parts of a frame in
    // parallel (USB_LVDS, USB_VX1) share this mechanism; each class supplies
    // its FPGA selection and its own messages.

    // What the master hands each instrument's worker for one frame, and what
    // the worker leaves.  The master writes it before posting the request and
    // reads it after the done wait (the semaphores order the two).
    struct Transfer {
        size_t subFrameSize = 0;
        uint32_t expectedFormat = 0;    // the format word every FPGA must report
        int32_t expectedFpgaCount = 0;  // nonzero: the FPGA count must still be this
        bool frameWords = false;        // read each FPGA's frame word (register 0xA4)
        uint8_t fpgaMask = 0;           // the FPGAs this instrument reads
        size_t fill[4] = {};            // bytes read per FPGA
        uint32_t words[4] = {};         // frame words per FPGA
        int32_t status = 0;
    };
    // Faults of the sub-frame read, logged in the class's words.
    enum class ReadFault { FormatMismatch, DoesNotFit, WriteFailed, ReadFailed, ShortRead, ShortTotal };
    struct ReadFaultInfo {
        int fpga;
        size_t want, got;      // the piece asked for and what arrived (totals for ShortTotal)
        uint32_t format;       // FormatMismatch: the word the FPGA reported
        uint32_t ftStatus;     // ReadFailed: the D2XX status
    };
    virtual void logReadFault(ReadFault fault, const ReadFaultInfo& info) const;
    // The worker's result of a frame read (master or a slave), logged or not.
    virtual void logFillStatus(bool master, const char* serial, int32_t status) const;
    // The FPGAs this instrument reads for a frame (bit i: FPGA i), and the
    // number of FPGAs making up its part of a frame.
    virtual uint8_t framePartMask() const { return 0; }
    virtual int32_t framePartCount() const { return 0; }

    // The worker step: reads the sub-frame of every FPGA of the transfer's
    // mask, in FPGA order: waits for the frame, checks the format word (and
    // the FPGA count), reads the frame word when asked, then the data in
    // pieces of at most 65280 bytes into the raw buffer at FPGA x sub-frame
    // size.  Stores the status in the transfer and returns it: 0, the wait's
    // status, -23, -28.
    int32_t readSubFrames();

    // Builds the chain (this instrument, then its slaves) after the open.
    void collectChain();
    // Gives every instrument of the chain a raw buffer of bytes unless it has
    // one of that size: 0, -7 (a slave of another kind), -19.
    int32_t sizeChainBuffers(size_t bytes);
    // The master's frame read: every chain instrument's worker reads its part
    // of the frame t describes (with its own FPGA mask), in parallel.  The
    // master's failure, else the first slave's in slave order (a half-read
    // frame dropped), else 0.
    int32_t readChainFrame(const Transfer& t);
    // What a chain frame request needs before the read: the frame record
    // must have the geometry GetFrameInfo reported (info; -28, logged as
    // "CLS::GetFrame Frame size mismatch ..."), a buffer (-8) and room for
    // the assembled frame (-29).  width x height is one instrument's part,
    // fpgas its FPGA count, depth the colour depth code.  Fills in (all but
    // the raw buffers) and *outBytes.
    int32_t planChainFrame(const char* cls, vkvx::ftdi::ChainOrder order, const VKVX_FRAME_INFO& info,
                           const VKVX_FRAME& frame, uint32_t width, uint32_t height, int32_t fpgas, int32_t depth,
                           vkvx::ftdi::AssemblyInput* in, size_t* outBytes) const;
    // Assembles the chain's raw buffers into frame (outBytes bytes, checked
    // by the caller) and sends frame done: 0 or a status.
    int32_t assembleChainFrame(vkvx::ftdi::AssemblyInput in, VKVX_FRAME* frame, size_t outBytes);

    const std::vector<FtdiInstrument*>& chain() const { return chain_; }

public:
    // The transfer of this instrument's last frame read (the master reads its
    // slaves' frame words from it).
    const Transfer& transfer() const { return transfer_; }

private:
    // Closes whatever channel is open (failure paths and shut-down).
    void closeChannels();

    bool opened_ = false;
    size_t rawSize_ = 0;
    int32_t option4_ = 0;
    Transfer transfer_;
    // The chain for frame requests: the master first, then the slaves in
    // slave order; the raw buffers the assembly reads, in the same order.
    std::vector<FtdiInstrument*> chain_;
    std::vector<const uint8_t*> chainRaw_;
    std::vector<size_t> chainRawSize_;
};
