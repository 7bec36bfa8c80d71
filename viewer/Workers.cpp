/*
 * Runs device capture on a worker thread and turns the frames into previews and saved files. Free
 * helpers name the snapshot and sequence files and build a column map that reorders interleaved
 * lane columns. WorkerClass guards the texts it shares with the main thread under one mutex, and
 * synchronize lets its thread run a function on the main thread and wait for it.
 * CaptureWorkerClass::run sets the options, starts capture and allocates two frame buffers.
 * captureLoop then repeats frameStep: get a frame, create the renderer, remap the columns if
 * asked, draw, and save a sequence frame or a snapshot.
 */
#include "Workers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "ApiBinding.h"

namespace kvx {
namespace {

// The counter is advanced only after a snapshot is saved, so a failed save reuses the number.
std::atomic<int32_t> g_snapshotCounter{0};

constexpr int32_t kOptionColourMode = 3;
constexpr int32_t kOptionLanes = 6;

QString statusOf(int32_t code) { return QString::fromStdString(ApiStatusText(code)); }

// Bytes per pixel of a frame as the column copy moves them: the element size
// the library gave the record, else by its format (0 and 1: 4, others 8).
size_t pixelBytesOf(const VKVX_FRAME& f)
{
    // E.g. an element size of 0 with format 3 gives 8.
    if (f.BytesPerElement == 4 || f.BytesPerElement == 8) {
        return f.BytesPerElement;
    }
    return (f.Format == 0 || f.Format == 1) ? 4 : 8;
}

}  // namespace

int32_t snapshotCounter() { return g_snapshotCounter.load(); }
void advanceSnapshotCounter() { ++g_snapshotCounter; }

QString fileFormatExtension(int32_t format)
{
    switch (format) {
    case 0:
        return ".ppm";
    case 1:
        return ".bmp";
    case 2:
        return ".jpg";
    // An unknown format has no extension, which writeFrame turns into an invalid-format result.
    default:
        return QString();
    }
}

QString snapshotName(const QString& folder, int32_t counter)
{
    // The folder is prepended as it is, so it needs its own trailing separator: "pics/" and 7 give
    // "pics/KVX_Snap_7".
    return folder + "KVX_Snap_" + QString::number(counter);
}

QString sequenceName(const QString& folder, int32_t index)
{
    // The index is padded to three digits: 1 gives "KVX_Seq_001" and 1000 gives "KVX_Seq_1000".
    return folder + QString::asprintf("KVX_Seq_%03i", index);
}

std::vector<int32_t> buildColumnMap(int32_t width, int32_t lanes, int32_t sections,
                                    const std::array<int32_t, 16>& laneMap)
{
    // map[c] is the destination of source column c, and the value W means the column is not
    // copied. Lanes and sections count as at least 1.
    const int32_t W = std::clamp(width, 0, kMaxMapColumns);
    const int32_t N = std::max(lanes, 1);
    const int32_t S = std::max(sections, 1);
    std::vector<int32_t> map(static_cast<size_t>(W), W);
    if (W == 0) {
        return map;
    }
    // T: the source column of each position, lane by lane.
    std::vector<int32_t> T;
    T.reserve(static_cast<size_t>(W));
    // Only the first W positions are ever looked up.
    for (int64_t base = 0; static_cast<int64_t>(T.size()) < W; base += N) {
        for (int32_t i = 0; i < N && static_cast<int64_t>(T.size()) < W; ++i) {
            const int32_t lane = i < 16 ? laneMap[static_cast<size_t>(i)] : i;
            T.push_back(static_cast<int32_t>(std::clamp<int64_t>(base + lane, -1, INT32_MAX)));
        }
    }
    // First position k < W of each source column (W when there is none).
    std::vector<int32_t> firstAt(static_cast<size_t>(W), W);
    // Walking backwards lets the smallest k win when several positions name the same column.
    for (int32_t k = W - 1; k >= 0; --k) {
        const int32_t g = T[static_cast<size_t>(k)];
        if (g >= 0 && g < W) {
            firstAt[static_cast<size_t>(g)] = k;
        }
    }
    // P is the number of columns taken from each section per step; with fewer lanes than sections
    // it is still 1.
    int32_t P = N / S;
    if (P == 0) {
        P = 1;
    }
    int32_t out = 0;
    // Each step j takes P columns from each of the S equal sections in turn. E.g. W = 8, N = 2 and
    // S = 2 with the identity lane map give P = 1 and the map 0,4,1,5,2,6,3,7, so source column 1
    // lands in column 4. When W is not a multiple of P, the trailing entries stay W.
    for (int32_t j = 0; j < W / P && out < W; ++j) {
        for (int32_t s = 0; s < S && out < W; ++s) {
            int64_t g = (static_cast<int64_t>(s) * W) / S + static_cast<int64_t>(j) * P;
            for (int32_t p = 0; p < P && out < W; ++p, ++g) {
                map[static_cast<size_t>(out++)] = g < W ? firstAt[static_cast<size_t>(g)] : W;
            }
        }
    }
    return map;
}

void copyThroughColumnMap(const VKVX_FRAME& src, VKVX_FRAME& dst, const std::vector<int32_t>& map)
{
    // Nothing is copied when a buffer is missing or the two pixel sizes differ.
    if (!src.Buffer || !dst.Buffer) {
        return;
    }
    const size_t pb = pixelBytesOf(src);
    if (pixelBytesOf(dst) != pb) {
        return;
    }
    const size_t W = std::min(src.Width, dst.Width);
    const size_t H = std::min(src.Height, dst.Height);
    // Rows are taken as tightly packed: each pitch is the frame's own width times the pixel size.
    const size_t srcPitch = static_cast<size_t>(src.Width) * pb;
    const size_t dstPitch = static_cast<size_t>(dst.Width) * pb;
    const auto* s = static_cast<const uint8_t*>(src.Buffer);
    auto* d = static_cast<uint8_t*>(dst.Buffer);
    const size_t mapped = std::min(W, map.size());
    for (size_t y = 0; y < H; ++y) {
        const uint8_t* srow = s + y * srcPitch;
        uint8_t* drow = d + y * dstPitch;
        for (size_t c = 0; c < mapped; ++c) {
            const auto to = static_cast<size_t>(map[c]);
            // Negative or out-of-range destinations are skipped, so any destination column no
            // source maps to keeps what dst held.
            if (map[c] >= 0 && to < W) {
                std::memcpy(drow + to * pb, srow + c * pb, pb);
            }
        }
        if (mapped < W) {  // beyond the map: columns keep their place
            std::memcpy(drow + mapped * pb, srow + mapped * pb, (W - mapped) * pb);
        }
    }
}

// ---- WorkerClass ----------------------------------------------------------

WorkerClass::WorkerClass(VKVX_HANDLE handle, int32_t laneCountDefault, const OptionList& options,
                         uint32_t deviceType, WorkerHost* host)
    : handle_(handle), deviceType_(deviceType), options_(options), laneCount_(laneCountDefault), host_(host)
{
    // Option 3 sets the colour mode and option 6 overrides the default lane count; when an id
    // repeats, the last one wins.
    for (const auto& [id, value] : options_) {
        if (id == kOptionColourMode) {
            colourMode_ = value;
        } else if (id == kOptionLanes) {
            laneCount_ = value;
        }
    }
}

WorkerClass::~WorkerClass() { stopAndWait(); }

QString WorkerClass::resolutionText() const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    return resolution_;
}

QString WorkerClass::statusText() const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    return status_;
}

QString WorkerClass::saveFolder() const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    return saveFolder_;
}

void WorkerClass::setSaveFolder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(textMutex_);
    saveFolder_ = folder;
}

void WorkerClass::setStatusText(const QString& text)
{
    std::lock_guard<std::mutex> lock(textMutex_);
    status_ = text;
}

void WorkerClass::setResolutionText(const QString& text)
{
    std::lock_guard<std::mutex> lock(textMutex_);
    resolution_ = text;
}

void WorkerClass::giveUp()
{
    requestInterruption();
    connectionLost_ = true;
}

void WorkerClass::synchronize(const std::function<void()>& fn)
{
    // pending_ points at the caller's fn, which stays valid because this call blocks until fn has
    // been served. served_ is reset before the request is posted, so the wait cannot see an
    // earlier completion.
    std::unique_lock<std::mutex> lock(syncMutex_);
    pending_ = &fn;
    served_ = false;
    serving_ = true;
    // Runs on the main thread (this object lives there); dropped if the
    // object is gone, which cannot happen while the thread waits here.
    QMetaObject::invokeMethod(this, [this] { serveSynchronised(); }, Qt::QueuedConnection);
    syncDone_.wait(lock, [this] { return served_; });
    serving_ = false;
}

void WorkerClass::serveSynchronised()
{
    std::unique_lock<std::mutex> lock(syncMutex_);
    // Taking pending_ and clearing it under the lock makes a request run once, whether the queued
    // call or stopAndWait reaches it first; a later call finds null and returns.
    const std::function<void()>* fn = pending_;
    pending_ = nullptr;
    if (!fn) {
        return;
    }
    // The lock is released while fn runs, so fn does not hold syncMutex_ for its whole duration.
    lock.unlock();
    (*fn)();
    lock.lock();
    served_ = true;
    syncDone_.notify_all();
}

void WorkerClass::showMessage(const QString& text)
{
    synchronize([this, text] { host_->workerMessage(text); });
}

void WorkerClass::stopAndWait()
{
    requestInterruption();
    // wait() alone would deadlock while the worker blocks in synchronize. Polling every 2 ms
    // serves such requests until the thread ends.
    while (!wait(QDeadlineTimer(2))) {
        serveSynchronised();
    }
}

// ---- CaptureWorkerClass ----------------------------------------------------

CaptureWorkerClass::CaptureWorkerClass(VKVX_HANDLE handle, const std::array<int32_t, 16>& laneMap,
                                       int32_t colourConversion, int32_t sections, bool customLaneMap,
                                       const OptionList& options, QWidget* previewWindow, uint32_t deviceType,
                                       WorkerHost* host)
    : WorkerClass(handle, sections, options, deviceType, host),
      laneMap_(laneMap),
      colourConversion_(colourConversion),
      sections_(sections),
      customLaneMap_(customLaneMap),
      preview_(previewWindow)
{
    std::memset(frames_, 0, sizeof frames_);
    std::memset(&rgbFrame_, 0, sizeof rgbFrame_);
    // Save items are enabled for the worker's lifetime and disabled again in the destructor.
    host_->workerSaveItems(true, false);
    host_->workerProtectedDisplay(false);
}

CaptureWorkerClass::~CaptureWorkerClass()
{
    host_->workerSaveItems(false, false);
    stopAndWait();
}

GFX_Display* CaptureWorkerClass::renderer() const
{
    std::lock_guard<std::mutex> lock(rendererMutex_);
    return renderer_.get();
}

void CaptureWorkerClass::requestSequence(int32_t frames, bool bufferedSequence)
{
    // Index 0 makes sequenceStep skip the first frame, so the saved frames are numbered from 1.
    sequenceIndex_ = 0;
    bufferedSequence_ = bufferedSequence;
    sequenceLeft_ = frames;  // last: a positive value starts the sequence
}

void CaptureWorkerClass::updateProtectedDisplay()
{
    const bool p = protected_;
    synchronize([this, p] { host_->workerProtectedDisplay(p); });
}

void CaptureWorkerClass::run()
{
    while (!terminating()) {
        // Each round starts with the no-signal view. A USB I/O or configuration error from an
        // option gives up, while any other error only shows its status.
        synchronize([this] { host_->workerShowNoSignal(); });
        for (const auto& [id, value] : options_) {
            const int32_t r = kvx::VKVX_SetOption(handle_, id, value);
            if (r != 0) {
                setStatusText(statusOf(r));
                if (r == VKVX_ERROR_USB_IO || r == VKVX_ERROR_CONFIGURATION) {
                    giveUp();
                    break;
                }
            }
        }
        if (terminating()) {
            break;  // no further device calls once the worker gives up
        }
        std::memset(frames_, 0, sizeof frames_);
        int32_t r = kvx::VKVX_StartCapture(handle_);
        updateProtectedDisplay();
        // On success the capture loop runs, then the round starts over; a failed start or
        // allocation falls through to the error handling below.
        if (r >= 0) {
            r = kvx::VKVX_AllocateFrameBuffers(handle_, frames_, 2);
            if (r >= 0) {
                captureLoop();
                continue;  // straight back to the options
            }
        }
        if (r == VKVX_ERROR_TRIGGER_TIMEOUT) {
            synchronize([this] { host_->workerWaitingForTrigger(); });
        }
        if (r == VKVX_ERROR_CONFIGURATION) {
            giveUp();
            break;
        }
        setStatusText(statusOf(r));
        // The worker waits about 100 ms in 10 ms slices, so termination is noticed quickly.
        for (int i = 0; i < 10 && !terminating(); ++i) {
            msleep(10);
        }
    }
    synchronize([this] { host_->workerHideNoSignal(); });
    synchronize([this] { host_->workerShowResetCapture(); });
}

void CaptureWorkerClass::captureLoop()
{
    setResolutionText(QString());
    frameWidth_ = static_cast<int32_t>(std::min<uint32_t>(frames_[0].Width, INT32_MAX));
    frameHeight_ = static_cast<int32_t>(std::min<uint32_t>(frames_[0].Height, INT32_MAX));
    if (customLaneMap_) {
        // The map covers the lanes of all chained devices, at least 1.
        const int64_t lanes = static_cast<int64_t>(laneCount_) * chainDeviceCount();
        columnMap_ = buildColumnMap(frameWidth_, static_cast<int32_t>(std::clamp<int64_t>(lanes, 1, INT32_MAX)),
                                    sections_, laneMap_);
    }
    restart_ = false;
    waiting_ = false;
    noSignalCount_ = 0;
    loopFrames_ = 0;
    while (!terminating() && !restart_) {
        frameStep();
        // While a sequence is pending, frames follow one another without the stop below, so an
        // unbuffered recording is not interrupted.
        while (sequenceLeft_ > 0 && !terminating()) {
            frameStep();
        }
        if (!buffered_) {
            kvx::VKVX_StopCapture(handle_);
        }
    }
    if (waiting_) {
        synchronize([this] { host_->workerWaitingForTrigger(); });
    }
    synchronize([this] { host_->workerShowNoSignal(); });
    kvx::VKVX_FreeFrameBuffers(handle_, frames_, 2);
    if (buffered_) {
        kvx::VKVX_StopCapture(handle_);
    }
    // The renderer is moved out under the lock and destroyed after the lock is released, so
    // renderer() callers never wait on its destruction.
    std::unique_ptr<GFX_Display> old;
    {
        std::lock_guard<std::mutex> lock(rendererMutex_);
        old = std::move(renderer_);
    }
    old.reset();
}

void CaptureWorkerClass::frameStep()
{
    int32_t r = 0;
    if (!buffered_) {
        r = kvx::VKVX_StartCapture(handle_);
        if (r < 0) {
            setStatusText("StartCapture " + statusOf(r));
            // With pause-on-error set, the loop goes on instead of restarting the round.
            restart_ = !pauseOnError_;
            if (r == VKVX_ERROR_TRIGGER_TIMEOUT) {
                waiting_ = true;
            }
            if (r == VKVX_ERROR_CONFIGURATION) {
                giveUp();
            }
            return;
        }
    }
    r = kvx::VKVX_GetFrame(handle_, &frames_[0]);
    if (r < 0) {
        // Any frame error cancels a running sequence.
        sequenceLeft_ = 0;
        setStatusText("GetFrame " + statusOf(r));
        // Six "No video signal" results in a row are tolerated, the seventh
        // restarts.
        restart_ = r != VKVX_ERROR_NO_SIGNAL || noSignalCount_++ > 5;
        if (r == VKVX_ERROR_TRIGGER_TIMEOUT) {
            waiting_ = true;
        }
        if (pauseOnError_) {
            showMessage("Error");
        }
        if (r == VKVX_ERROR_CONFIGURATION) {
            giveUp();
        }
        return;
    }
    noSignalCount_ = 0;
    ++framesTotal_;
    const VKVX_FRAME& frame = frames_[0];
    // The resolution is set once per capture loop, because captureLoop clears it.
    if (resolutionText().isEmpty()) {
        setResolutionText(QString("%1x%2").arg(frame.Width).arg(frame.Height));
    }
    if (!renderer()) {
        synchronize([this] { host_->workerHideNoSignal(); });
        int32_t status = 0;
        auto onMain = [this](const std::function<void()>& fn) { synchronize(fn); };
        // Both sides are capped at 65536. On failure renderer_ stays empty, so the next good frame
        // tries again.
        std::unique_ptr<GFX_Display> created = createRenderer(static_cast<int>(std::min<uint32_t>(frame.Width, 1 << 16)),
                                                              static_cast<int>(std::min<uint32_t>(frame.Height, 1 << 16)),
                                                              preview_, onMain, &status);
        rendererStatus_ = created ? 0 : status;
        if (!created) {
            showMessage("Graphics preview error");
            return;
        }
        std::lock_guard<std::mutex> lock(rendererMutex_);
        renderer_ = std::move(created);
    }
    // Protected content: snapshots wait while bit 2 is set and bit 3 clear.
    const bool prot = (frame.Flags & 0x4u) != 0;
    const bool holdSnapshots = prot && (frame.Flags & 0x8u) == 0;
    // The host is told only when the protected state changes.
    if (prot != protected_.load()) {
        protected_ = prot;
        updateProtectedDisplay();
    }
    const VKVX_FRAME* drawn = &frames_[0];
    if (customLaneMap_) {
        copyThroughColumnMap(frames_[0], frames_[1], columnMap_);
        drawn = &frames_[1];
    }
    drawFrame(*drawn);
    if (sequenceLeft_ > 0) {
        sequenceStep(*drawn);
    } else if (holdSnapshots || !snapshotRequested_) {
        const QString prefix = prot ? "HDCP " : "";
        if (buffered_) {
            setStatusText(prefix + "Capturing... " + QString::number(loopFrames_));
        } else {
            setStatusText(prefix + "Real Time Capturing... ");
        }
    } else {
        snapshotStep(*drawn);
    }
    ++loopFrames_;
}

void CaptureWorkerClass::drawFrame(const VKVX_FRAME& frame)
{
    GFX_Display* r = renderer();
    if (!r) {
        showMessage("Error: Render without preview");
        return;
    }
    // Frames of 8 bytes per pixel (formats 2, 3 and 4) are reduced to 8-bit
    // RGB first; the conversion buffer is kept while the size stays.
    if (frame.Format == 2 || frame.Format == 3 || frame.Format == 4) {
        // The RGB buffer has 4 bytes per pixel and is reallocated only when the size changes.
        const size_t bytes = static_cast<size_t>(frame.Width) * 4 * frame.Height;
        if (rgbFrame_.Width != frame.Width || rgbFrame_.Height != frame.Height || rgbBuffer_.size() != bytes) {
            rgbBuffer_.assign(bytes, 0);
        }
        rgbFrame_.Width = frame.Width;
        rgbFrame_.Height = frame.Height;
        rgbFrame_.Format = 1;
        rgbFrame_.BytesPerElement = 4;
        rgbFrame_.Buffer = rgbBuffer_.empty() ? nullptr : rgbBuffer_.data();
        // A failed conversion skips drawing the frame without a message.
        if (kvx::VKVX_FrameToRGB(&frame, &rgbFrame_) < 0) {
            return;
        }
        r->Render(&rgbFrame_);
        return;
    }
    r->Render(&frame);
}

void CaptureWorkerClass::sequenceStep(const VKVX_FRAME& frame)
{
    setStatusText("Recording... " + QString::number(sequenceLeft_.load()));
    const int32_t index = sequenceIndex_.load();
    if (index != 0) {
        // E.g. a request of 5 takes six steps: the first saves nothing, and the next five save
        // KVX_Seq_001 to KVX_Seq_005 while left counts down from 4 to 0.
        int32_t left = sequenceLeft_.fetch_sub(1) - 1;
        QString file;
        const int32_t r = writeFrame(sequenceName(saveFolder(), index), frame, &file);
        if (r < 0) {
            // The rest of the sequence would fail alike: it ends here.
            sequenceLeft_ = 0;
            left = 0;
            synchronize([this, file, r] { host_->workerSaveFailed(file, r); });
        }
        if (left == 0 && bufferedSequence_) {
            kvx::VKVX_StopCapture(handle_);
            kvx::VKVX_StartCapture(handle_);
        }
    } else if (bufferedSequence_) {
        // The frame current when the sequence was asked for is not saved.
        kvx::VKVX_StopCapture(handle_);
        kvx::VKVX_StartCapture(handle_);
    }
    sequenceIndex_ = index + 1;
}

void CaptureWorkerClass::snapshotStep(const VKVX_FRAME& frame)
{
    QString file;
    const int32_t r = writeFrame(snapshotName(saveFolder(), snapshotCounter()), frame, &file);
    // The counter moves only on success, so a failed name is used again next time.
    if (r >= 0) {
        advanceSnapshotCounter();
    }
    // The request is cleared even when the save failed, and the host is told either way.
    snapshotRequested_ = false;
    if (r >= 0) {
        synchronize([this, file] { host_->workerFileSaved(file); });
    } else {
        synchronize([this, file, r] { host_->workerSaveFailed(file, r); });
    }
}

int32_t CaptureWorkerClass::writeFrame(const QString& name, const VKVX_FRAME& frame, QString* file)
{
    const int32_t format = fileFormat_;
    const QString ext = fileFormatExtension(format);
    *file = name + ext;
    if (ext.isEmpty()) {
        return VKVX_ERROR_INVALID_FORMAT_ID;
    }
    // The save folder (by default the user's pictures folder) may not exist
    // yet.  When it cannot be made, the library's result tells why.
    const QString folder = QFileInfo(*file).path();
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
    }
    const QByteArray path = file->toLocal8Bit();
    return kvx::VKVX_SaveFrameToFile(path.constData(), &frame, format);
}

}  // namespace kvx
