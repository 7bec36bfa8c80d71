#include "ftdi/Ft2232h.h"

#include <algorithm>

#include "transport/ftdi/FtdiBackend.h"

namespace vkvx::sim::ftdi {

using namespace vkvx::ftdi;

namespace {
constexpr uint8_t kModeReset = 0x00, kModeMpsse = 0x02, kModeSyncFifo = 0x40;
const char* const kChannelName[2] = {"channel A", "channel B"};
}  // namespace

Ft2232h::Ft2232h(FtdiInstrumentSetup setup, int index) : setup_(std::move(setup)), index_(index), board_(setup_.fpgas)
{
    board_.setPreloaded(setup_.firmware);
    // The board's straps: revision on low byte pins 4..6, chain-head sense
    // on high byte pin 4; the sync input (high pin 5) low without a cable.
    mpsse_.setInputs(uint8_t((setup_.revision & 7) << 4), uint8_t(setup_.chainHead ? 0x10 : 0));
}

void Ft2232h::attach(TapPort* tap, const FpgaConfiguration* configuration)
{
    mpsse_.setTap(tap);
    board_.setConfiguration(configuration);
}

uint32_t Ft2232h::call(int ch, const char* name) const { return faults(ch).fail.count(name) ? kFtIoError : kFtOk; }

uint32_t Ft2232h::write(int ch, const uint8_t* data, uint32_t length, uint32_t* moved)
{
    *moved = 0;
    if (call(ch, "write") != kFtOk) return kFtIoError;
    const int64_t limit = faults(ch).writeLimit;
    const uint32_t n = limit >= 0 ? std::min<uint32_t>(length, uint32_t(limit)) : length;
    *moved = n;
    Channel& c = channels_[ch];
    c.written += n;
    if (n == 0) return kFtOk;
    std::vector<uint8_t> answer;
    if (ch == kControl) {
        if (c.bitMode != kModeMpsse) {
            refused_.push_back(std::to_string(n) + " bytes written to " + kChannelName[ch] + " outside MPSSE mode");
            return kFtOk;
        }
        if (loseNextWrite_) {
            // The engine was not ready yet (a chip slow to synchronise).
            loseNextWrite_ = false;
            return kFtOk;
        }
        mpsse_.feed(data, n, answer);
    } else {
        if (c.bitMode != kModeSyncFifo) {
            refused_.push_back(std::to_string(n) + " bytes written to " + kChannelName[ch] +
                               " outside synchronous FIFO mode");
            return kFtOk;
        }
        board_.receive(data, n, answer);
    }
    c.rx.insert(c.rx.end(), answer.begin(), answer.end());
    return kFtOk;
}

uint32_t Ft2232h::read(int ch, uint8_t* data, uint32_t length, uint32_t* moved)
{
    *moved = 0;
    if (call(ch, "read") != kFtOk) return kFtIoError;
    // Nothing is in flight: what the engines answer is queued while the
    // write runs, so a read that cannot be filled ends at once, as on its
    // time-out.
    Channel& c = channels_[ch];
    const uint32_t n = std::min<uint32_t>(length, uint32_t(c.rx.size()));
    std::copy(c.rx.begin(), c.rx.begin() + n, data);
    c.rx.erase(c.rx.begin(), c.rx.begin() + n);
    *moved = n;
    return kFtOk;
}

uint32_t Ft2232h::reset(int ch)
{
    if (call(ch, "reset") != kFtOk) return kFtIoError;
    Channel& c = channels_[ch];
    ++c.resets;
    c.rx.clear();
    if (ch == kControl) mpsse_.dropPartial();
    return kFtOk;
}

uint32_t Ft2232h::purge(int ch, uint32_t mask)
{
    if (call(ch, "purge") != kFtOk) return kFtIoError;
    Channel& c = channels_[ch];
    ++c.purges;
    if (mask & 1) c.rx.clear();
    if ((mask & 2) && ch == kControl) mpsse_.dropPartial();
    return kFtOk;
}

uint32_t Ft2232h::setBitMode(int ch, uint8_t mask, uint8_t mode)
{
    if (call(ch, "bit_mode") != kFtOk) return kFtIoError;
    // Synchronous FIFO is channel A's alone.
    if (mode == kModeSyncFifo && ch != kData) return kFtInvalidParameter;
    Channel& c = channels_[ch];
    c.bitModes.push_back(mode);
    if (mode == kModeMpsse && c.bitMode != kModeMpsse && ch == kControl) {
        mpsse_.reset();
        ++mpsseEntries_;
        loseNextWrite_ = mpsseEntries_ <= setup_.faults.syncMisses;
    }
    if (mode == kModeReset && ch == kControl) mpsse_.dropPartial();
    c.bitMode = mode;
    c.pinMask = mask;
    return kFtOk;
}

uint32_t Ft2232h::pins(int ch, uint8_t* value)
{
    *value = ch == kControl && channels_[ch].bitMode == kModeMpsse ? mpsse_.lowPins() : 0;
    return kFtOk;
}

}  // namespace vkvx::sim::ftdi
