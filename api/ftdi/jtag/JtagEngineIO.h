// JtagEngineIO: the MPSSE transport of the JTAG player.  It sets the FTDI
// control channel up (reset, USB parameters, MPSSE mode, synchronisation,
// clock and pin set-up) and turns the engine's emulated parallel-port writes
// into MPSSE commands: every rising TCK becomes the 3-byte command
// 0x4B 0x00 d that clocks one bit on TMS with TDI held (d: TMS in bits 0
// and 1, TDI in bit 7).  Commands collect in a buffer of 131070 bytes and
// go to the chip in one write when it is full or when the engine reads TDO;
// then the last command becomes 0x6B (the same with a TDO read) and one
// byte is read back.
//
// The chip is reached through a table of D2XX functions (D2xxCalls): the
// library's FT_* functions in production, a test double or a discarding
// sink elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ftdi/jtag/JtagMessages.h"
#include "transport/ftdi/D2xx.h"

namespace vkvx::jtag {

// The D2XX functions the player uses, and its pause.
struct D2xxCalls {
    FT_STATUS (*write)(FT_HANDLE, LPVOID, DWORD, LPDWORD);
    FT_STATUS (*read)(FT_HANDLE, LPVOID, DWORD, LPDWORD);
    FT_STATUS (*getQueueStatus)(FT_HANDLE, LPDWORD);
    FT_STATUS (*purge)(FT_HANDLE, ULONG);
    FT_STATUS (*resetDevice)(FT_HANDLE);
    FT_STATUS (*setUSBParameters)(FT_HANDLE, ULONG, ULONG);
    FT_STATUS (*setChars)(FT_HANDLE, UCHAR, UCHAR, UCHAR, UCHAR);
    FT_STATUS (*setTimeouts)(FT_HANDLE, ULONG, ULONG);
    FT_STATUS (*setLatencyTimer)(FT_HANDLE, UCHAR);
    FT_STATUS (*setBitMode)(FT_HANDLE, UCHAR, UCHAR);
    void (*pauseMs)(uint32_t ms);
};

// The library's FT_* functions and a real sleep.
const D2xxCalls& libraryD2xxCalls();

class JtagEngineIO {
public:
    // Room for 43690 clocks.
    static constexpr size_t kCommandCapacity = 131070;
    // Set-up attempts before synchronisation is given up.
    static constexpr int kSetupAttempts = 6;
    // Queue polls (1 ms apart) while waiting for the synchronisation echo.
    static constexpr int kSyncPolls = 500;

    JtagEngineIO(FT_HANDLE control, const D2xxCalls& calls);
    virtual ~JtagEngineIO();
    JtagEngineIO(const JtagEngineIO&) = delete;
    JtagEngineIO& operator=(const JtagEngineIO&) = delete;

    // Resets, configures and synchronises the control channel, then sets the
    // MPSSE clock and pins; 0, or -17 with "FT Setup failed" or "FT Sync
    // failed" reported.
    int32_t setUp(JtagMessages& messages);

    // Parallel-port write: bit 0 TCK, bit 1 TMS, bit 6 TDI.  Only a write
    // with TCK set produces a clock.
    void writePort(uint8_t port)
    {
        if (!(port & 0x01)) {
            return;
        }
        uint8_t* p = commands_.get() + count_;
        p[0] = 0x4B;
        p[1] = 0x00;
        p[2] = static_cast<uint8_t>(((port & 0x02) ? 0x03 : 0x00) | ((port & 0x40) ? 0x80 : 0x00));
        count_ += 3;
        if (count_ > kCommandCapacity - 3) {
            sendAndSample();
        }
    }

    // Status byte: bit 7 clear means TDO = 1 (0 for TDO 1, 255 for TDO 0).
    uint8_t readPort()
    {
        if (count_ != 0) {
            sendAndSample();
        }
        return (tdoSample_ & 0x80) ? 0 : 255;
    }

    // Sends what is pending (with a TDO read, whose value is kept).
    void flush()
    {
        if (count_ != 0) {
            sendAndSample();
        }
    }

    // True once a write or read of the channel failed; from then on commands
    // are dropped.
    bool failed() const { return failed_; }
    // MPSSE bytes written to the chip so far (set-up included).
    uint64_t bytesSent() const { return bytesSent_; }

private:
    void sendAndSample();
    bool writeAll(const uint8_t* data, size_t size);
    int syncAttempt(bool& setupFailed);

    FT_HANDLE control_;
    const D2xxCalls& calls_;
    uint8_t tdoSample_ = 0;
    std::unique_ptr<uint8_t[]> receive_;
    size_t count_ = 0;
    std::unique_ptr<uint8_t[]> commands_;
    bool failed_ = false;
    uint64_t bytesSent_ = 0;
};

}  // namespace vkvx::jtag
