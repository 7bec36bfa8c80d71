/*
 * Implements the two register channels over their bound endpoints. Each public call checks
 * readiness and arguments, takes its channel's semaphore for the whole transaction, and hands the
 * request to the register protocol functions, turning their boolean result into 0 or
 * VKVX_ERROR_USB_IO. Single words use the word transactions; longer transfers go through FIFO
 * reads and writes. Their byte lengths are computed in 64 bits and clamped, so an oversized
 * request reaches the protocol as a length it refuses.
 */
#include "usb3/RegisterChannels.h"

#include <cstdint>

#include "log/Log.h"
#include "transport/usb/UsbDevice.h"
#include "usb3/RegisterProtocol.h"
#include "usb3/Registers.h"
#include "vkvx/vkvx.h"

namespace vkvx::usb3 {

// Only stores the pointers, which are not checked here; ready() stays false until all four are
// non-null.
void RegisterChannels::bind(usb::UsbEndPoint* mainOut, usb::UsbEndPoint* mainIn, usb::UsbEndPoint* fx3Out,
                            usb::UsbEndPoint* fx3In)
{
    mainOut_ = mainOut;
    mainIn_ = mainIn;
    fx3Out_ = fx3Out;
    fx3In_ = fx3In;
}

bool RegisterChannels::hasDevice() const { return device_ && device_->IsOpen(); }

bool RegisterChannels::ready() const { return hasDevice() && mainIn_ && mainOut_ && fx3In_ && fx3Out_; }

int32_t RegisterChannels::WriteRegister(int32_t address, uint32_t* values, int32_t count)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    if (count < 1 || !values) return VKVX_ERROR_INVALID_PARAMETER;
    // Computed in 64 bits: count 0x40000000 gives 0x100000000 bytes, which would wrap to 0 in 32
    // bits.
    uint64_t bytes = uint64_t(count) * 4;
    SemaphoreGuard lock(mainLock_);
    // Beyond the largest packet WriteFifoData refuses it without traffic.
    bool ok = count == 1 ? _WriteWordRegister(mainIn_, mainOut_, uint32_t(address), values[0])
                         : WriteFifoData(mainIn_, mainOut_, uint32_t(address), values,
                                         bytes > kMaxFifoWrite ? 0xFFFFFFFFu : uint32_t(bytes), false);
    return ok ? 0 : VKVX_ERROR_USB_IO;
}

int32_t RegisterChannels::ReadRegister(int32_t address, uint32_t* values, int32_t count)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    // A count below 1 has nothing to read; it goes to no FIFO.
    if (count < 1 || !values) return VKVX_ERROR_INVALID_PARAMETER;
    // One word returns 0 on success; more words return the number of words the FIFO read
    // delivered. So 0 means success for one word but an empty reply for several.
    if (count == 1) {
        SemaphoreGuard lock(mainLock_);
        return _ReadWordRegister(mainIn_, mainOut_, uint32_t(address), values, false) ? 0 : VKVX_ERROR_USB_IO;
    }
    uint64_t bytes64 = uint64_t(count) * 4;
    // Clamped rather than truncated, so the protocol refuses the request by its size.
    uint32_t bytes = bytes64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes64);
    // ReadFifo takes the main semaphore itself; taking it here as well would block on the count-1
    // semaphore.
    int32_t r = ReadFifo(address, values, &bytes);
    // Dividing by 4 drops any trailing partial word.
    return r < 0 ? r : int32_t(bytes / 4);
}

int32_t RegisterChannels::ReadFifo(int32_t address, void* buffer, uint32_t* bytes)
{
    // Unlike the other calls, this needs only the main endpoints, so FIFO reads work while the FX3
    // endpoints are still unbound.
    if (!hasDevice() || !mainIn_ || !mainOut_) {
        if (hasDevice()) {
            VKVX_LOG(log::Error, "%X %X", unsigned(reinterpret_cast<uintptr_t>(mainIn_)),
                     unsigned(reinterpret_cast<uintptr_t>(mainOut_)));
        }
        return VKVX_ERROR_NOT_INITIALIZED;
    }
    SemaphoreGuard lock(mainLock_);
    return ReadFifoData(mainIn_, mainOut_, uint32_t(address), buffer, bytes) ? 0 : VKVX_ERROR_USB_IO;
}

int32_t RegisterChannels::WriteFifo(int32_t address, const void* buffer, uint32_t bytes)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    SemaphoreGuard lock(mainLock_);
    return WriteFifoData(mainIn_, mainOut_, uint32_t(address), buffer, bytes, false) ? 0 : VKVX_ERROR_USB_IO;
}

int32_t RegisterChannels::WriteData(int32_t address, const void* data, int32_t length)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    if (length < 1 || !data) return VKVX_ERROR_INVALID_PARAMETER;
    // length counts 4-byte words, as in WriteRegister, so data must hold length*4 bytes.
    uint64_t bytes = uint64_t(length) * 4;
    SemaphoreGuard lock(mainLock_);
    return WriteFifoData(mainIn_, mainOut_, uint32_t(address), data,
                         bytes > kMaxFifoWrite ? 0xFFFFFFFFu : uint32_t(bytes), true)
               ? 0
               : VKVX_ERROR_USB_IO;
}

int32_t RegisterChannels::WriteFX3(int32_t address, uint32_t* values, int32_t count)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    if (count != 1 || !values) {
        VKVX_LOG(log::Warning, "USB3_MM::WriteFX3: count must be one, it is %d", count);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    SemaphoreGuard lock(fx3Lock_);
    return _WriteWordRegister(fx3In_, fx3Out_, uint32_t(address), values[0]) ? 0 : VKVX_ERROR_USB_IO;
}

int32_t RegisterChannels::ReadFX3(int32_t address, uint32_t* values, int32_t count)
{
    if (!ready()) return VKVX_ERROR_NOT_INITIALIZED;
    if (count != 1 || !values) {
        VKVX_LOG(log::Warning, "USB3_MM::ReadFX3: count must be one, it is %d", count);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    SemaphoreGuard lock(fx3Lock_);
    // Logs the value read, unlike ReadWord.
    return _ReadWordRegister(fx3In_, fx3Out_, uint32_t(address), values, true) ? 0 : VKVX_ERROR_USB_IO;
}

bool RegisterChannels::ReadWord(uint32_t address, uint32_t* value)
{
    if (!ready()) return false;
    // These two addresses take the FX3 semaphore, so they do not wait behind main-channel
    // transactions.
    if (address == FX3_VERSION || address == FX3_FPGA_VER) {
        SemaphoreGuard lock(fx3Lock_);
        return _ReadWordRegister(fx3In_, fx3Out_, address, value, false);
    }
    SemaphoreGuard lock(mainLock_);
    return _ReadWordRegister(mainIn_, mainOut_, address, value, false);
}

}  // namespace vkvx::usb3
