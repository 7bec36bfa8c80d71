/*
 * Serves the FTDI backend interface from simulated FT2232H chips. fromJson builds one Instrument
 * per scenario entry, and the constructor fills a function table whose context is the Impl, so
 * each entry point recovers the simulator from its void* argument. open hands out a heap Handle
 * naming the chip and channel; read, write and the setting calls get it back, and close frees it.
 * One mutex in Impl guards every chip and is taken by each entry point and by edit, so a test's
 * changes never interleave with the library's calls. Faults are looked up on each call: an absent
 * chip drops out of list and open and fails the calls that go through on().
 */
#include "ftdi/FtdiSimulator.h"

#include "Scenario.h"
#include "ftdi/JtagChain.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vkvx::sim::ftdi {

using namespace vkvx::ftdi;

// One chip of the simulator with the JTAG chain of FPGAs behind it (when the
// scenario gives one).
struct Instrument {
    // Declared before chip, so it is destroyed after the chip; fromJson hands the chip raw
    // pointers to this chain.
    std::unique_ptr<JtagChain> chain;
    std::unique_ptr<Ft2232h> chip;
};


// lock guards instruments and every chip's state. backend is the table backend() returns, and its
// context points back here. Chips sit behind unique_ptr, so their addresses, which Handles and the
// sync resolver hold, stay valid when the vector grows.
struct FtdiSimulator::Impl {
    std::mutex lock;
    std::vector<Instrument> instruments;
    FtdiBackend backend{};

    // Linear search by the data channel's serial; an empty serial matches the first chip, and no
    // match or no chips gives null. Callers hold lock.
    Ft2232h* find(const std::string& serial)
    {
        for (Instrument& in : instruments) {
            if (serial.empty() || in.chip->setup().serial == serial) return in.chip.get();
        }
        return nullptr;
    }
};

namespace {

// An open channel: the chip and which of its two channels.
struct Handle {
    FtdiSimulator::Impl* sim;
    Ft2232h* chip;
    int ch;
};

FtdiSimulator::Impl* of(void* context) { return static_cast<FtdiSimulator::Impl*>(context); }

// Copies at most room-1 characters and always writes the terminator, so room must be at least 1:
// with room 16, a 20-character string keeps its first 15.
void fill(char* dest, size_t room, const std::string& s)
{
    std::strncpy(dest, s.c_str(), room - 1);
    dest[room - 1] = '\0';
}

// Lists both channels of each chip not marked absent, in scenario order, channel A before B. A
// channel counts as opened when a handle holds it or when the scenario says another program holds
// the chip.
uint32_t list(void* context, void (*sink)(void*, const FtdiChannelInfo*), void* user)
{
    std::vector<FtdiChannelInfo> all;
    {
        std::lock_guard<std::mutex> guard(of(context)->lock);
        for (Instrument& in : of(context)->instruments) {
            Ft2232h& chip = *in.chip;
            if (chip.setup().faults.absent) continue;
            for (int ch = 0; ch < 2; ++ch) {
                FtdiChannelInfo info{};
                info.opened = chip.channel(ch).open || chip.setup().faults.held ? 1 : 0;
                info.highSpeed = 1;
                info.type = kFtDevice2232H;
                info.id = kFtdiVendor << 16 | kFt2232hProduct;
                info.location = chip.location(ch);
                fill(info.serial, sizeof info.serial, chip.serial(ch));
                fill(info.description, sizeof info.description, chip.description(ch));
                all.push_back(info);
            }
        }
    }
    // The sink runs without the lock: it may call back into the backend.
    for (const FtdiChannelInfo& info : all) sink(user, &info);
    return kFtOk;
}

// Opens the first channel that matches by serial, description or location. Absent chips are
// skipped as if unplugged; a held chip or a channel already open gives kFtDeviceNotOpened, and no
// match gives kFtDeviceNotFound.
uint32_t open(void* context, uint32_t by, const char* key, uint32_t location, void** out)
{
    FtdiSimulator::Impl* sim = of(context);
    std::lock_guard<std::mutex> guard(sim->lock);
    for (Instrument& in : sim->instruments) {
        Ft2232h& chip = *in.chip;
        if (chip.setup().faults.absent) continue;
        for (int ch = 0; ch < 2; ++ch) {
            const bool match = (by == kBySerial && chip.serial(ch) == key) ||
                               (by == kByDescription && chip.description(ch) == key) ||
                               (by == kByLocation && chip.location(ch) == location);
            if (!match) continue;
            if (chip.setup().faults.held || chip.channel(ch).open) return kFtDeviceNotOpened;
            // A new handle: the chip's power-on settings of the channel.
            Ft2232h::Channel& c = chip.channel(ch);
            // The new handle starts from a default Channel, but the written, reset and purge
            // counts and the bit-mode history survive, so a test can read totals across a close
            // and reopen.
            const uint64_t written = c.written;
            const int resets = c.resets, purges = c.purges;
            const std::vector<uint8_t> modes = c.bitModes;
            c = Ft2232h::Channel{};
            c.open = true;
            c.written = written;
            c.resets = resets;
            c.purges = purges;
            c.bitModes = modes;
            *out = new Handle{sim, &chip, ch};
            return kFtOk;
        }
    }
    return kFtDeviceNotFound;
}

// Clears the open flag under the lock so list and open see the channel free, then frees the
// handle; the handle must not be used afterwards.
void close(void* channel)
{
    auto* h = static_cast<Handle*>(channel);
    {
        std::lock_guard<std::mutex> guard(h->sim->lock);
        h->chip->channel(h->ch).open = false;
    }
    delete h;
}

// Runs f on the handle's chip under the lock; a chip made absent since the
// open answers kFtIoError.
template <class F>
uint32_t on(void* channel, F f)
{
    auto* h = static_cast<Handle*>(channel);
    std::lock_guard<std::mutex> guard(h->sim->lock);
    // The absent test comes before f, so a test can unplug a chip through edit() while the library
    // still holds handles to it.
    if (h->chip->setup().faults.absent) return kFtIoError;
    return f(*h->chip, h->ch);
}

// moved is zeroed before the lock is taken, so an absent chip or a failed call reports no bytes
// moved.
uint32_t read(void* channel, uint8_t* buffer, uint32_t length, uint32_t* moved)
{
    *moved = 0;
    return on(channel, [&](Ft2232h& c, int ch) { return c.read(ch, buffer, length, moved); });
}

uint32_t write(void* channel, const uint8_t* buffer, uint32_t length, uint32_t* moved)
{
    *moved = 0;
    return on(channel, [&](Ft2232h& c, int ch) { return c.write(ch, buffer, length, moved); });
}

uint32_t reset(void* channel)
{
    return on(channel, [&](Ft2232h& c, int ch) { return c.reset(ch); });
}

uint32_t purge(void* channel, uint32_t mask)
{
    return on(channel, [&](Ft2232h& c, int ch) { return c.purge(ch, mask); });
}

// The setting calls share one shape: call() is asked about the named fault first, and on anything
// but kFtOk the call returns kFtIoError and leaves the channel unchanged.
uint32_t setTimeouts(void* channel, uint32_t readMs, uint32_t writeMs)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        if (c.call(ch, "timeouts") != kFtOk) return uint32_t(kFtIoError);
        c.channel(ch).readMs = readMs;
        c.channel(ch).writeMs = writeMs;
        return uint32_t(kFtOk);
    });
}

uint32_t setLatencyTimer(void* channel, uint8_t ms)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        // A latency of 0 is refused before the fault is consulted, so it gives kFtInvalidParameter
        // even when "latency_timer" is listed to fail.
        if (ms == 0) return uint32_t(kFtInvalidParameter);
        if (c.call(ch, "latency_timer") != kFtOk) return uint32_t(kFtIoError);
        c.channel(ch).latencyMs = ms;
        return uint32_t(kFtOk);
    });
}

// No fault name is consulted, so only an absent chip makes this fail.
uint32_t getLatencyTimer(void* channel, uint8_t* ms)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        *ms = c.channel(ch).latencyMs;
        return uint32_t(kFtOk);
    });
}

uint32_t setBitMode(void* channel, uint8_t mask, uint8_t mode)
{
    return on(channel, [&](Ft2232h& c, int ch) { return c.setBitMode(ch, mask, mode); });
}

uint32_t getPins(void* channel, uint8_t* pins)
{
    return on(channel, [&](Ft2232h& c, int ch) { return c.pins(ch, pins); });
}

uint32_t setUsbParameters(void* channel, uint32_t inSize, uint32_t outSize)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        if (c.call(ch, "usb_parameters") != kFtOk) return uint32_t(kFtIoError);
        c.channel(ch).inSize = inSize;
        c.channel(ch).outSize = outSize;
        return uint32_t(kFtOk);
    });
}

// The two character arguments are accepted and ignored; only the flow word is kept.
uint32_t setFlowControl(void* channel, uint16_t flow, uint8_t, uint8_t)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        if (c.call(ch, "flow_control") != kFtOk) return uint32_t(kFtIoError);
        c.channel(ch).flow = flow;
        return uint32_t(kFtOk);
    });
}

uint32_t setChars(void* channel, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar, uint8_t errorEnabled)
{
    return on(channel, [&](Ft2232h& c, int ch) {
        if (c.call(ch, "chars") != kFtOk) return uint32_t(kFtIoError);
        Ft2232h::Channel& k = c.channel(ch);
        k.eventChar = eventChar;
        k.eventEnabled = eventEnabled;
        k.errorChar = errorChar;
        k.errorEnabled = errorEnabled;
        return uint32_t(kFtOk);
    });
}

uint32_t queueStatus(void* channel, uint32_t* rxBytes)
{
    *rxBytes = 0;
    // On failure *rxBytes stays 0; on success it is the number of bytes waiting in the channel's
    // rx queue.
    return on(channel, [&](Ft2232h& c, int ch) {
        if (c.call(ch, "queue_status") != kFtOk) return uint32_t(kFtIoError);
        *rxBytes = uint32_t(c.channel(ch).rx.size());
        return uint32_t(kFtOk);
    });
}

}  // namespace

FtdiSimulator::FtdiSimulator() : impl_(std::make_unique<Impl>())
{
    // Positional aggregate initialisation: the functions must stay in the order of FtdiBackend's
    // fields, and the Impl is the context every entry point casts back.
    impl_->backend = FtdiBackend{"simulation",     impl_.get(),     list,        open,        close,
                                 read,             write,           reset,       purge,       setTimeouts,
                                 setLatencyTimer,  getLatencyTimer, setBitMode,  getPins,     setUsbParameters,
                                 setFlowControl,   setChars,        queueStatus};
}

FtdiSimulator::~FtdiSimulator() = default;

std::unique_ptr<FtdiSimulator> FtdiSimulator::fromJson(const std::string& text, std::string* error,
                                                       const std::string& name)
{
    std::vector<FtdiInstrumentSetup> setups;
    if (!parseFtdiScenario(text, name, &setups, error)) return nullptr;
    std::unique_ptr<FtdiSimulator> sim(new FtdiSimulator());
    // Numbers the chips in scenario order for each Ft2232h's constructor.
    int index = 0;
    for (FtdiInstrumentSetup& setup : setups) {
        Instrument in;
        if (setup.hasChain) in.chain = std::make_unique<JtagChain>(setup.chain);
        in.chip = std::make_unique<Ft2232h>(std::move(setup), index++);
        if (in.chain) in.chip->attach(in.chain.get(), in.chain.get());
        // The sync cable's far end, looked up at each read so that a test
        // may rewire it through edit().
        Impl* impl = sim->impl_.get();
        // The resolver captures the Impl, which lives as long as the simulator. An empty sync_from
        // gives null here, so find() cannot pick the first chip, and an instrument without a cable
        // sees no far end.
        in.chip->setSyncResolver([impl](const std::string& serial) -> const Ft2232h* {
            return serial.empty() ? nullptr : impl->find(serial);
        });
        sim->impl_->instruments.push_back(std::move(in));
    }
    return sim;
}

// The path becomes the name in error messages, which then read as path followed by the problem.
std::unique_ptr<FtdiSimulator> FtdiSimulator::fromFile(const std::string& path, std::string* error)
{
    std::string text;
    if (!readScenarioFile(path, &text, error)) return nullptr;
    return fromJson(text, error, path);
}

const FtdiBackend* FtdiSimulator::backend() const { return &impl_->backend; }

// f runs with lock held, so it must not call the backend's entry points, which take the same
// non-recursive mutex.
bool FtdiSimulator::edit(const std::string& serial, const std::function<void(Ft2232h&)>& f)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    Ft2232h* chip = impl_->find(serial);
    if (!chip) return false;
    f(*chip);
    return true;
}

}  // namespace vkvx::sim::ftdi
