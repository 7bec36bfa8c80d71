// The two register channels of one USB 3 instrument: the main channel (the
// device logic) and the FX3 channel (the USB controller's own registers).
// Each is an OUT and an IN endpoint with a semaphore of count 1 held for one
// whole transaction, so transactions of one channel never interleave while the
// two channels run independently.  Every operation may block for the
// endpoints' time-outs and the protocol's retries; all are safe to call from
// several threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Semaphore.h"

namespace vkvx::usb {
class UsbDriverDevice;
class UsbEndPoint;
}  // namespace vkvx::usb

namespace vkvx::usb3 {

class RegisterChannels {
public:
    // device: the owner's driver device; the channels work while it holds an
    // open device and their endpoints are bound.
    explicit RegisterChannels(const std::unique_ptr<usb::UsbDriverDevice>& device) : device_(device) {}
    RegisterChannels(const RegisterChannels&) = delete;
    RegisterChannels& operator=(const RegisterChannels&) = delete;

    // Binds the endpoints found at open (any may be null).
    void bind(usb::UsbEndPoint* mainOut, usb::UsbEndPoint* mainIn, usb::UsbEndPoint* fx3Out,
              usb::UsbEndPoint* fx3In);
    // An open device and all four endpoints.
    bool ready() const;
    usb::UsbEndPoint* mainIn() const { return mainIn_; }

    // Main channel.  Count 1: word write; more: FWRITE of count words.
    // 0; -5 not ready; -8 count below 1 or no values; -23 transaction failed.
    int32_t WriteRegister(int32_t address, uint32_t* values, int32_t count);
    // Count 1: word read, 0; more: FIFO read, the number of words returned.
    // -5; -8 count below 1 or no values; -23.
    int32_t ReadRegister(int32_t address, uint32_t* values, int32_t count);
    // FIFO read; bytes in: wanted, out: returned.  0; -5 no device or a main
    // endpoint missing (logged); -23.
    int32_t ReadFifo(int32_t address, void* buffer, uint32_t* bytes);
    // FWRITE of bytes.  0; -5; -23.
    int32_t WriteFifo(int32_t address, const void* buffer, uint32_t bytes);
    // DWRITE of length words.  0; -5; -8 length below 1 or no data; -23.
    int32_t WriteData(int32_t address, const void* data, int32_t length);

    // FX3 channel, one word only (another count: -8, logged).  0; -5; -23.
    int32_t WriteFX3(int32_t address, uint32_t* values, int32_t count);
    int32_t ReadFX3(int32_t address, uint32_t* values, int32_t count);

    // Word read whose channel follows the address: FX3_VERSION and
    // FX3_FPGA_VER on the FX3 channel, all others on the main channel.
    bool ReadWord(uint32_t address, uint32_t* value);

private:
    bool hasDevice() const;

    const std::unique_ptr<usb::UsbDriverDevice>& device_;
    usb::UsbEndPoint* mainOut_ = nullptr;
    usb::UsbEndPoint* mainIn_ = nullptr;
    usb::UsbEndPoint* fx3Out_ = nullptr;
    usb::UsbEndPoint* fx3In_ = nullptr;
    Semaphore mainLock_{1};
    Semaphore fx3Lock_{1};
};

}  // namespace vkvx::usb3
