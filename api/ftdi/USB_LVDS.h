// USB_LVDS: the LVDS instrument ("KVX-E LV A", type 0x7100): single, dual
// or quad LVDS links into one FPGA, or two in quad-link mode.  Instruments
// joined by a sync cable capture one wide frame: each instrument's worker
// thread reads its FPGAs' sub-frames into its raw buffer, and the master's
// GetFrame assembles the frame from all raw buffers (the master's pixels
// last, ftdi/FrameAssembly.h).
//
// This header also carries what the three FTDI capture classes share: the
// packet sender and the class choice of the LVDS and mini-LVDS prototypes
// (one CreateDevice for both); their FPGA registers are in
// ftdi/CaptureRegisters.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftdi/CaptureRegisters.h"
#include "ftdi/FtdiInstrument.h"
#include "transport/ftdi/D2xx.h"

namespace vkvx::ftdi::capture {

// Sends one command packet: FT_OK when all 12 bytes went, else the failing
// status (FT_IO_ERROR for a short write); *written the bytes moved.
FT_STATUS sendPacket(FT_HANDLE channel, uint8_t command, uint8_t select, uint16_t reg, uint32_t value,
                     DWORD* written = nullptr);

void sleepMs(int ms);

// The object an LVDS or mini-LVDS record opens as in mode: mode -1 gives a
// USB_MLC that touches no hardware; otherwise the mode's record (built-in
// table, then the plugins) decides: mode type 3 (mini-LVDS video) gives a
// USB_MLC, anything else a USB_LVDS.  Throws VKVX_Error.
VKVX_Device* createLvdsOrMlc(uint32_t type, const VKVX_DEVICE_INFO& info, int32_t mode);

}  // namespace vkvx::ftdi::capture

class USB_LVDS : public FtdiInstrument {
public:
    // The prototype entered into the class registry.
    USB_LVDS();
    // Opens the instrument of info and its chain in mode; throws VKVX_Error.
    USB_LVDS(const VKVX_DEVICE_INFO& info, int32_t mode);
    ~USB_LVDS() override;

    int32_t WorkerStep() override;
    int32_t EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity) override;
    VKVX_Device* CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware) override;
    uint32_t GetDeviceType() const override;
    int32_t SetDeviceOption(int32_t id, int32_t value) override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t GetFrame(VKVX_FRAME* frame) override;
    int32_t GetFrameInfo(VKVX_FRAME_INFO* info) override;
    int32_t GetTimingData(int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity) override;
    int32_t EnumConnectors(uint32_t* connectors, int32_t capacity) override;
    int32_t SelectConnector(int32_t connector) override;

    int32_t fpgaCount() const { return fpgaCount_; }

private:
    uint8_t framePartMask() const override { return uint8_t((1u << fpgaCount_) - 1); }
    int32_t framePartCount() const override { return fpgaCount_; }
    void logReadFault(ReadFault fault, const ReadFaultInfo& info) const override;

    int32_t fpgaCount_ = 0;
    uint32_t expectedFormat_ = 0;
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
    int32_t colourDepth_ = 1;
    int32_t colourMapping_ = 0;
};
