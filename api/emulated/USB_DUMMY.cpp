/*
 * Emulates a device with no hardware. Video frames are filled with a vertical grey gradient whose
 * byte position moves with a frame counter shared by all emulated devices. Audio frames interleave
 * a generated tone with sound-input samples. The options set the source and sizes in atomics that
 * a frame read on another thread sees. StartCapture opens the sound input only for audio sources,
 * and InputTurn orders that opening and closing against audioFrame's reads, letting a waiting
 * change go before new reads.
 */
#include "emulated/USB_DUMMY.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "log/Log.h"

namespace {

constexpr const char* kDescription = "SW Emulated device";
constexpr const char* kSerial = "EMU001";

// Shared by every emulated device: the frame counter k (0..11) and the tone
// generator (c, s), kept from one frame to the next.
std::atomic<uint32_t> g_frameCounter{0};
std::mutex g_toneMutex;
// Unit vector of the tone oscillator. Each sample rotates it by a fixed angle, and g_toneMutex
// guards it because every device shares it.
double g_toneC = 1.0;
double g_toneS = 0.0;

// Colour-mode values accepted: 0..4 are video sources, 100..126 audio sources. GetFrame sends
// anything from 100 up to the audio path.
bool validSource(int32_t v) { return (v >= 0 && v <= 4) || (v >= 100 && v <= 126); }

// Advances the shared frame counter; returns the value the frame uses.
uint32_t nextFrameIndex()
{
    uint32_t k = g_frameCounter.load();
    // On failure compare_exchange_weak reloads k and retries, so each successful exchange hands
    // out the value it replaced and the counter wraps from 11 to 0.
    while (!g_frameCounter.compare_exchange_weak(k, (k + 1) % 12)) {
    }
    return k;
}

}  // namespace

// The prototype carries only description and serial; source and sizes keep their defaults of 1 and
// 1920 x 1080.
USB_DUMMY::USB_DUMMY()
{
    VKVX_DEVICE_INFO info{};
    std::strcpy(info.Description, kDescription);
    std::strcpy(info.SerialNumber, kSerial);
    copyIdentity(info);
}

USB_DUMMY::USB_DUMMY(const VKVX_DEVICE_INFO& info, int32_t mode)
{
    copyIdentity(info);
    // Mode 5 starts as audio: 8192 sample positions per frame, 2 values per position, source 101.
    // Every other mode keeps the video defaults.
    if (mode == 5) {
        sizeA_ = 8192;
        sizeB_ = 2;
        source_ = 101;
    }
    setColourMode(source_);
}

USB_DUMMY::~USB_DUMMY() { input_.close(); }

USB_DUMMY::InputTurn::InputTurn(USB_DUMMY& d, bool change) : d_(d)
{
    // A change counts itself in changesWaiting_ before waiting. Reads also need that count to be
    // zero, so a change only waits for the current holder and is not overtaken by new reads.
    std::unique_lock lock(d_.turnMutex_);
    if (change) {
        ++d_.changesWaiting_;
        d_.turnFree_.wait(lock, [this] { return !d_.inputBusy_; });
        --d_.changesWaiting_;
    } else {
        d_.turnFree_.wait(lock, [this] { return !d_.inputBusy_ && d_.changesWaiting_ == 0; });
    }
    d_.inputBusy_ = true;
}

USB_DUMMY::InputTurn::~InputTurn()
{
    {
        std::lock_guard lock(d_.turnMutex_);
        d_.inputBusy_ = false;
    }
    // Both kinds of waiter share one condition with different predicates. notify_all avoids waking
    // only a read that must keep waiting while a change sleeps.
    d_.turnFree_.notify_all();
}

int32_t USB_DUMMY::WorkerStep() { return 0; }

int32_t USB_DUMMY::EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    // Reports one device whatever the buffer, so a caller can size its buffer from the return
    // value.
    if (devices && capacity >= 1) {
        VKVX_DEVICE_INFO& d = devices[0];
        std::memset(&d, 0, sizeof d);
        d.DeviceType = VKVX_TYPE_USB_DUMMY;
        std::strcpy(d.Description, kDescription);
        std::strcpy(d.SerialNumber, kSerial);
    }
    return 1;
}

VKVX_Device* USB_DUMMY::CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool)
{
    return new USB_DUMMY(info, mode);
}

uint32_t USB_DUMMY::GetDeviceType() const { return VKVX_TYPE_USB_DUMMY; }

int32_t USB_DUMMY::GetOperationModes(VKVX_OPERATION_MODE* modes, int32_t capacity)
{
    // Writes one all-zero mode. A null buffer is refused only when the caller claims room for it.
    if (capacity >= 1) {
        if (!modes) {
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        std::memset(&modes[0], 0, sizeof modes[0]);
    }
    return 1;
}

int32_t USB_DUMMY::SetDeviceOption(int32_t id, int32_t value)
{
    VKVX_LOG(vkvx::log::Info, "%s SetOption %i 0x%x", serialNumber(), id, static_cast<unsigned>(value));
    switch (id) {
    case VKVX_OPTION_COLOUR_MODE:
        if (!validSource(value)) {
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        source_ = value;
        setColourMode(value);
        break;
    case VKVX_OPTION_FRAME_SIZE:
        // Width is in the high 16 bits and height in the low: 0x07800438 gives 1920 x 1080.
        sizeA_ = static_cast<uint32_t>(value) >> 16;
        sizeB_ = static_cast<uint32_t>(value) & 0xFFFF;
        break;
    case VKVX_OPTION_AUDIO_SAMPLES:
        // The audio frame reads sizeA_ as its number of sample positions.
        sizeA_ = static_cast<uint32_t>(value);
        break;
    default:
        break;
    }
    // Unknown options are ignored and still answer 0.
    return 0;
}

int32_t USB_DUMMY::StartCapture()
{
    const int32_t source = source_;
    // Video sources need no sound input, so the start succeeds at once.
    if (source < 100 || source > 126) {
        return 0;
    }
    // Taken as a change, so the buffers are not remade while a frame read is copying them.
    InputTurn turn(*this, true);
    int rc = input_.open(sizeA_);
    if (rc < 0) {
        VKVX_LOG(vkvx::log::Warning, "snd_pcm_open error %d (%s)", rc, snd_strerror(rc));
        return VKVX_ERROR_OPEN_FAILED;
    }
    return 0;
}

int32_t USB_DUMMY::StopCapture()
{
    InputTurn turn(*this, true);
    input_.close();
    return 0;
}

int32_t USB_DUMMY::GetFrameInfo(VKVX_FRAME_INFO* info)
{
    info->Width = sizeA_;
    info->Height = sizeB_;
    return 0;
}

bool USB_DUMMY::IsInterlaced() { return false; }

int32_t USB_DUMMY::GetAudioInfo(VKVX_AUDIO_INFO* info)
{
    info->Format = 101;
    info->SampleRate = 44100;
    info->Channels = 2;
    info->SamplesPerFrame = sizeA_;
    info->BitsPerSample = 16;
    return 0;
}

int32_t USB_DUMMY::GetTimingData(int32_t, VKVX_TIMING_DATA* data, int32_t capacity)
{
    if (data) {
        // Writes at most 58 random entries and returns 58 whatever the capacity.
        for (int32_t i = 0; i < capacity && i < 58; ++i) {
            data[i].Id = static_cast<uint16_t>(i);
            data[i].Value = static_cast<uint32_t>(std::rand());
        }
    }
    return 58;
}

bool USB_DUMMY::GetFirmwareVersion(uint16_t*, uint16_t*, uint16_t*, int32_t, uint16_t*) { return false; }

int32_t USB_DUMMY::EnumConnectors(uint32_t* connectors, int32_t capacity)
{
    if (connectors && capacity >= 1) {
        connectors[0] = 1024;
    }
    return 1;
}

int32_t USB_DUMMY::SelectConnector(int32_t) { return 0; }

int32_t USB_DUMMY::GetDeviceCaps(uint32_t* caps, int32_t capacity)
{
    if (caps) {
        for (int32_t i = 0; i < capacity && i < 2; ++i) {
            caps[i] = static_cast<uint32_t>(i + 1);
        }
    }
    // Returns 2 whatever the capacity, so callers learn the count.
    return 2;
}

int32_t USB_DUMMY::GetFrame(VKVX_FRAME* frame)
{
    // Every call advances the shared frame counter, whatever the source.
    const int32_t source = source_;
    return source >= 100 ? audioFrame(frame) : videoFrame(frame, source);
}

int32_t USB_DUMMY::videoFrame(VKVX_FRAME* frame, int32_t source)
{
    const uint32_t k = nextFrameIndex();
    // Source 4 has already used up a counter value at this point.
    if (source == 4) {
        return 0;  // the buffer is left untouched
    }
    // Sources 0 and 1 use 32-bit pixels; 2 and 3 use 64-bit pixels.
    const size_t pixelBytes = source <= 1 ? 4 : 8;
    // The caller's record must describe a buffer that holds the pixels.
    if (!frame->Buffer || frame->Width == 0 || frame->Height == 0) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (frame->BytesPerElement < pixelBytes) {
        return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    }
    const size_t W = frame->Width;
    const size_t H = frame->Height;
    const size_t stride = frame->BytesPerElement;
    uint8_t* base = static_cast<uint8_t*>(frame->Buffer);
    // Every pixel of a line has the same value: fill the line with it.
    auto fillLines = [&](auto pixelOfLine) {
        using Pixel = decltype(pixelOfLine(size_t{0}));
        for (size_t y = 0; y < H; ++y) {
            const Pixel pixel = pixelOfLine(y);
            // Lines are W elements of BytesPerElement bytes with no padding. When an element is
            // wider than a pixel, only its first bytes are written and the rest stay untouched.
            uint8_t* row = base + y * W * stride;
            if (stride == sizeof(Pixel)) {
                Pixel* p = reinterpret_cast<Pixel*>(row);
                std::fill(p, p + W, pixel);
            } else {
                for (size_t x = 0; x < W; ++x) {
                    std::memcpy(row + x * stride, &pixel, sizeof pixel);
                }
            }
        }
    };
    if (pixelBytes == 4) {
        const unsigned shift = 8 * (k / 4);
        fillLines([&](size_t y) -> uint32_t {
            const uint32_t g = static_cast<uint32_t>((255 * static_cast<uint64_t>(y)) / H);
            return (g << 16) >> shift;
        });
    } else {
        // Same scheme with 16-bit levels: shifts of 0, 16 and 32 put g in bits 32..47, 16..31 or
        // 0..15.
        const unsigned shift = 16 * (k / 4);
        fillLines([&](size_t y) -> uint64_t {
            const uint64_t g = (65535 * static_cast<uint64_t>(y)) / H;
            return (g << 32) >> shift;
        });
    }
    return 0;
}

int32_t USB_DUMMY::audioFrame(VKVX_FRAME* frame)
{
    // The sound buffers stay alive while this frame is read: the turn on the
    // input is held from the wait that found a filled buffer to the end of
    // the copy.  The second-long wait runs in slices, between which a capture
    // start or stop may take its turn; without a started capture no buffer
    // ever arrives and the wait runs out.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1000);
    std::optional<InputTurn> turn;
    for (;;) {
        turn.emplace(*this, false);
        // The time left is measured after the turn is taken, so time spent waiting behind a change
        // counts against the second.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            turn.reset();
            nextFrameIndex();
            return VKVX_ERROR_TIMEOUT;
        }
        // Each slice waits at most 10 ms, then the turn is released so a waiting start or stop can
        // run.
        if (input_.waitFilled(static_cast<int>(std::min<decltype(left)>(left, 10)))) {
            break;
        }
        turn.reset();
    }
    // A wait that succeeds on an input that is no longer open ends as a timeout.
    if (!input_.isOpen()) {
        turn.reset();
        nextFrameIndex();
        return VKVX_ERROR_TIMEOUT;
    }
    input_.requeueOther();
    // The counter advances once per audio frame on every exit, including both timeouts.
    nextFrameIndex();
    const size_t W = frame->Width;
    const size_t H = frame->Height;
    // Two samples per position (tone, sound card) must fit the frame, and the
    // sound-card position H x i must lie inside the captured buffer.
    if (!frame->Buffer || frame->BytesPerElement != 2 || H < 2 || W == 0 ||
        W > input_.samplesPerBuffer() / H) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const int16_t* card = input_.latest();
    int16_t* out = static_cast<int16_t*>(frame->Buffer);
    // a = 2π/44.1 radians per sample, because 8·atan(1) is 2π. At 44100 samples per second one
    // period is 44.1 samples, which gives a 1 kHz tone.
    const double a = 8.0 * std::atan(1.0) / 44.1;
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    // The oscillator state carries across frames and devices, so the tone continues without a jump
    // between frames.
    std::lock_guard lock(g_toneMutex);
    for (size_t i = 0; i < W; ++i) {
        // Rotating by a keeps (c, s) near the unit circle, so c * 30000 swings through about
        // ±30000.
        const double c = g_toneC * ca - g_toneS * sa;
        const double s = g_toneS * ca + g_toneC * sa;
        g_toneC = c;
        g_toneS = s;
        // Position i starts at offset H*i: the tone goes in its first value and the card sample
        // from the same offset in its second. Any further values of a position are left as they
        // are.
        out[H * i] = static_cast<int16_t>(c * 30000.0);
        // Without a latest buffer, the card value is 0.
        out[H * i + 1] = card ? card[H * i] : 0;
    }
    return 0;
}
