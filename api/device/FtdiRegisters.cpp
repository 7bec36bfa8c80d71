/*
 * Carries register traffic to the instrument's FPGAs and sets up its two FTDI channels. Register
 * reads and writes travel as command packets from buildPacket on the data channel, and a read's
 * answer is checked by parsePacket. The control channel is first reset and synchronised into MPSSE
 * mode by resetAndSynchDevice, then given its pin and clock set-up by configureFtdiPort, in that
 * order. The VKVX_Device methods at the end check for a channel, then forward to the free
 * functions with the device's own channel and time-out.
 */
#include "device/FtdiRegisters.h"

#include <chrono>
#include <thread>

#include "device/Device.h"
#include "ftdi/CommandPacket.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"

namespace vkvx::ftdi {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A steady clock, so a change of the wall clock neither stretches nor cuts short the time-outs
// measured with it.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A write that counts: the call succeeded and moved every byte.
bool writeAll(FT_HANDLE h, const uint8_t* data, DWORD length, DWORD* written = nullptr)
{
    // The byte count is reported through written even when the call fails or moves fewer bytes.
    DWORD n = 0;
    FT_STATUS st = FT_Write(h, const_cast<uint8_t*>(data), length, &n);
    if (written) *written = n;
    return st == FT_OK && n == length;
}

bool readAll(FT_HANDLE h, uint8_t* data, DWORD length)
{
    DWORD n = 0;
    // A read that returns fewer bytes than asked counts as a failure, just as a failing status
    // does.
    return FT_Read(h, data, length, &n) == FT_OK && n == length;
}

// How long the synchronisation waits for the engine's answer to 0xAA; a
// wait that ends without data is a failed try.
constexpr int kEchoWaitMs = 200;
// The synchronisation loop runs attempts 0 to 5.
constexpr int kSyncTries = 6;

}  // namespace

bool sendCommand(FT_HANDLE data, uint8_t command, uint8_t select, uint16_t reg, uint32_t value)
{
    const CommandPacket p = buildPacket(command, select, reg, value);
    return writeAll(data, p.data(), DWORD(p.size()));
}

int32_t writeRegister(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t value)
{
    return sendCommand(data, kCmdWriteRegister, select, reg, value) ? 0 : 4;
}

int32_t readRegister(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t* value)
{
    // A read is a request packet, then a fixed-size answer packet on the same channel.
    if (!sendCommand(data, kCmdReadRegister, select, reg, 0)) return 4;
    uint8_t answer[kPacketSize];
    PacketFields f;
    // A short answer or one that does not parse leaves *value untouched.
    if (!readAll(data, answer, sizeof answer) || !parsePacket(answer, &f)) return 4;
    *value = f.value;
    return 0;
}

int32_t waitRegisterBits(FT_HANDLE data, uint16_t reg, uint8_t select, uint32_t mask, uint32_t* value,
                         int32_t timeoutMs)
{
    const int64_t t0 = nowMs();
    // The test is "<=", so even a time-out of 0 makes one read. A negative time-out makes none and
    // gives the time-out error at once.
    while (nowMs() - t0 <= timeoutMs) {
        // Busy polling: it yields between reads but never sleeps, so the loop reads as fast as the
        // channel answers.
        std::this_thread::yield();
        uint32_t v = 0;
        if (readRegister(data, reg, select, &v) != 0) return VKVX_ERROR_USB_IO;
        // Stored on every pass, so after a time-out the caller still sees the last value read.
        if (value) *value = v;
        if (v & mask) return 0;
    }
    VKVX_LOG(log::Trace, "timeout on register %04x fpga %i  bitmask %x", unsigned(reg), int(select), unsigned(mask));
    return VKVX_ERROR_TIMEOUT;
}

int32_t modifyRegisterBits(FT_HANDLE data, uint16_t reg, int width, int shift, uint32_t value)
{
    uint32_t old = 0;
    if (readRegister(data, reg, 1, &old) != 0) return VKVX_ERROR_USB_IO;
    // The field's bits, computed wide so that a 32-bit field does not
    // overflow; bits above 31 fall away.
    const uint64_t field = ((width >= 64 ? ~0ull : (1ull << width) - 1) << (shift & 63)) & 0xFFFFFFFFull;
    const uint32_t keep = ~uint32_t(field);
    const uint32_t updated = uint32_t(uint64_t(value) << (shift & 63)) | (old & keep);
    VKVX_LOG(log::Trace, "reg %x mask %x old %x value %x", unsigned(reg), unsigned(keep), unsigned(old),
             unsigned(updated));
    (void)writeRegister(data, reg, kAllFpgas, updated);
    return 0;
}

int32_t arm(FT_HANDLE data, uint8_t mask)
{
    // The FPGA mask travels in the packet's select field.
    return sendCommand(data, kCmdArm, mask, 0, 0) ? 0 : VKVX_ERROR_USB_IO;
}

int32_t frameDone(const std::vector<FT_HANDLE>& dataChannels)
{
    for (FT_HANDLE h : dataChannels) {
        // Stops at the first failing channel; the channels before it have already received the
        // command.
        if (!sendCommand(h, kCmdFrameDone, kAllFpgas, 0, 0)) return VKVX_ERROR_USB_IO;
    }
    return 0;
}

uint32_t setUpDataChannel(FT_HANDLE data)
{
    // The pauses give the chip time to settle between the reset, the bit-mode reset and the switch
    // to synchronous FIFO mode.
    sleepMs(100);
    FT_ResetDevice(data);
    FT_SetBitMode(data, 0xFF, FT_BITMODE_RESET);
    sleepMs(100);
    FT_SetBitMode(data, 0xFF, FT_BITMODE_SYNC_FIFO);
    sleepMs(100);
    // Only this call's status is returned; the failures of the calls after it are not reported.
    const FT_STATUS st = FT_SetTimeouts(data, 1000, 1000);
    FT_SetLatencyTimer(data, 2);
    FT_SetUSBParameters(data, 65536, 65536);
    FT_SetFlowControl(data, FT_FLOW_RTS_CTS, 0, 0);
    FT_Purge(data, FT_PURGE_RX);
    sleepMs(100);
    return st;
}

uint32_t configureFtdiPort(FT_HANDLE control)
{
    // No divide-by-5, no adaptive clocking, no three-phase clocking; low
    // pins 0x80 (direction 0x80), high pins 0x40 (direction 0x40);
    // loop-back off.
    static const uint8_t kSetup[10] = {0x8A, 0x97, 0x8D, 0x80, 0x80, 0x80, 0x82, 0x40, 0x40, 0x85};
    DWORD written = 0;
    FT_STATUS st = FT_Write(control, const_cast<uint8_t*>(kSetup), sizeof kSetup, &written);
    // Checked on the count, not on the status, so a call that reports FT_OK but moves fewer bytes
    // is still caught.
    if (written != sizeof kSetup) {
        VKVX_LOG(log::Warning, "ConfigureFTDIPort: not all bytes sent %d != %d", int(sizeof kSetup), int(written));
        // A short write leaves the port half set up: never a success.
        if (st == FT_OK) st = FT_IO_ERROR;
    }
    return st;
}

int32_t resetAndSynchDevice(FT_HANDLE control)
{
    // Each attempt repeats the whole reset and set-up, not just the echo test.
    for (int attempt = 0; attempt < kSyncTries; ++attempt) {
        // 1. Reset and drop whatever waits.
        FT_ResetDevice(control);
        DWORD queued = 0;
        // Bytes left in the queue are drained, so old data is not read as the echo of this
        // attempt.
        if (FT_GetQueueStatus(control, &queued) == FT_OK && queued > 0) {
            std::vector<uint8_t> junk(queued);
            DWORD n = 0;
            FT_Read(control, junk.data(), queued, &n);
        }
        // 2. The channel's settings and MPSSE mode.
        bool ok = FT_SetUSBParameters(control, 65536, 65535) == FT_OK;
        ok = FT_SetChars(control, 0, 0, 0, 0) == FT_OK && ok;
        ok = FT_SetTimeouts(control, 0, 5000) == FT_OK && ok;
        ok = FT_SetLatencyTimer(control, 1) == FT_OK && ok;
        ok = FT_SetBitMode(control, 0, FT_BITMODE_RESET) == FT_OK && ok;
        ok = FT_SetBitMode(control, 0, FT_BITMODE_MPSSE) == FT_OK && ok;
        // A failing setting ends the synchronisation at once, without the retries that a missing
        // echo gets.
        if (!ok) return VKVX_ERROR_CONFIGURATION;
        // 3. An invalid command (0xAA): the engine answers 0xFA 0xAA.
        sleepMs(50);
        static const uint8_t kBad = 0xAA;
        if (!writeAll(control, &kBad, 1)) continue;
        const int64_t t0 = nowMs();
        queued = 0;
        // Checks the queue about once a millisecond for up to 200 ms. If the status call fails,
        // queued stays 0 and the attempt is retried.
        while (FT_GetQueueStatus(control, &queued) == FT_OK && queued == 0 && nowMs() - t0 < kEchoWaitMs) {
            sleepMs(1);
        }
        if (queued == 0) continue;
        std::vector<uint8_t> answer(queued);
        DWORD n = 0;
        if (FT_Read(control, answer.data(), queued, &n) != FT_OK) continue;
        // 4. The echo of the invalid command.
        for (DWORD i = 0; i + 1 < n; ++i) {
            if (answer[i] == 0xFA && answer[i + 1] == 0xAA) {
                // Logged only from the third attempt on, as attempt - 1: success on attempt 2 logs
                // 1.
                if (attempt >= 2) {
                    VKVX_LOG(log::Warning, "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: %d\n", attempt - 1);
                }
                return 0;
            }
        }
    }
    // Reached after all 6 attempts have failed, and logs 5.
    VKVX_LOG(log::Warning, "VKVX_Device::ResetAndSynchDevice() : MPSSE sync tries: %d\n", kSyncTries - 1);
    return VKVX_ERROR_CONFIGURATION;
}

}  // namespace vkvx::ftdi

// ---- the VKVX_Device helpers over the device's channels ---------------------------

int32_t VKVX_Device::ResetAndSynchDevice(FT_HANDLE channel)
{
    // A null channel fails without touching any hardware.
    if (!channel) return VKVX_ERROR_CONFIGURATION;
    return vkvx::ftdi::resetAndSynchDevice(channel);
}

int32_t VKVX_Device::WriteRegister(int32_t address, uint32_t* values, int32_t count)
{
    // Only single-register transfers are accepted.
    if (count != 1 || !values) return VKVX_ERROR_INVALID_PARAMETER;
    // Register packets travel on the FTDI data channel; a device without one
    // cannot send them.
    if (!dataChannel_) return 4;
    uint16_t reg = 0;
    uint8_t select = 0;
    // Splits the flat address into the register number and the FPGA select the packet carries.
    vkvx::ftdi::writeAddress(address, &reg, &select);
    return vkvx::ftdi::writeRegister(dataChannel_, reg, select, values[0]);
}

int32_t VKVX_Device::ReadRegister(int32_t address, uint32_t* values, int32_t count)
{
    if (count != 1 || !values) return VKVX_ERROR_INVALID_PARAMETER;
    if (!dataChannel_) return 4;
    uint16_t reg = 0;
    uint8_t select = 0;
    vkvx::ftdi::readAddress(address, &reg, &select);
    return vkvx::ftdi::readRegister(dataChannel_, reg, select, values);
}

int32_t VKVX_Device::writeFpgaRegister(uint16_t reg, uint8_t select, uint32_t value)
{
    // Without a data channel these return 4, the same code as a failed transfer, while the helpers
    // below return -23.
    return dataChannel_ ? vkvx::ftdi::writeRegister(dataChannel_, reg, select, value) : 4;
}

int32_t VKVX_Device::readFpgaRegister(uint16_t reg, uint8_t select, uint32_t* value)
{
    return dataChannel_ ? vkvx::ftdi::readRegister(dataChannel_, reg, select, value) : 4;
}

int32_t VKVX_Device::waitRegisterBits(uint16_t reg, uint8_t select, uint32_t mask, uint32_t* value)
{
    if (!dataChannel_) return VKVX_ERROR_USB_IO;
    // Uses the device's own time-out from timeoutMs().
    return vkvx::ftdi::waitRegisterBits(dataChannel_, reg, select, mask, value, timeoutMs());
}

int32_t VKVX_Device::modifyRegisterBits(uint16_t reg, int width, int shift, uint32_t value)
{
    if (!dataChannel_) return VKVX_ERROR_USB_IO;
    return vkvx::ftdi::modifyRegisterBits(dataChannel_, reg, width, shift, value);
}

int32_t VKVX_Device::armFpgas(uint8_t mask)
{
    if (!dataChannel_) return VKVX_ERROR_USB_IO;
    return vkvx::ftdi::arm(dataChannel_, mask);
}

int32_t VKVX_Device::frameDone()
{
    // The master's channel comes first, then each slave's in order. A null channel in any of them
    // aborts before any command is sent.
    std::vector<FT_HANDLE> channels{dataChannel_};
    for (VKVX_Device* s : slaves()) channels.push_back(s->dataChannel_);
    for (FT_HANDLE h : channels) {
        if (!h) return VKVX_ERROR_USB_IO;
    }
    return vkvx::ftdi::frameDone(channels);
}

uint32_t VKVX_Device::setUpDataChannel()
{
    return dataChannel_ ? vkvx::ftdi::setUpDataChannel(dataChannel_) : uint32_t(FT_INVALID_HANDLE);
}

int32_t VKVX_Device::ConfigureFTDIPort(FT_HANDLE channel)
{
    // Returns the raw D2XX status, not a VKVX error code.
    return channel ? int32_t(vkvx::ftdi::configureFtdiPort(channel)) : int32_t(FT_INVALID_HANDLE);
}
