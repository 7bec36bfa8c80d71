// USB_LVDS: the LVDS instrument ("KVX-E LV A", type 0x7100): single, dual
// or quad LVDS links into one FPGA, or two in quad-link mode.  Instruments
// joined by a sync cable capture one wide frame: each instrument's worker
// thread reads its FPGAs' sub-frames into its raw buffer, and the master's
// GetFrame assembles the frame from all raw buffers (the master's pixels
// last, ftdi/FrameAssembly.h).
//
// This header also carries what the three FTDI capture classes share: the
// FPGA registers and commands they use, and the class choice of the LVDS
// and mini-LVDS prototypes (one CreateDevice for both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftdi/FtdiInstrument.h"
#include "transport/ftdi/D2xx.h"

namespace vkvx::ftdi::capture {

// FPGA registers of the capture classes.
constexpr uint16_t kRegSyncRole = 0x0030;     // bits 2..3: V-by-One external trigger mode
constexpr uint16_t kRegStatus = 0x0038;       // "STAT1"
constexpr uint16_t kRegDataReady = 0x003C;    // bit 31: a frame is ready; bits 0..30 its length
constexpr uint16_t kRegDataReadyB = 0x0040;   // V-by-One timing, side B
constexpr uint16_t kRegConfig = 0x0060;       // capture configuration bit fields
constexpr uint16_t kRegConfig2 = 0x0064;
constexpr uint16_t kRegConfig3 = 0x0068;
constexpr uint16_t kRegConfig4 = 0x006C;
constexpr uint16_t kRegFormat = 0x00A0;       // bits 0..15 width per FPGA, 16..31 height ("VID_HRES")
constexpr uint16_t kRegFrameWord = 0x00A4;    // V-by-One: bits 0..21 counter, 30 and 31 flags

constexpr uint32_t kReadyBit = 0x80000000u;
constexpr uint32_t kPresentBits = 0x06000000u;  // STAT1: FPGA present / input valid
constexpr uint32_t kLengthMask = 0x7FFFFFFFu;

// Commands beyond the framework's (ftdi/CommandPacket.h).
constexpr uint8_t kCmdBulkReadB = 0x46;   // V-by-One timing, side B
constexpr uint8_t kCmdFrameDoneB = 0x47;

// The largest byte count of one bulk read.
constexpr uint32_t kMaxBulkRead = 65280;
// The largest raw buffer an instrument allocates for a frame: a format word
// or a geometry beyond it is refused (-19) instead of allocated.
constexpr size_t kMaxRawBytes = size_t(1) << 30;

inline uint8_t fpgaBit(int fpga) { return uint8_t(1u << fpga); }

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
    int32_t option4_ = 0;
};
