#include "ftdi/Ft2232h.h"

#include <algorithm>
#include <cstring>

#include "transport/ftdi/FtdiBackend.h"

namespace vkvx::sim::ftdi {

using namespace vkvx::ftdi;

namespace {
constexpr uint8_t kModeReset = 0x00, kModeMpsse = 0x02, kModeSyncFifo = 0x40;
const char* const kChannelName[2] = {"channel A", "channel B"};
}  // namespace

void RxQueue::append(const uint8_t* data, size_t length)
{
    if (length == 0) return;
    // Drop what was taken once it is at least half the buffer, so the
    // buffer stays bounded while it never moves more than it keeps.
    if (head_ > 0 && head_ >= buf_.size() / 2) {
        buf_.erase(buf_.begin(), buf_.begin() + long(head_));
        head_ = 0;
    }
    buf_.insert(buf_.end(), data, data + length);
}

size_t RxQueue::take(uint8_t* out, size_t length)
{
    const size_t n = std::min(length, size());
    if (n) std::memcpy(out, buf_.data() + head_, n);
    head_ += n;
    if (head_ == buf_.size()) clear();
    return n;
}

Ft2232h::Ft2232h(FtdiInstrumentSetup setup, int index) : setup_(std::move(setup)), index_(index), board_(setup_.fpgas)
{
    board_.setPreloaded(setup_.firmware);
    board_.setSetup(&setup_.board);
    // The board's straps: revision on low byte pins 4..6.  The high byte's
    // inputs are read live: chain-head sense on pin 4, the sync cable on
    // pin 5 (low without a cable).
    mpsse_.setInputs(uint8_t((setup_.revision & 7) << 4), 0);
    mpsse_.setHighInputs([this] {
        return uint8_t((setup_.chainHead ? 0x10 : 0) | (syncInput() ? 0x20 : 0));
    });
}

bool Ft2232h::syncOutput() const
{
    const Channel& c = channels_[kControl];
    const Mpsse::Settings& s = mpsse_.settings();
    if (c.open && c.bitMode == kModeMpsse && (s.highDirection & 0x40)) return (s.highValue & 0x40) != 0;
    return true;
}

bool Ft2232h::syncInput() const
{
    if (setup_.syncFrom.empty() || !resolve_) return false;
    const Ft2232h* driver = resolve_(setup_.syncFrom);
    return driver && driver->syncOutput();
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
    std::vector<uint8_t>& answer = answer_;
    answer.clear();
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
        if (mpsse_.settings().lowDirection & 0x80) role_ = (mpsse_.settings().lowValue >> 7) & 1;
    } else {
        if (c.bitMode != kModeSyncFifo) {
            refused_.push_back(std::to_string(n) + " bytes written to " + kChannelName[ch] +
                               " outside synchronous FIFO mode");
            return kFtOk;
        }
        board_.receive(data, n, answer);
    }
    c.rx.append(answer.data(), answer.size());
    // Frame data leave the scratch buffer; keep it from holding on to them.
    if (answer.capacity() > (1u << 20)) std::vector<uint8_t>().swap(answer);
    return kFtOk;
}

uint32_t Ft2232h::read(int ch, uint8_t* data, uint32_t length, uint32_t* moved)
{
    *moved = 0;
    if (call(ch, "read") != kFtOk) return kFtIoError;
    // Nothing is in flight: what the engines answer is queued while the
    // write runs, so a read that cannot be filled ends at once, as on its
    // time-out.
    *moved = uint32_t(channels_[ch].rx.take(data, length));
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
