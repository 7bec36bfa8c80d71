// Capture of the USB 3 instruments: the data storage board (DSB) selects a
// connector and streams its frames on the video endpoint and its audio
// packets on the audio endpoint.  This file drives the DSB registers, waits
// for the transfer start, finds the headers in the stream and hands the bytes
// to the stream parser (StreamParser.cpp) for unpacking.
//
// The stream is read into a staging buffer of twice the transfer size: a
// partial unit left from one read and a full read always fit.  Each frame
// read consumes exactly one frame and leaves what follows in the staging
// buffer for the next one.  The stream endpoints are read ahead (ReadAhead,
// Staging.h): several overlapped reads stay queued while a capture reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "Error.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "transport/usb/UsbDevice.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"
#include "usb3/capture/StreamParser.h"

using namespace vkvx;
using namespace vkvx::usb3;
namespace cap = vkvx::usb3::capture;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Colour modes of video and of audio.
bool isVideoMode(int32_t mode) { return mode >= 0 && mode <= 4; }
bool isAudioMode(int32_t mode) { return mode >= 100 && mode <= 126; }

// The last header words seen, for logging a change (one of each for the
// whole library).
std::atomic<uint32_t> lastResolution{0};
std::atomic<uint32_t> lastAttributes{0};

// Stream bytes that unpacking wanted samples takes in layout (the unit of
// each unpacking case and the samples it yields).
uint64_t streamBytesFor(const cap::VideoLayout& l, size_t wanted)
{
    const bool low = l.colourMode >= 0 && l.colourMode <= 2;
    if (l.raw) return wanted;                                   // a byte per byte
    if (low && l.encoding < 3) return wanted;                   // 4 bytes: 4 samples
    if (low || l.encoding == 3) return wanted;                  // a byte: a sample
    if (l.encoding == 5) return uint64_t(wanted) * 2;           // 2 bytes: a sample
    return uint64_t(wanted) / 4 * 6;                            // 6 bytes: 4 samples
}

// Option ids of the class.
constexpr int32_t OPT_COLOUR_MODE = 3;
constexpr int32_t OPT_TIMEOUT = 5;
constexpr int32_t OPT_FRAME_SIZE = 8;
constexpr int32_t OPT_CONNECTOR = 29;
constexpr int32_t OPT_CAPTURE_MODE = 30;
constexpr int32_t OPT_AUDIO_SAMPLES = 32;
constexpr int32_t OPT_FRAME_COUNT = 33;
constexpr int32_t OPT_RAW_DATA = 34;

// Searching a header gives up after this long, or after this many fruitless
// reads.
constexpr int64_t kSyncSearchMs = 200;
constexpr long kSyncSearchIterations = 100000;

// How long a cancelled read gets to come back before the pipe is aborted
// again (then it is waited for without limit, as the driver layer does).
constexpr int kCancelledReadWaitMs = 50;

}  // namespace

// ---- read-ahead of a stream endpoint ------------------------------------------------

namespace vkvx::usb3::capture {

struct ReadAhead::Impl {
    // One read handed to the endpoint, in the order queued.
    struct Slot {
        std::unique_ptr<uint8_t[]> buffer;  // kTransfer bytes the endpoint fills
        std::unique_ptr<usb::UsbOverlapped> ov;
        std::unique_ptr<usb::TransferContext> context;
        bool finished = false;  // its completion has been waited for (or it ended at once)
    };
    std::deque<Slot> queue;
    std::vector<std::unique_ptr<uint8_t[]>> spare;
    // The oldest completed read, being taken.
    std::unique_ptr<uint8_t[]> current;
    uint32_t currentBytes = 0;
    uint32_t currentPos = 0;

    std::unique_ptr<uint8_t[]> buffer()
    {
        if (spare.empty()) return std::unique_ptr<uint8_t[]>(new uint8_t[Staging::kTransfer]);
        auto b = std::move(spare.back());
        spare.pop_back();
        return b;
    }

    // Queues reads until kDepth are; stops at one the driver refused at once
    // (it fails when it is taken) or when the handle is gone.
    void topUp(usb::UsbEndPoint* ep)
    {
        while (queue.size() < kDepth) {
            if (!queue.empty()) {
                const usb::TransferContext* last = queue.back().context.get();
                if (last->startError != usb::kOk && last->startError != usb::kIoPending) return;
            }
            Slot s;
            s.buffer = buffer();
            s.ov = std::make_unique<usb::UsbOverlapped>();
            s.context = ep->StartTransfer(s.buffer.get(), uint32_t(Staging::kTransfer), s.ov.get());
            if (!s.context) {
                spare.push_back(std::move(s.buffer));
                return;
            }
            s.finished = s.context->startError != usb::kIoPending;
            queue.push_back(std::move(s));
        }
    }

    // Waits until the read of s has completed (it was cancelled): up to
    // kCancelledReadWaitMs, then the pipe is aborted again (when the endpoint
    // is known) and the wait has no limit.
    static void collect(usb::UsbEndPoint* ep, Slot& s)
    {
        if (s.finished) return;
        if (!s.ov->wait(kCancelledReadWaitMs)) {
            if (ep) ep->AbortPipe();
            s.ov->wait(-1);
        }
        s.finished = true;
    }

    void drop(Slot& s)
    {
        s.context.reset();
        s.ov.reset();
        spare.push_back(std::move(s.buffer));
    }
};

ReadAhead::ReadAhead() : impl_(new Impl) {}

ReadAhead::~ReadAhead()
{
    // The device is closed before its staging buffers go, and its close
    // completes every read still pending: these waits end at once.
    for (Impl::Slot& s : impl_->queue) Impl::collect(nullptr, s);
}

void ReadAhead::stop(usb::UsbEndPoint* endpoint)
{
    Impl& m = *impl_;
    bool pending = false;
    for (const Impl::Slot& s : m.queue) pending = pending || !s.finished;
    if (pending && endpoint) endpoint->AbortPipe();
    for (Impl::Slot& s : m.queue) {
        Impl::collect(endpoint, s);
        m.drop(s);
    }
    m.queue.clear();
    if (m.current) m.spare.push_back(std::move(m.current));
    m.currentBytes = m.currentPos = 0;
}

bool ReadAhead::read(usb::UsbEndPoint* endpoint, uint8_t* dst, uint32_t* length)
{
    Impl& m = *impl_;
    const uint32_t room = *length;
    *length = 0;
    if (!endpoint) return false;
    if (m.currentPos >= m.currentBytes) {
        if (m.current) m.spare.push_back(std::move(m.current));
        m.currentBytes = m.currentPos = 0;
        m.topUp(endpoint);
        if (m.queue.empty()) return false;  // the handle is closed
        Impl::Slot head = std::move(m.queue.front());
        m.queue.pop_front();
        // On a time-out AwaitTransfer aborts the pipe, which also cancels the
        // reads queued behind this one; it returns once the read has
        // completed, or at once for a read the driver refused.
        const bool done = endpoint->AwaitTransfer(head.ov.get(), head.context.get());
        uint32_t n = uint32_t(Staging::kTransfer);
        const bool ok = endpoint->FinishTransfer(head.buffer.get(), &n, head.ov.get(), std::move(head.context));
        if (!done || !ok) {
            m.drop(head);
            stop(endpoint);
            return false;
        }
        m.current = std::move(head.buffer);
        m.currentBytes = n;
        // The read taken is replaced at once, so that the device keeps finding
        // kDepth reads while this one is used.
        m.topUp(endpoint);
    }
    const uint32_t n = std::min(room, m.currentBytes - m.currentPos);
    if (n) std::memcpy(dst, m.current.get() + m.currentPos, n);
    m.currentPos += n;
    *length = n;
    return true;
}

}  // namespace vkvx::usb3::capture

// ---- options and connector -----------------------------------------------------

int32_t USB3_MM::SetDeviceOption(int32_t id, int32_t value)
{
    VKVX_LOG(log::Info, "%s SetOption %i 0x%x", wantedSerial_, id, unsigned(value));
    switch (id) {
    case OPT_COLOUR_MODE:
        if (!isVideoMode(value) && !isAudioMode(value)) return VKVX_ERROR_INVALID_PARAMETER;
        setColourMode(value);
        return 0;
    case OPT_TIMEOUT:
        if (value < 0) return VKVX_ERROR_INVALID_PARAMETER;
        setTimeoutMs(value);
        return 0;
    case OPT_FRAME_SIZE:
        // Width in the high half, height in the low half.  A negative value
        // would be a width of 32768 or more, which no pattern has.
        if (value < 0) return VKVX_ERROR_INVALID_PARAMETER;
        tpgWidth_ = uint32_t(value >> 16);
        tpgHeight_ = uint32_t(value & 0xFFFF);
        return 0;
    case OPT_CONNECTOR:
        return SelectConnector(value);
    case OPT_CAPTURE_MODE:
        captureMode_ = value != 0;
        setTimeoutMs(captureMode_ ? 1000 : 10000);
        return 0;
    case OPT_AUDIO_SAMPLES:
        if (value < 0) return VKVX_ERROR_INVALID_PARAMETER;
        audioSamplesPerFrame_ = uint32_t(value);
        return 0;
    case OPT_FRAME_COUNT:
        return SetFrameCount(value);
    case OPT_RAW_DATA:
        rawData_ = value != 0;
        return 0;
    default:
        return 0;
    }
}

int32_t USB3_MM::SelectConnector(int32_t connector)
{
    // A connector number outside the list is refused before anything else.
    if (connector < 0 || size_t(connector) >= connectors_.size()) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    bool tpg = connectors_.entries()[size_t(connector)].tpg;
    VKVX_LOG(log::Info, "USB3_MM::SelectConnector %i -> %i tpg %i", currentConnector_, connector, int(tpg));
    currentConnector_ = connector;
    currentTpg_ = tpg;
    return 0;
}

int32_t USB3_MM::SetFrameCount(int32_t count)
{
    const uint32_t base = directory_.dsbBase();
    uint32_t value = uint32_t(count) + 1;
    if (WriteRegister(int32_t(base + DSB_FRAME_COUNT), &value, 1) < 0) return VKVX_ERROR_USB_IO;
    uint32_t readBack = 0;
    if (!ReadWord(base + DSB_FRAME_COUNT, &readBack)) return VKVX_ERROR_USB_IO;
    VKVX_LOG(log::Info, "USB3_MM::SetFrameCount %d -> %d", count, int32_t(readBack));
    frameCount_ = int32_t(readBack);
    return frameCount_;
}

// The class has no worker thread: frames are read on the caller's thread.
int32_t USB3_MM::WorkerStep() { return 0; }

// ---- capture start and stop -------------------------------------------------------

void USB3_MM::drain(usb::UsbEndPoint* endpoint)
{
    if (!endpoint) return;
    // The reads queued ahead go first: what they hold is stale too.
    if (video_ && endpoint == videoIn_) video_->ahead.stop(endpoint);
    if (audio_ && endpoint == audioIn_) audio_->ahead.stop(endpoint);
    endpoint->ResetPipe();
    const int saved = endpoint->timeout_ms;
    endpoint->timeout_ms = 250;
    static uint8_t sink[8192];  // contents never read
    long discarded = 0;
    const auto start = Clock::now();
    for (;;) {
        uint32_t n = sizeof sink;
        if (!endpoint->Transfer(sink, &n) || n == 0) break;
        discarded += long(n);
        if (msSince(start) >= 2000) break;
    }
    endpoint->timeout_ms = saved;
    VKVX_LOG(log::Info, "ReadOutBulkData bulk data %ld", discarded);
}

int32_t USB3_MM::StartCapture()
{
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (!hasDevice()) return VKVX_ERROR_NOT_INITIALIZED;
    const uint32_t base = directory_.dsbBase();
    VKVX_LOG(log::Info, "USB3_MM::StartCapture dsb address %x", base);
    nextVideoFrame_ = 0;
    nextAudioPacket_ = 0;
    if (!video_) video_ = std::make_unique<Staging>();
    if (!audio_) audio_ = std::make_unique<Staging>();
    const ConnectorEntry* c =
        size_t(currentConnector_) < connectors_.size() ? &connectors_.entries()[size_t(currentConnector_)] : nullptr;
    uint32_t sel = c ? c->sel : 0;
    auto write = [&](uint32_t address, uint32_t value) {
        return WriteRegister(int32_t(address), &value, 1);
    };

    if (isAudioMode(colourMode())) {
        write(base + DSB_CONTROL, 0);
        drain(audioIn_);
        audio_->fill = 0;
        write(base + DSB_INPUT_SEL, sel);
        write(base + DSB_CONTROL, 1);
        int32_t r = 0;
        for (int i = 0; i < 10; ++i) {
            VKVX_AUDIO_INFO info{};
            r = readAudioInfo(&info);
            if (r == 0) {
                storedAudioInfo_ = info;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        VKVX_LOG(log::Warning, "USB3_MM::StartCapture failed to get audio info: res %d [%s]", r, modelName_);
        return r;
    }

    if (write(base + DSB_CONTROL, 0) < 0) {
        VKVX_LOG(log::Warning, "USB3_MM::StartCapture failed to disable capture: write 0 to 0x%x of %s",
                 DSB_CONTROL, modelName_);
    }
    drain(videoIn_);
    video_->fill = 0;
    write(base + DSB_INPUT_SEL, sel);
    if (currentTpg_) {
        write(ITPG_WIDTH, tpgWidth_);
        write(ITPG_HEIGHT, tpgHeight_);
        write(ITPG_ENABLE, 1);
    } else {
        write(ITPG_ENABLE, 0);
    }
    write(base + DSB_CAPTURE_MODE, captureMode_ ? 1 : 0);
    write(base + DSB_CONTROL, 1);
    storedFrameInfo_ = VKVX_FRAME_INFO{};
    int32_t r = GetFrameInfo(&storedFrameInfo_);
    VKVX_LOG(log::Info, "USB3_MM::StartCapture res = %i", r);
    return r;
}

int32_t USB3_MM::StopCapture()
{
    std::lock_guard<std::mutex> lock(captureMutex_);
    setColourMode(0);
    if (!hasDevice()) return 0;
    const uint32_t base = directory_.dsbBase();
    uint32_t zero = 0;
    WriteRegister(int32_t(base + DSB_CONTROL), &zero, 1);
    storedFrameInfo_ = VKVX_FRAME_INFO{};
    drain(audioIn_);
    drain(videoIn_);
    zero = 0;
    WriteRegister(int32_t(base + DSB_INPUT_SEL), &zero, 1);
    if (video_) video_->fill = 0;
    if (audio_) audio_->fill = 0;
    return 0;
}

// ---- frame size -----------------------------------------------------------------

int32_t USB3_MM::GetFrameInfo(VKVX_FRAME_INFO* info)
{
    if (isAudioMode(colourMode())) {
        VKVX_LOG(log::Error, "DON'T DO THIS");
        return VKVX_ERROR_MODE_NOT_SUPPORTED;
    }
    if (currentTpg_) {
        info->Width = tpgWidth_;
        info->Height = tpgHeight_;
        setColourMode(2);
        return 0;
    }
    const uint32_t base = directory_.dsbBase();
    uint32_t status = 0;
    if (!ReadWord(base + DSB_STATUS, &status)) {
        VKVX_LOG(log::Warning, "USB3_MM::GetFrameInfo failed to read DSB_STATUS");
        return VKVX_ERROR_CONFIGURATION;
    }
    if (status == 0) {
        VKVX_LOG(log::Warning, "USB3_MM::GetFrameInfo the device is idle: %04X", status);
        return VKVX_ERROR_CONFIGURATION;
    }
    int32_t r = CheckCviStatus(currentConnector_);
    if (r != 0) return r;
    const ConnectorEntry& c = connectors_.entries()[size_t(currentConnector_)];
    uint32_t mode[8] = {};
    uint32_t bytes = sizeof mode;
    if (ReadFifo(int32_t(base + c.vmode), mode, &bytes) != 0 || bytes != sizeof mode) {
        VKVX_LOG(log::Warning, "USB3_MM::GetFrameInfo failed to read DSB_CVIx_HTOT");
        return VKVX_ERROR_USB_IO;
    }
    encoding_ = mode[5];
    setColourMode(cap::colourModeFor(mode[7], mode[5]));
    info->Width = mode[2];
    info->Height = mode[3];
    return 0;
}

// ---- the stream ---------------------------------------------------------------------

int32_t USB3_MM::waitTransferStart()
{
    const uint32_t base = directory_.dsbBase();
    const int64_t timeout = timeoutMs();
    const auto start = Clock::now();
    uint32_t status = 0;
    while (msSince(start) <= timeout) {
        std::this_thread::yield();
        if (!ReadWord(base + DSB_STATUS, &status)) {
            VKVX_LOG(log::Warning, "USB3_MM::waitTransferStart failed to read DSB_STATUS");
            return VKVX_ERROR_CONFIGURATION;
        }
        if (status == 2 || status == 3) return 0;
        if (status == 7) return VKVX_ERROR_EMPTY_BUFFER;
    }
    VKVX_LOG(log::Warning, "USB3_MM::waitTransferStart timeout on DSB_STATUS register: %x (%d msec)", status,
             int(timeout));
    return VKVX_ERROR_TIMEOUT;
}

// Finds the next header in the staging buffer, reading the stream as needed.
// Returns its offset, with the whole header inside the received data (a sync
// word too close to the end has the bytes before it dropped and the rest of
// the header read behind it), or -24 / -26.
int32_t USB3_MM::frameSyncScan(Staging& s, bool video)
{
    usb::UsbEndPoint* endpoint = video ? videoIn_ : audioIn_;
    const uint32_t syncA = video ? cap::VIDEO_SYNC_VD : cap::AUDIO_SYNC_AD;
    const uint32_t syncB = video ? cap::VIDEO_SYNC_DV : cap::AUDIO_SYNC_DA;
    const size_t minimum = video ? cap::VIDEO_HEADER_BYTES : cap::AUDIO_HEADER_BYTES;
    const auto start = Clock::now();
    long iterations = 0;
    long received = 0;
    for (;;) {
        if (s.fill < minimum) {
            if (!endpoint) return VKVX_ERROR_NO_SIGNAL;
            uint32_t n = uint32_t(Staging::kTransfer - s.fill);
            if (!s.ahead.read(endpoint, s.data + s.fill, &n)) {
                VKVX_LOG(log::Warning, "USB3_MM::frameSyncScan No frame header received %ld %s", long(n),
                         usb::UsbDriverDevice::StatusText(endpoint->usbd_status).c_str());
                return VKVX_ERROR_NO_SIGNAL;
            }
            s.fill += n;
            received += long(n);
        }
        ptrdiff_t at = cap::findSync(s.data, s.fill, syncA, syncB);
        if (at >= 0 && size_t(at) + minimum <= s.fill) return int32_t(at);
        if (at >= 0) {
            // The header is cut by the end of the data: keep it, read the rest.
            s.consume(size_t(at));
        } else {
            // Nothing usable; the last three bytes are kept, as a sync word
            // may start in them.
            s.consume(s.fill > 3 ? s.fill - 3 : 0);
        }
        if (msSince(start) > kSyncSearchMs) {
            VKVX_LOG(log::Warning, "USB3_MM::frameSyncScan Got no %s frame header in 200 msec",
                     video ? "video" : "audio");
            return VKVX_ERROR_NO_SIGNAL;
        }
        if (++iterations >= kSyncSearchIterations) {
            VKVX_LOG(log::Warning, "USB3_MM::frameSyncScan No sync found in %ld bytes!!", received);
            return VKVX_ERROR_INVALID_FORMAT_ID;
        }
    }
}

int32_t USB3_MM::GetFrame(VKVX_FRAME* frame)
{
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (!video_) video_ = std::make_unique<Staging>();
    if (!audio_) audio_ = std::make_unique<Staging>();
    if (isVideoMode(frame->Format)) {
        int32_t r = waitTransferStart();
        if (r != 0) {
            VKVX_LOG(log::Warning, "USB3_MM::GetFrame not ready for transfer");
            return r;
        }
        return getVideoFrame(frame);
    }
    if (isAudioMode(frame->Format)) return getAudioFrame(frame);
    VKVX_LOG(log::Warning, "USB3_MM::GetFrame VKVX_ERROR_INCOMPATIBLE_BUFFERS");
    return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
}

int32_t USB3_MM::getVideoFrame(VKVX_FRAME* frame)
{
    VKVX_FRAME_INFO info{};
    int32_t r = GetFrameInfo(&info);
    if (r < 0) return r;
    if (info.Width != frame->Width || info.Height != frame->Height) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame Frame size mismatch [vr] %d vs %d and %d vs %d ",
                 int(info.Width), int(frame->Width), int(info.Height), int(frame->Height));
        return VKVX_ERROR_FRAME_SIZE_MISMATCH;
    }
    // The caller's buffer holds Width x Height elements of BytesPerElement
    // bytes; a frame that needs more is refused before anything is read.
    cap::VideoLayout layout;
    layout.raw = rawData_;
    layout.colourMode = colourMode();
    layout.encoding = encoding_;
    size_t outBytes = 0;
    if (!frame->Buffer ||
        __builtin_mul_overflow(size_t(frame->Width) * frame->Height, size_t(frame->BytesPerElement), &outBytes) ||
        cap::frameBytes(layout, frame->Width, frame->Height) == 0 ||
        cap::frameBytes(layout, frame->Width, frame->Height) > outBytes) {
        return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    }

    Staging& s = *video_;
    int32_t at = frameSyncScan(s, true);
    if (at < 0) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame Out of sync. Video pointer %d err %i", int(s.fill), at);
        return s.fill ? VKVX_ERROR_FRAME_SIZE_MISMATCH : VKVX_ERROR_NO_SIGNAL;
    }
    const cap::VideoHeader h = cap::readVideoHeader(s.data + at);
    if (lastResolution.exchange(h.resolution) != h.resolution) VKVX_LOG(log::Trace, "resolution %08X", h.resolution);
    if (lastAttributes.exchange(h.attributes) != h.attributes) VKVX_LOG(log::Trace, "attributes %08X", h.attributes);
    uint32_t width = h.resolution & 0xFFFF;
    if (encoding_ == 5) width *= 2;
    const uint32_t height = h.resolution >> 16;
    if (at != 0) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame frame header at offset %i; length %ld words; resol %d x %d",
                 at, long(h.lengthWords), int(width), int(height));
        s.consume(size_t(at));  // the bytes before the header are dropped
    }
    if (width != frame->Width || height != frame->Height) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame Frame size mismatch [hdr] %d vs %d and %d vs %d ",
                 int(width), int(frame->Width), int(height), int(frame->Height));
        // The header is dropped: kept, every later read would meet it again
        // and the capture would never get past it.
        s.consume(cap::VIDEO_HEADER_BYTES);
        return VKVX_ERROR_FRAME_SIZE_MISMATCH;
    }
    s.consume(cap::VIDEO_HEADER_BYTES);
    nextVideoFrame_ = h.frameNumber + 1;

    uint32_t flags = h.attributes & 0x1FFFFE0;
    const bool interlaced = (h.attributes & (1u << 8)) != 0;
    if (interlaced) flags |= 0x10;
    if (interlaced != interlaced_) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame interlaced flag mismatch: video frame %d VR %d",
                 int(interlaced), int(interlaced_));
    }
    if (h.attributes & (1u << 11)) flags |= 0x2;
    if (h.attributes & (1u << 9)) flags |= 0x1;
    flag4_ = (h.attributes & (1u << 13)) != 0;
    if (flag4_) {
        flags |= 0x4;
        if (!(h.attributes & (1u << 12))) flags |= 0x8;
    }
    frame->Flags = flags;
    std::memcpy(frame->FrameStamp, &h.stampLow, 4);
    std::memcpy(frame->FrameStamp + 4, &h.stampHigh, 4);

    layout.packing = cap::packingOf(h.attributes);
    if ((layout.colourMode == 3 || layout.colourMode == 4) && layout.packing != 1) {
        VKVX_LOG(log::Error, "Not expected video data packing %i for colour depth %i attr %08X", int(layout.packing),
                 int(layout.colourMode), flags);
    }
    const size_t wanted = cap::samplesWanted(layout, frame->Width, frame->Height);
    // A frame whose length word is shorter than its video mode needs was cut
    // short by the device: unpacking it would take the next frame's header
    // and pixels for its own.  Its pixels are skipped by the next search.
    if (h.lengthWords != 0 && uint64_t(h.lengthWords) * 4 < streamBytesFor(layout, wanted)) {
        VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame frame %u of %ld words is shorter than its video mode",
                 h.frameNumber, long(h.lengthWords));
        return VKVX_ERROR_FRAME_SIZE_MISMATCH;
    }
    size_t produced = 0;
    uint8_t* out = static_cast<uint8_t*>(frame->Buffer);
    for (;;) {
        size_t used = cap::unpackVideo(layout, s.data, s.fill, out, outBytes, wanted, &produced);
        s.consume(used);
        if (produced >= wanted) break;
        // Only a partial unit is left here, so a whole transfer fits behind it.
        uint32_t n = uint32_t(std::min(Staging::kTransfer, Staging::kSize - s.fill));
        if (n == 0 || !videoIn_ || !s.ahead.read(videoIn_, s.data + s.fill, &n)) {
            VKVX_LOG(log::Warning, "USB3_MM::GetVideoFrame No more data (got %ld of %ld)", long(produced),
                     long(wanted));
            return VKVX_ERROR_EMPTY_BUFFER;
        }
        s.fill += n;
    }
    if (!layout.raw) {
        cap::postConvert(layout, static_cast<uint16_t*>(frame->Buffer), frame->Width, frame->Height, wanted);
    }
    return 0;
}

// ---- audio ------------------------------------------------------------------------

int32_t USB3_MM::GetAudioInfo(VKVX_AUDIO_INFO* info)
{
    std::lock_guard<std::mutex> lock(captureMutex_);
    return readAudioInfo(info);
}

int32_t USB3_MM::readAudioInfo(VKVX_AUDIO_INFO* info)
{
    *info = VKVX_AUDIO_INFO{};
    if (!audio_) audio_ = std::make_unique<Staging>();
    Staging& s = *audio_;
    int32_t at = frameSyncScan(s, false);
    if (at < 0) return VKVX_ERROR_EMPTY_BUFFER;
    const cap::AudioHeader h = cap::readAudioHeader(s.data + at);
    audioAttributes_ = h.attributes;
    if (h.attributes == 0) {
        VKVX_LOG(log::Warning,
                 "USB3_MM::GetAudioInfo number of samples should not be zero, discarding invalid header, attr: 0x0000");
        s.fill = 0;
        return VKVX_ERROR_EMPTY_BUFFER;
    }
    const cap::AudioFormat f = cap::decodeAudioAttributes(h.attributes);
    if (f.audioFormat != 1) VKVX_LOG(log::Warning, "USB3_MM::GetAudioInfo not supported audio format %d", int(f.audioFormat));
    info->Channels = f.channels;
    if (f.rateCode == 0) {
        VKVX_LOG(log::Warning, "USB3_MM::GetAudioInfo not supported audio sampling rate %d attr 0x%08X",
                 int(f.rateCode), h.attributes);
        return VKVX_ERROR_NOT_SUPPORTED;
    }
    info->SampleRate = f.sampleRate;
    if (f.bitCode == 0) {
        VKVX_LOG(log::Warning, "USB3_MM::GetAudioInfo not supported audio bit code %d attr 0x%08X", int(f.bitCode),
                 h.attributes);
    }
    info->BitsPerSample = f.bitsPerSample;
    info->Format = f.format;
    VKVX_LOG(log::Info, "audio bit %d rate %d attr 0x%08X", int(f.bitCode ? f.bitCode : 1), int(f.rateCode),
             h.attributes);
    info->SamplesPerFrame = audioSamplesPerFrame_;
    return 0;
}

int32_t USB3_MM::getAudioFrame(VKVX_FRAME* frame)
{
    size_t wanted = 0;
    if (__builtin_mul_overflow(size_t(frame->Width) * frame->Height, size_t(frame->BytesPerElement), &wanted)) {
        return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    }
    wanted /= 2;  // 16-bit samples in Width x Height x BytesPerElement bytes
    if (wanted == 0) return 0;
    if (!frame->Buffer) return VKVX_ERROR_INVALID_PARAMETER;
    uint16_t* out = static_cast<uint16_t*>(frame->Buffer);
    Staging& s = *audio_;
    size_t produced = 0;
    size_t wordsLeft = 0;
    size_t pos = 0;
    for (;;) {
        if (wordsLeft == 0) {
            // The packet is used up: what follows it is searched for the next
            // header (a further packet of the same transfer is kept).
            s.consume(pos);
            pos = 0;
            int32_t at = frameSyncScan(s, false);
            if (at < 0) {
                VKVX_LOG(log::Warning, "USB3_MM::GetAudioFrame Out of sync. Audio pointer %d err %i", int(s.fill), at);
                return s.fill ? VKVX_ERROR_FRAME_SIZE_MISMATCH : VKVX_ERROR_EMPTY_BUFFER;
            }
            const cap::AudioHeader h = cap::readAudioHeader(s.data + at);
            if (at != 0) {
                VKVX_LOG(log::Warning, "USB3_MM::GetAudioFrame audio frame header at offset %i; length %ld words", at,
                         long(h.lengthWords));
            }
            if (h.attributes != audioAttributes_) {
                VKVX_LOG(log::Warning, "USB3_MM::GetAudioFrame Audio attributes have changed from %04X to %04X",
                         audioAttributes_, h.attributes);
                return VKVX_ERROR_FRAME_SIZE_MISMATCH;
            }
            // A length below the header's own three words carries no samples.
            wordsLeft = h.lengthWords > 3 ? h.lengthWords - 3 : 0;
            pos = size_t(at) + cap::AUDIO_HEADER_BYTES;
            if (h.packetNumber != nextAudioPacket_) {
                VKVX_LOG(log::Warning, "USB3_MM::GetAudioFrame Expected audio frame %d found %d",
                         int(nextAudioPacket_), int(h.packetNumber));
            }
            nextAudioPacket_ = h.packetNumber + 1;
            if (wordsLeft == 0) continue;
        }
        size_t available = (s.fill - pos) / 4;
        size_t words = available < wordsLeft ? available : wordsLeft;
        size_t used = cap::takeAudioSamples(s.data + pos, words, out, wanted, &produced);
        pos += used * 4;
        wordsLeft -= used;
        if (produced >= wanted) {
            s.consume(pos);
            return 0;
        }
        if (wordsLeft == 0) continue;
        // The received data ends inside the packet: read behind what is left.
        s.consume(pos);
        pos = 0;
        uint32_t n = uint32_t(std::min(Staging::kTransfer, Staging::kSize - s.fill));
        if (!audioIn_ || !s.ahead.read(audioIn_, s.data + s.fill, &n)) {
            VKVX_LOG(log::Warning, "USB3_MM::GetAudioFrame No data received %ld / %ld", long(produced),
                     long(wanted));
            return VKVX_ERROR_EMPTY_BUFFER;
        }
        s.fill += n;
    }
}

// ---- raw stream -------------------------------------------------------------------------

int32_t USB3_MM::ReadBulk(int32_t address, uint8_t* buffer, int32_t length)
{
    if (!buffer || length <= 0) return VKVX_ERROR_INVALID_PARAMETER;
    usb::UsbEndPoint* endpoint = address == 0 ? videoIn_ : audioIn_;
    if (!endpoint) return VKVX_ERROR_NO_DATA;
    uint32_t n = uint32_t(length < 32768 ? length : 32768);
    if (!endpoint->Transfer(buffer, &n)) return VKVX_ERROR_NO_DATA;
    return int32_t(n);
}
