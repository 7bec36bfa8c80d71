#include "ftdi/jtag/JtagEngineIO.h"

#include <algorithm>

namespace vkvx::jtag {

namespace {

constexpr size_t kReceiveArea = 4096;

}  // namespace

JtagEngineIO::JtagEngineIO(FT_HANDLE control, const D2xxCalls& calls)
    : control_(control),
      calls_(calls),
      receive_(new uint8_t[kReceiveArea]),
      commands_(new uint8_t[kCommandCapacity])
{
}

JtagEngineIO::~JtagEngineIO() = default;

bool JtagEngineIO::writeAll(const uint8_t* data, size_t size)
{
    DWORD written = 0;
    // A write counts only when every byte went out.
    const FT_STATUS st = calls_.write(control_, const_cast<uint8_t*>(data), static_cast<DWORD>(size), &written);
    if (st != FT_OK || written != size) {
        return false;
    }
    bytesSent_ += size;
    return true;
}

void JtagEngineIO::sendAndSample()
{
    const size_t n = count_;
    count_ = 0;
    if (failed_) {
        return;
    }
    // The last clock of the batch reads TDO back.
    commands_[n - 3] = 0x6B;
    if (!writeAll(commands_.get(), n)) {
        failed_ = true;
        return;
    }
    DWORD got = 0;
    uint8_t sample = 0;
    if (calls_.read(control_, &sample, 1, &got) != FT_OK || got != 1) {
        failed_ = true;
        return;
    }
    tdoSample_ = sample;
}

// One set-up attempt: 1 synchronised, 0 not synchronised; setupFailed when
// a set-up call failed.
int JtagEngineIO::syncAttempt(bool& setupFailed)
{
    setupFailed = false;
    if (calls_.resetDevice(control_) != FT_OK) {
        setupFailed = true;
        return 0;
    }
    calls_.pauseMs(100);
    DWORD queued = 0;
    if (calls_.getQueueStatus(control_, &queued) != FT_OK) {
        setupFailed = true;
        return 0;
    }
    while (queued > 0) {
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(queued, kReceiveArea);
        if (calls_.read(control_, receive_.get(), want, &got) != FT_OK || got == 0) {
            setupFailed = true;
            return 0;
        }
        queued -= std::min(queued, got);
    }
    if (calls_.setUSBParameters(control_, 65536, 65535) != FT_OK || calls_.setChars(control_, 0, 0, 0, 0) != FT_OK ||
        calls_.setTimeouts(control_, 0, 5000) != FT_OK || calls_.setLatencyTimer(control_, 1) != FT_OK ||
        calls_.setBitMode(control_, 0, FT_BITMODE_RESET) != FT_OK ||
        calls_.setBitMode(control_, 0, FT_BITMODE_MPSSE) != FT_OK) {
        setupFailed = true;
        return 0;
    }
    calls_.pauseMs(50);
    // A bad command: the MPSSE engine answers 0xFA followed by the command.
    const uint8_t bad = 0xAA;
    if (!writeAll(&bad, 1)) {
        return 0;
    }
    // The answer is 0xFA followed by the bad command.  Whatever arrives is
    // read; the wait goes on only while nothing came yet or the answer was
    // cut after its 0xFA, and never longer than kSyncPolls polls.
    bool synced = false;
    bool gotAny = false;
    uint8_t previous = 0;
    for (int poll = 0; poll < kSyncPolls && !synced; ++poll) {
        queued = 0;
        if (calls_.getQueueStatus(control_, &queued) != FT_OK) {
            return 0;
        }
        if (queued == 0) {
            if (gotAny && previous != 0xFA) {
                break;
            }
            calls_.pauseMs(1);
            continue;
        }
        while (queued > 0) {
            DWORD got = 0;
            const DWORD want = std::min<DWORD>(queued, kReceiveArea);
            if (calls_.read(control_, receive_.get(), want, &got) != FT_OK || got == 0) {
                return synced ? 1 : 0;
            }
            for (DWORD i = 0; i < got; ++i) {
                if (gotAny && previous == 0xFA && receive_[i] == 0xAA) {
                    synced = true;
                }
                previous = receive_[i];
                gotAny = true;
            }
            queued -= std::min(queued, got);
        }
    }
    return synced ? 1 : 0;
}

int32_t JtagEngineIO::setUp(JtagMessages& messages)
{
    int failedAttempts = 0;
    bool synced = false;
    for (int attempt = 0; attempt < kSetupAttempts && !synced; ++attempt) {
        bool setupFailed = false;
        synced = syncAttempt(setupFailed) == 1;
        if (setupFailed) {
            messages.error("FT Setup failed\n");
            return -17;
        }
        if (!synced) {
            ++failedAttempts;
        }
    }
    if (failedAttempts > 1) {
        messages.outputf("JTAG_Device::Program() : MBSSE sync tries: %d\n", failedAttempts - 1);
    }
    if (!synced) {
        messages.error("FT Sync failed\n");
        return -17;
    }
    // Clock: master clock undivided (0x8A), no adaptive (0x97), no
    // three-phase clocking (0x8D).  Low pins: TMS high; TCK, TDI, TMS
    // outputs, TDO input (0x80).  High pins all inputs (0x82).  Divisor 0:
    // TCK at 30 MHz (0x86).  Loop-back off (0x85).
    static const uint8_t kSetup[13] = {0x8A, 0x97, 0x8D, 0x80, 0x08, 0x0B, 0x82, 0x00, 0x00, 0x86, 0x00, 0x00, 0x85};
    if (calls_.purge(control_, FT_PURGE_RX) != FT_OK || !writeAll(kSetup, sizeof kSetup)) {
        messages.error("FT Setup failed\n");
        return -17;
    }
    return 0;
}

}  // namespace vkvx::jtag
