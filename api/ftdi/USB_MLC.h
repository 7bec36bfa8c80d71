// USB_MLC: the mini-LVDS instrument ("KVX-E MLC A", type 0x7300): one, two
// or four panel channels into one FPGA, or two with four channels.  The
// geometry comes from the options (bytes per line, lines per frame), not
// from the device; GetFrame reads the FPGAs' byte streams in the caller's
// thread and lays them out by channel count (ftdi/FrameAssembly.h).  A
// mini-LVDS master reads no data from its slaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftdi/FtdiInstrument.h"

class USB_MLC : public FtdiInstrument {
public:
    // The prototype entered into the class registry.
    USB_MLC();
    // An object for info that touches no hardware (mode -1).
    explicit USB_MLC(const VKVX_DEVICE_INFO& info);
    // Opens the instrument of info and its chain in mode; throws VKVX_Error.
    USB_MLC(const VKVX_DEVICE_INFO& info, int32_t mode);
    ~USB_MLC() override;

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
    int32_t channels() const { return channels_; }

private:
    // Bytes per FPGA of one frame: lines x bytes per line, doubled with more
    // than one channel.
    size_t frameCount() const;
    // Bulk-reads up to count bytes of one FPGA into the raw buffer at offset,
    // in pieces; *got the bytes that arrived (a short piece ends the read).
    // 0, or -23 when a transfer call fails.
    int32_t readStream(int fpga, size_t offset, size_t count, size_t* got);

    int32_t fpgaCount_ = 1;
    int32_t channels_ = 1;
    int32_t colourDepth_ = 1;
    uint32_t bytesPerLine_ = 0;
    uint32_t linesPerFrame_ = 0;
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
};
