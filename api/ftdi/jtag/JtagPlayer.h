// JtagPlayer: configures the FPGAs of an FTDI instrument over JTAG through
// the FTDI chip's control channel (MPSSE).  The open sequence binds a player
// to the control channel it opened and hands it to ProgramFirmware, which
// calls Program with the firmware record's two blobs:
//
//     JtagPlayer player(controlChannel);
//     status = device->ProgramFirmware(&player, mode);   // Program(3, Cdf, CdfSize, Image, ImageSize)
//
// Program unpacks the blobs, sets the channel up and synchronises it, runs
// the configuration program of JtagEngine and flushes the channel.  It runs
// to completion on the caller's thread and blocks for the time the chip
// needs (about 0.4 s per image at 30 MHz TCK, plus set-up).
#pragma once

#include <cstdint>

#include "ftdi/jtag/JtagEngineIO.h"
#include "ftdi/jtag/JtagMessages.h"
#include "transport/ftdi/FtdiTypes.h"

class JtagPlayer {
public:
    // Flags of Program.
    static constexpr uint32_t kChainCompressed = 1;
    static constexpr uint32_t kImageCompressed = 2;

    // A player over the library's FT_* functions, messages on the standard streams.
    explicit JtagPlayer(FT_HANDLE control);
    JtagPlayer(FT_HANDLE control, const vkvx::jtag::D2xxCalls& calls, vkvx::jtag::JtagMessages& messages);

    // 0 on success; -1 on a container, chain-description, chain-verification
    // or configuration failure; -17 when the control channel cannot be set
    // up or synchronised, or fails while the image is sent.
    int32_t Program(uint32_t flags, const uint8_t* chain, uint32_t chainSize, const uint8_t* image,
                    uint32_t imageSize);

    // MPSSE bytes the last Program sent to the chip.
    uint64_t bytesSent() const { return bytesSent_; }

private:
    FT_HANDLE control_;
    const vkvx::jtag::D2xxCalls& calls_;
    vkvx::jtag::JtagMessages& messages_;
    uint64_t bytesSent_ = 0;
};
