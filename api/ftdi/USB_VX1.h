// USB_VX1: the V-by-One instrument ("KVX-F VX1 A", type 0x7200): up to
// eight lanes into one, two or four FPGAs (1-2 lanes: FPGA 1 alone; 3-4:
// FPGAs 0 and 1; 5-8: all four).  Chained instruments capture one wide
// frame, the master's pixels first; every frame also carries each FPGA's
// frame word (a counter and two flags).  In the timing-measurement mode each
// lane pair reports two blocks of 58 timing values (sides A and B).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftdi/FtdiInstrument.h"

class USB_VX1 : public FtdiInstrument {
public:
    // The prototype entered into the class registry.
    USB_VX1();
    // Mode -1: an object that touches no hardware; any other mode opens the
    // instrument of info and its chain; throws VKVX_Error.
    USB_VX1(const VKVX_DEVICE_INFO& info, int32_t mode);
    ~USB_VX1() override;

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
    uint8_t activeMask() const { return activeMask_; }
    int32_t laneCount() const { return lanes_; }

    // Timing values per measurement block.
    static constexpr int32_t kTimingValues = 58;

private:
    uint8_t framePartMask() const override { return activeMask_; }
    int32_t framePartCount() const override { return fpgaCount_; }
    void logReadFault(ReadFault fault, const ReadFaultInfo& info) const override;
    void logFillStatus(bool master, const char* serial, int32_t status) const override;

    int32_t lanes_ = 0;
    uint8_t activeMask_ = 0;
    int32_t fpgaCount_ = 0;
    int32_t expectedFpgaCount_ = 0;
    uint32_t expectedFormat_ = 0;
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
    int32_t colourDepth_ = 1;
    int32_t captureDepth_ = 0;
    int32_t triggerMode_ = 0;
};
