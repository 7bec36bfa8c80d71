// Register access and channel set-up of the FTDI instruments: command
// packets on the data channel (ftdi/CommandPacket.h) and the MPSSE set-up of
// the control channel, over the D2XX functions.  A write or a read counts
// only when the call succeeds and moves exactly the bytes asked.  The
// VKVX_Device helpers of the same names call these with the device's
// channels and time-out.
#pragma once

#include <cstdint>
#include <vector>

#include "transport/ftdi/FtdiTypes.h"

namespace vkvx::ftdi {

// Sends one command packet; true when all 12 bytes went.
bool sendCommand(FT_HANDLE data, uint8_t command, uint8_t select, uint16_t reg, uint32_t value);

// Command 0x43 (write register): 0, or 4 when the write fails.
int32_t writeRegister(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t value);
// Command 0x81 and its 12-byte answer (whose magic must be "VKVX"): 0 with
// *value, or 4 when the write or the read fails.
int32_t readRegister(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t* value);
// Polls the register until value & mask is nonzero: 0; -23 when a transfer
// fails; -22 (logged) when timeoutMs passes first.  *value (when given)
// holds the last value read.
int32_t waitRegisterBits(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t mask, uint32_t* value,
                         int32_t timeoutMs);
// Reads the register from FPGA select 1, replaces bits shift .. shift +
// width - 1 with value << shift (value not limited to the width) and writes
// the result to all FPGAs (the write's outcome ignored): 0, or -23 when the
// read fails.
int32_t modifyRegisterBits(FT_HANDLE data, uint16_t reg, int width, int shift, uint32_t value);
// Command 0x41 with the FPGA mask: 0 or -23.
int32_t arm(FT_HANDLE data, uint8_t mask);
// Command 0x44 (all FPGAs) on each data channel in order; the first failure
// gives -23, else 0.
int32_t frameDone(const std::vector<FT_HANDLE>& dataChannels);

// The data channel's set-up after its open: synchronous FIFO mode, 1000 ms
// time-outs, latency 2 ms, 64 KiB transfers, RTS/CTS, receive data purged.
// Sleeps about 400 ms.  The status of FT_SetTimeouts.
uint32_t setUpDataChannel(FT_HANDLE data);
// The control channel's MPSSE pin and clock set-up (10 bytes): FT_OK, the
// write's failing status, or FT_IO_ERROR when fewer bytes went (logged).
uint32_t configureFtdiPort(FT_HANDLE control);
// Resets the control channel into MPSSE mode and synchronises with the
// engine (0xAA answered by 0xFA 0xAA), up to 6 tries: 0, or -17.
int32_t resetAndSynchDevice(FT_HANDLE control);

}  // namespace vkvx::ftdi
