/*
 * Captures audio frames through the VKVX API on a worker thread, copies each frame into one of two
 * alternating playback buffers, plays them through ALSA with per-channel volume, and can append
 * them to a WAV file for a requested time. run() starts capture and calls setUpStream() under the
 * stream lock; frameLoop() then fetches frames, fill() copies each one, and record() counts down
 * the recording time. A failed fetch tears the stream down and starts capture again. AudioOutput
 * shares a queue, two header-done flags and an auto-reset done event with its own playback thread,
 * all under one mutex. WavFile writes a header with zero sizes at open and patches both sizes at
 * close, through a WavSink that a factory can replace.
 */
#include "AudioWorker.h"

#include <alsa/asoundlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ApiBinding.h"
#include "WavFormat.h"

namespace kvx {
namespace {

// The number of fetch attempts frameLoop makes for one frame, where each frame size mismatch
// rebuilds the whole stream before the next attempt.
constexpr int32_t kRestartAttempts = 5;
// waitBufferDone spends this in 50 ms slices, so there are at most 200 waits before it gives up.
constexpr int kBufferDoneWaitMs = 10000;

QString statusOf(int32_t code) { return QString::fromStdString(ApiStatusText(code)); }

using vkvx::wav::putLe16;
using vkvx::wav::putLe32;

// The file on disk through stdio; every write is flushed at once, so that a
// full disk shows at the write that meets it.
class FileSink : public WavSink {
public:
    // The sink owns the stream: the destructor closes it unless close() has already done so and
    // nulled f_.
    explicit FileSink(std::FILE* f) : f_(f) {}
    ~FileSink() override
    {
        if (f_) {
            std::fclose(f_);
        }
    }
    bool write(const void* data, size_t bytes) override
    {
        if (!f_) {
            return false;
        }
        // ftell gives -1 on failure; in that case the position is not restored below.
        const long before = std::ftell(f_);
        // A short fwrite or a failing fflush both count as failure, so a write reports true only
        // when every byte reached the file.
        if (std::fwrite(data, 1, bytes, f_) == bytes && std::fflush(f_) == 0) {
            return true;
        }
        // Keep the file as it was before this write.
        std::clearerr(f_);
        if (before >= 0) {
            std::fseek(f_, before, SEEK_SET);
        }
        return false;
    }
    bool seek(uint64_t offset) override
    {
        // fseek takes a long, so the offset is narrowed; WavFile seeks only to the small header
        // offsets.
        return f_ && std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0;
    }
    bool close() override
    {
        if (!f_) {
            return false;
        }
        // Both the flush and the fclose are attempted even when the flush fails. Nulling f_ stops
        // the destructor from closing the stream twice and makes later calls return false.
        const bool ok = std::fflush(f_) == 0;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok && closed;
    }

private:
    std::FILE* f_;
};

// The header stores the PCM as void*, and this casts it back to the ALSA type.
snd_pcm_t* asPcm(void* p) { return static_cast<snd_pcm_t*>(p); }

// The sound cards present, by their control nodes in /dev/snd.  The folder
// is listed rather than every possible card probed (snd_card_next opens the
// control node, and failing that the module loader node, of each of the 32
// card numbers): a machine without sound answers at once, and nothing opens a
// node that does not exist.
std::vector<int> cardNumbers()
{
    std::vector<int> cards;
    const QStringList nodes = QDir("/dev/snd").entryList({"controlC*"}, QDir::System | QDir::Files);
    for (const QString& node : nodes) {
        bool ok = false;
        // "controlC" is 8 characters, so "controlC2" gives 2; names with a non-numeric tail, such
        // as "controlC1x", or numbers outside 0 to 31 are skipped.
        const int n = node.mid(8).toInt(&ok);
        if (ok && n >= 0 && n < 32) cards.push_back(n);
    }
    // QDir sorts by name, which puts "controlC10" before "controlC2"; the numeric sort keeps card
    // order by number, and soundOutputPcm's index counts positions in this order.
    std::sort(cards.begin(), cards.end());
    return cards;
}

// Sound cards with a playback device: (card number, name).
std::vector<std::pair<int, QString>> playbackCards()
{
    std::vector<std::pair<int, QString>> cards;
    for (const int card : cardNumbers()) {
        char* name = nullptr;
        // snd_card_get_name allocates the name with malloc, which is why it is released with free
        // once copied.
        if (snd_card_get_name(card, &name) != 0 || !name) {
            continue;  // capabilities not readable: not listed
        }
        cards.emplace_back(card, QString::fromLocal8Bit(name));
        std::free(name);
    }
    return cards;
}

}  // namespace

// ---- WAV file -------------------------------------------------------------

std::unique_ptr<WavSink> createFileSink(const QString& file)
{
    // QFile::encodeName gives the file system's byte form of the name; "w+b" allows the seeks back
    // into the header that WavFile::close needs.
    std::FILE* f = std::fopen(QFile::encodeName(file).constData(), "w+b");
    if (!f) {
        return nullptr;
    }
    return std::make_unique<FileSink>(f);
}

// For example, "/tmp/rec/" and 7 give "/tmp/rec/KVX_Audio_7.wav"; without a trailing separator the
// folder name runs into the file name.
QString audioFileName(const QString& folder, int32_t counter)
{
    return folder + "KVX_Audio_" + QString::number(counter) + ".wav";
}

WavFile::OpenResult WavFile::open(const WavSinkFactory& factory, const QString& name, int channels, int rate,
                                  int bits)
{
    // The name is set before the sink is created so that failure messages can still report it.
    // Assigning sink_ destroys any sink still held without patching its sizes, so callers open
    // only when isOpen() is false.
    name_ = name;
    dataBytes_ = 0;
    sink_ = factory ? factory(name) : createFileSink(name);
    if (!sink_) {
        return OpenResult::CannotCreate;
    }
    uint8_t h[vkvx::wav::WAV_HEADER_BYTES];
    // The header carries a data size of 0; close() later overwrites the data and RIFF size fields.
    vkvx::wav::makeWavHeader(h, static_cast<uint32_t>(channels), static_cast<uint32_t>(rate),
                             static_cast<uint32_t>(bits), 0);
    // After a failed header write the sink is dropped, so isOpen() reports false and no samples
    // can be appended.
    if (!sink_->write(h, sizeof h)) {
        sink_->close();
        sink_.reset();
        return OpenResult::WriteFailed;
    }
    return OpenResult::Opened;
}

bool WavFile::append(const int16_t* samples, size_t count)
{
    if (!sink_) {
        return false;
    }
    const size_t bytes = count * 2;
    // Written this way, the subtraction cannot wrap, because dataBytes_ only grows while it stays
    // within WAV_MAX_DATA_BYTES.
    if (bytes > vkvx::wav::WAV_MAX_DATA_BYTES - dataBytes_) {
        return false;  // the RIFF sizes are 32-bit
    }
    // The samples are converted to little-endian byte by byte, so the file layout does not depend
    // on the host's byte order.
    std::vector<uint8_t> le(bytes);
    for (size_t i = 0; i < count; ++i) {
        putLe16(le.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    }
    // A refused write leaves dataBytes_ unchanged; with FileSink the position is also rewound, so
    // the sizes patched at close match the bytes that were kept.
    if (!sink_->write(le.data(), bytes)) {
        return false;
    }
    dataBytes_ += static_cast<uint32_t>(bytes);
    return true;
}

int WavFile::close()
{
    if (!sink_) {
        // With nothing open there is nothing to patch, and the result is 0.
        return 0;
    }
    int result = 0;
    uint8_t size[4];
    putLe32(size, dataBytes_);
    // A failure on the data size still lets the RIFF size patch run; only the first failure's code
    // is kept.
    if (!sink_->seek(vkvx::wav::WAV_DATA_SIZE_OFFSET) || !sink_->write(size, 4)) {
        result = 1;
    }
    // The RIFF size counts everything after its own 8-byte chunk head: 36 header bytes plus the
    // data. For example, 1000 data bytes give 1036.
    putLe32(size, 36 + dataBytes_);
    if (!sink_->seek(vkvx::wav::WAV_RIFF_SIZE_OFFSET) || !sink_->write(size, 4)) {
        result = result ? result : 2;
    }
    // A failing close is reported as 1 only when both patches succeeded.
    if (!sink_->close() && result == 0) {
        result = 1;
    }
    sink_.reset();
    return result;
}

// ---- sound output ---------------------------------------------------------

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& pcmName, unsigned channels, unsigned rate,
                                               size_t samplesPerBuffer, int* error)
{
    snd_pcm_t* pcm = nullptr;
    // In nonblocking mode a busy device fails at once instead of blocking the open, and later
    // writes return -EAGAIN, which play() waits out.
    int rc = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        *error = rc;
        return nullptr;
    }
    // Room for about two buffers in the sound card, at least 0.2 s.
    const double bufferSeconds = channels && rate ? static_cast<double>(samplesPerBuffer) / channels / rate : 0.0;
    const auto latency = static_cast<unsigned>(std::max(200000.0, 2e6 * bufferSeconds));
    // The argument 1 lets ALSA resample when the device cannot run at the given rate.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, latency);
    if (rc < 0) {
        snd_pcm_close(pcm);
        *error = rc;
        return nullptr;
    }
    std::unique_ptr<AudioOutput> out(new AudioOutput);
    out->pcm_ = pcm;
    // Raising channels_ to at least 1 keeps the divisions and modulos in play() away from zero.
    out->channels_ = std::max(channels, 1u);
    // The thread starts only after pcm_ and channels_ are set; it holds a raw pointer, which the
    // destructor's join keeps valid.
    out->thread_ = std::thread([o = out.get()] { o->play(); });
    *error = 0;
    return out;
}

AudioOutput::~AudioOutput()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clearing the queue under the lock means nothing further is played; play() checks stop_
        // before each write, so the join waits for at most one write or one 20 ms wait.
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Dropping discards the frames still in the device so that the close does not wait for them.
    snd_pcm_drop(asPcm(pcm_));
    snd_pcm_close(asPcm(pcm_));
}

void AudioOutput::queue(int header, const int16_t* samples, size_t count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // header & 1 maps any value to buffer 0 or 1. Clearing done_ before enqueuing keeps
        // headerDone() false until the play thread has finished this copy.
        done_[header & 1] = false;
        // The samples are copied into the queue, so the caller may refill its buffer as soon as
        // this returns.
        queue_.emplace_back(header & 1, std::vector<int16_t>(samples, samples + count));
    }
    wake_.notify_all();
}

bool AudioOutput::waitDone(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The event is auto-reset: one successful wait consumes it. Several buffers that finish before
    // the call count as a single event.
    if (!doneCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return doneEvent_; })) {
        return false;
    }
    doneEvent_ = false;
    return true;
}

bool AudioOutput::headerDone(int header) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_[header & 1];
}

void AudioOutput::play()
{
    snd_pcm_t* pcm = asPcm(pcm_);
    for (;;) {
        std::pair<int, std::vector<int16_t>> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            // The item is taken under the lock, but the ALSA writes run without it, so queue() and
            // waitDone() are not blocked by playback.
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // Volume per channel: left from the low 16 bits, right from the high.
        const std::atomic<uint32_t>* source = volume_.load();
        // The volume pointer is read once per buffer; with no pointer set, both channels play at
        // full scale (0xFFFF).
        const uint32_t v = source ? source->load() : 0xFFFFFFFFu;
        const uint32_t left = v & 0xFFFFu;
        const uint32_t right = v >> 16;
        std::vector<int16_t>& s = item.second;
        for (size_t i = 0; i < s.size(); ++i) {
            // Only channel index 1 takes the right gain; every other channel takes the left gain,
            // including mono and the third and later channels.
            const uint32_t gain = (channels_ >= 2 && i % channels_ == 1) ? right : left;
            // A gain of 0xFFFF leaves the sample unchanged, and 0x8000 roughly halves it: 10000 ×
            // 32768 / 65535 gives 5000. The product is formed in 64 bits.
            s[i] = static_cast<int16_t>((static_cast<int32_t>(s[i]) * static_cast<int64_t>(gain)) / 65535);
        }
        // Any trailing samples that do not fill a whole frame are not played.
        const snd_pcm_uframes_t frames = s.size() / channels_;
        snd_pcm_uframes_t written = 0;
        while (written < frames) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    return;
                }
            }
            // writei may accept fewer frames than offered, so the loop advances by the count it
            // returns.
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, s.data() + written * channels_, frames - written);
            if (n == -EAGAIN) {
                // The device is full; the thread waits up to 20 ms for room, then checks stop_
                // again before retrying.
                snd_pcm_wait(pcm, 20);
                continue;
            }
            if (n < 0) {
                // Passing 1 makes the recovery from underruns or suspends silent. When recovery
                // fails, the rest of the buffer is dropped, but it is still marked done below.
                if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                    break;  // this buffer is dropped
                }
                continue;
            }
            written += static_cast<snd_pcm_uframes_t>(n);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The done flag and the event are set even for a dropped buffer, so waitBufferDone is
            // not held up by a failed device.
            done_[item.first] = true;
            doneEvent_ = true;
        }
        doneCv_.notify_all();
    }
}

std::string soundOutputPcm(int32_t index)
{
    // A negative index or one past the list falls back to "default". Otherwise the index is a
    // position in playbackCards, not a card number: with cards 0 and 2, index 1 gives "plughw:2".
    if (index < 0) {
        return "default";
    }
    const auto cards = playbackCards();
    if (static_cast<size_t>(index) >= cards.size()) {
        return "default";
    }
    return "plughw:" + std::to_string(cards[static_cast<size_t>(index)].first);
}

QStringList soundOutputDevices()
{
    QStringList names;
    // The names come in the same order that soundOutputPcm indexes.
    for (const auto& [card, name] : playbackCards()) {
        (void)card;
        names << name;
    }
    return names;
}

QStringList defaultOutputFormats()
{
    QStringList formats;
    for (int bits : {16, 24}) {
        for (unsigned rate : {44100u, 48000u, 96000u, 192000u}) {
            snd_pcm_t* pcm = nullptr;
            // The default PCM is opened afresh for each of the eight combinations and closed after
            // each test; if an open fails, the formats found so far are returned.
            if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
                return formats;  // no default output: nothing is accepted
            }
            snd_pcm_hw_params_t* hw = nullptr;
            bool ok = snd_pcm_hw_params_malloc(&hw) == 0;
            ok = ok && snd_pcm_hw_params_any(pcm, hw) >= 0;
            ok = ok && snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0;
            // 24 bits are tried as S24_3LE, three bytes per sample.
            ok = ok && snd_pcm_hw_params_set_format(pcm, hw, bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S24_3LE) == 0;
            ok = ok && snd_pcm_hw_params_set_channels(pcm, hw, 2) == 0;
            // The direction argument 0 asks for the exact rate, so a device that only comes near
            // it does not count.
            ok = ok && snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) == 0;
            ok = ok && snd_pcm_hw_params(pcm, hw) == 0;
            if (hw) {
                snd_pcm_hw_params_free(hw);
            }
            snd_pcm_close(pcm);
            if (ok) {
                // "%6i" pads the rate to six characters, as in " 44100 Hz 16 bits".
                formats << QString::asprintf("%6i Hz %i bits", static_cast<int>(rate), bits);
            }
        }
    }
    return formats;
}

// ---- AudioWorkerClass -----------------------------------------------------

AudioWorkerClass::AudioWorkerClass(VKVX_HANDLE handle, int32_t pictureWidth, const OptionList& options,
                                   int32_t soundDevice, uint32_t deviceType, WorkerHost* host)
    : WorkerClass(handle, 0, options, deviceType, host), pictureWidth_(std::max(pictureWidth, 1)),
      soundDevice_(soundDevice)
{
    // Zeroing these gives tearDownStream and setUpStream a known starting state.
    std::memset(&frame_, 0, sizeof frame_);
    std::memset(&info_, 0, sizeof info_);
    // The options are applied in list order. A non-zero result is shown and the next option is
    // tried, except a USB I/O error, which calls giveUp() and stops applying options.
    for (const auto& [id, value] : options_) {
        const int32_t r = kvx::VKVX_SetOption(handle_, id, value);
        if (r != 0) {
            setStatusText(QString::asprintf("Error %d", r));
            if (r == VKVX_ERROR_USB_IO) {
                giveUp();
                break;
            }
        }
    }
}

AudioWorkerClass::~AudioWorkerClass()
{
    // stopAndWait() runs before the stream lock is taken. The WAV file is closed, patching its
    // sizes, before the stream and its buffers go away.
    stopAndWait();
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        closeWav();
        tearDownStream();
    }
    host_->workerAudioPanel(false, 0);
}

// volume_ is the atomic the output follows, so a change takes effect from the next buffer played.
void AudioWorkerClass::setVolume(uint32_t volume) { volume_ = volume; }

bool AudioWorkerClass::levelPicture(LevelPicture* picture) const
{
    // A quick exit without the lock while no stream is set up.
    if (pictureOff_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(streamMutex_);
    // current_ names the buffer that fill() wrote last.
    const std::vector<int16_t>& last = playback_[current_];
    if (last.empty() || channels_ <= 0) {
        return false;
    }
    // At most the samples the buffer holds.
    const size_t width = std::min(static_cast<size_t>(pictureWidth_), last.size() / static_cast<size_t>(channels_));
    picture->channels = channels_;
    picture->width = static_cast<int>(width);
    picture->samples.assign(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(width * channels_));
    // A buffer shorter than one frame gives a width of 0 and false.
    return width > 0;
}

void AudioWorkerClass::requestRecording(int32_t milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        // recordNote_ is read by frameLoop under the stream lock; clearing it lifts a shown
        // failure from the status line. The note is cleared before the new time is set.
        recordNote_.clear();
    }
    // A negative request is stored as 0, which gives record() nothing to write.
    timeLeft_ = std::max(milliseconds, 0);
}

void AudioWorkerClass::setWavSinkFactory(WavSinkFactory factory)
{
    std::lock_guard<std::mutex> lock(wavMutex_);
    sinkFactory_ = std::move(factory);
}

void AudioWorkerClass::pause100()
{
    // This waits up to 100 ms in 10 ms steps and ends early when termination is requested.
    for (int i = 0; i < 10 && !terminating(); ++i) {
        msleep(10);
    }
}

bool AudioWorkerClass::waitBufferDone()
{
    // In slices, so that a stop request is served at once.
    for (int waited = 0; waited < kBufferDoneWaitMs; waited += 50) {
        if (terminating()) {
            return false;
        }
        // False on a stop request or after about 10 s with no finished buffer.
        if (output_->waitDone(50)) {
            return true;
        }
    }
    return false;
}

void AudioWorkerClass::tearDownStream()
{
    // Destroying the output stops and joins its thread and closes the PCM. The queue holds copies,
    // so clearing playback_ afterwards does not affect it.
    output_.reset();
    outputOpen_ = false;
    // buffersAllocated_ keeps repeated teardowns from freeing the frame buffers twice.
    if (buffersAllocated_) {
        kvx::VKVX_FreeFrameBuffers(handle_, &frame_, 1);
        buffersAllocated_ = false;
    }
    std::memset(&frame_, 0, sizeof frame_);
    playback_[0].clear();
    playback_[1].clear();
    // shrink_to_fit releases the buffers' memory, not just their contents.
    playback_[0].shrink_to_fit();
    playback_[1].shrink_to_fit();
    pictureOff_ = true;
}

bool AudioWorkerClass::setUpStream()
{
    tearDownStream();
    std::memset(&info_, 0, sizeof info_);
    // Every new setup cancels any pending recording.
    timeLeft_ = 0;
    outputMissing_ = false;
    if (kvx::VKVX_GetAudioInfo(handle_, &info_) != 0) {
        setStatusText("failed to get audio info");
        return false;
    }
    if (kvx::VKVX_AllocateAudioBuffers(handle_, &frame_, 1) != 0) {
        std::memset(&frame_, 0, sizeof frame_);
        setStatusText("failed to allocate buffers");
        return false;
    }
    buffersAllocated_ = true;
    // Frames whose Format lies outside 100 to 126 are refused.
    if (frame_.Format < 100 || frame_.Format > 126) {
        tearDownStream();
        setStatusText("not supported audio frame format");
        return false;
    }
    // Height is used as the channel count and Width as the samples per channel, as the resolution
    // text prints them.
    channels_ = static_cast<int32_t>(std::clamp<uint32_t>(frame_.Height, 1, 64));
    setResolutionText(QString::asprintf("%d x %d %d Hz", static_cast<int>(frame_.Height),
                                        static_cast<int>(frame_.Width), static_cast<int>(info_.SampleRate)));
    // The library's figure, bounded by what the frame's buffer holds.
    const uint64_t announced = static_cast<uint64_t>(info_.SamplesPerFrame) * info_.Channels;
    const uint64_t held = static_cast<uint64_t>(frame_.Width) * frame_.Height;
    // For example, 1024 announced samples × 2 channels give 2048, while a frame of 1000 × 2 holds
    // 2000, so 2000 is used.
    samplesPerBuffer_ = static_cast<size_t>(std::min(announced, held));
    // The samples are 2 bytes each whatever the announced depth: output and
    // files say 16 bits.
    bytesPerSecond_ = static_cast<uint32_t>(2 * channels_) * info_.SampleRate;
    if (samplesPerBuffer_ == 0 || bytesPerSecond_ == 0 || !frame_.Buffer) {
        tearDownStream();
        setStatusText("not supported audio frame format");
        return false;
    }
    const int32_t r = kvx::VKVX_GetFrame(handle_, &frame_);
    if (r != 0) {
        tearDownStream();
        setStatusText(statusOf(r));
        return false;
    }
    playback_[0].assign(samplesPerBuffer_, 0);
    playback_[1].assign(samplesPerBuffer_, 0);
    // With current_ at 1, the first fill() writes buffer 0 and the second writes buffer 1, so both
    // hold fetched audio and current_ ends at 1.
    current_ = 1;
    fill(false);
    kvx::VKVX_GetFrame(handle_, &frame_);  // result not checked
    fill(false);

    int error = 0;
    // The output is opened only after both buffers are filled, and the two are queued as 0 then 1,
    // so the card starts with two buffers in hand.
    output_ = AudioOutput::open(soundOutputPcm(soundDevice_), static_cast<unsigned>(channels_), info_.SampleRate,
                                samplesPerBuffer_, &error);
    if (output_) {
        output_->followVolume(&volume_);
        output_->queue(0, playback_[0].data(), samplesPerBuffer_);
        output_->queue(1, playback_[1].data(), samplesPerBuffer_);
        outputOpen_ = true;
    } else {
        // No sound output: levels and recordings go on without playback.
        outputMissing_ = true;
        outputError_ = error;
    }
    return true;
}

void AudioWorkerClass::fill(bool recording)
{
    const int target = current_ ^ 1;
    std::vector<int16_t>& buffer = playback_[target];
    const auto* samples = static_cast<const int16_t*>(frame_.Buffer);
    // Without a frame buffer, or with a buffer too small, the old contents stay, but current_
    // still switches.
    if (samples && buffer.size() >= samplesPerBuffer_) {
        std::memcpy(buffer.data(), samples, samplesPerBuffer_ * sizeof(int16_t));
    }
    current_ = target;
    if (recording) {
        record(buffer.data());
    }
}

void AudioWorkerClass::record(const int16_t* samples)
{
    int32_t left = timeLeft_;
    if (left <= 0) {
        return;
    }
    if (!wav_.isOpen()) {
        // The open sets timeLeft_ to 0 on failure below, so one failed open does not retry on
        // every frame.
        openWav();
    }
    if (!wav_.isOpen()) {
        timeLeft_ = 0;
        return;
    }
    if (!wav_.append(samples, samplesPerBuffer_)) {
        // The disk is full (or gone): what was written is kept and finished.
        const QString name = wav_.name();
        closeWav();
        recordNote_ = "Failed to write MMIO " + name;
        setStatusText(recordNote_);
        timeLeft_ = 0;
        return;
    }
    // Milliseconds spent equal samples × 2 bytes × 1000 / bytesPerSecond. For example, 2000
    // samples at 192000 bytes per second give 20 ms, truncated from 20.83, so a recording can run
    // slightly longer than requested.
    const int64_t spent = static_cast<int64_t>(samplesPerBuffer_) * 2000 / bytesPerSecond_;
    left = static_cast<int32_t>(std::max<int64_t>(0, left - spent));
    timeLeft_ = left;
    // The file is closed on the buffer that uses up the time.
    if (left == 0) {
        closeWav();
    }
}

void AudioWorkerClass::openWav()
{
    // The counter is advanced only after a successful open, so a failed name is reused next time.
    const int32_t number = snapshotCounter();
    const QString name = audioFileName(saveFolder(), number);
    const QString folder = QFileInfo(name).path();
    if (!folder.isEmpty()) {
        // mkpath's result is not checked; a folder that cannot be made shows up as CannotCreate.
        QDir().mkpath(folder);
    }
    WavSinkFactory factory;
    {
        std::lock_guard<std::mutex> lock(wavMutex_);
        // The factory is copied under wavMutex_, since setWavSinkFactory runs on the main thread;
        // the copy is used without the lock.
        factory = sinkFactory_;
    }
    switch (wav_.open(factory, name, channels_, static_cast<int>(info_.SampleRate), 16)) {
    case WavFile::OpenResult::Opened:
        advanceSnapshotCounter();
        break;
    case WavFile::OpenResult::CannotCreate:
        recordNote_ = "Failed to open file " + name;
        setStatusText(recordNote_);
        break;
    case WavFile::OpenResult::WriteFailed:
        recordNote_ = "Failed to write MMIO " + name;
        setStatusText(recordNote_);
        break;
    }
}

void AudioWorkerClass::closeWav()
{
    if (!wav_.isOpen()) {
        return;
    }
    const int r = wav_.close();
    // A result of 0 leaves any earlier note in place.
    if (r == 1) {
        recordNote_ = "mmioAscend failed 1";
        setStatusText(recordNote_);
    } else if (r == 2) {
        recordNote_ = "mmioAscend failed 2";
        setStatusText(recordNote_);
    }
}

void AudioWorkerClass::noteOutputMissing()
{
    if (outputMissingTold_) {
        return;
    }
    outputMissingTold_ = true;
    const QString reason = QString::fromLocal8Bit(snd_strerror(outputError_));
    showMessage("No sound output (" + reason + "): the audio is shown and recorded without playback");
}

void AudioWorkerClass::showPanel()
{
    const uint32_t left = volume_ & 0xFFFFu;
    // The volume is read on the worker thread, and only its left half goes to the panel.
    synchronize([this, left] { host_->workerAudioPanel(true, static_cast<int>(left)); });
}

void AudioWorkerClass::run()
{
    bool started = false;
    // An option that failed with a lost connection ends the worker at once.
    while (!terminating() && !connectionLost_) {
        // This keeps levelPicture() off until the stream is set up again.
        pictureOff_ = true;
        const int32_t r = kvx::VKVX_StartCapture(handle_);
        if (r < 0) {
            // A configuration error ends the worker. Other start failures are shown, followed by a
            // 100 ms pause and a retry.
            if (r == VKVX_ERROR_CONFIGURATION) {
                giveUp();
                setStatusText("connection lost");
                break;
            }
            setStatusText(statusOf(r));
            pause100();
            continue;
        }
        // started records that a StopCapture is owed when the loop ends.
        started = true;
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(streamMutex_);
            ok = setUpStream();
        }
        // After a failed setup, capture is started again on the next pass without being stopped
        // first.
        if (!ok) {
            pause100();
            continue;
        }
        if (outputMissing_) {
            noteOutputMissing();
        }
        showPanel();
        pictureOff_ = false;
        setStatusText("Capturing in progress");
        synchronize([this] { host_->workerHideNoSignal(); });
        // true means termination, which the cleanup after the loop handles; false rebuilds the
        // stream and the capture from the start.
        if (!frameLoop() && !terminating()) {
            // A failed fetch: the stream is set up anew from the capture start.
            std::lock_guard<std::mutex> lock(streamMutex_);
            closeWav();
            tearDownStream();
            kvx::VKVX_StopCapture(handle_);
            started = false;
        }
    }
    if (started) {
        kvx::VKVX_StopCapture(handle_);
    }
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        closeWav();
        tearDownStream();
    }
    synchronize([this] { host_->workerHideNoSignal(); });
    synchronize([this] { host_->workerShowResetCapture(); });
}

bool AudioWorkerClass::frameLoop()
{
    while (!terminating()) {
        // With sync on, fetches are paced by playback: a frame is fetched only after a buffer has
        // finished. A timeout loops back, so no frame is fetched while nothing is played.
        if (sync_ && output_ && !waitBufferDone()) {
            continue;
        }
        int32_t r = 0;
        bool success = false;
        for (int attempt = 0; attempt < kRestartAttempts && !terminating(); ++attempt) {
            r = kvx::VKVX_GetFrame(handle_, &frame_);
            // Only a frame size mismatch is retried; any other result ends the attempts, with
            // success only for 0.
            if (r != VKVX_ERROR_FRAME_SIZE_MISMATCH) {
                success = r == 0;
                break;
            }
            // The stream's format changed: set it up again.
            bool ok = false;
            {
                std::lock_guard<std::mutex> lock(streamMutex_);
                closeWav();
                tearDownStream();
                // The restart runs under the lock, and setUpStream() fetches two fresh frames and
                // re-queues them.
                kvx::VKVX_StopCapture(handle_);
                setStatusText("Restarting...");
                const int32_t s = kvx::VKVX_StartCapture(handle_);
                if (s < 0) {
                    setStatusText(statusOf(s));
                    // A failed restart is reported later as "GetFrame" with the start error's
                    // text.
                    r = s;
                } else {
                    ok = setUpStream();
                }
            }
            if (!ok) {
                break;
            }
            pictureOff_ = false;
            if (outputMissing_) {
                noteOutputMissing();
            }
            if (sync_ && output_ && !waitBufferDone()) {
                break;
            }
        }
        if (terminating()) {
            // Returning true here keeps run() from rebuilding the stream during a stop.
            return true;
        }
        pictureOff_ = !success;
        // This also covers five mismatches in a row, which ends with a full restart in run().
        if (!success) {
            setStatusText("GetFrame " + statusOf(r));
            return false;
        }
        ++framesTotal_;
        QString status = "Capturing in progress";
        {
            std::lock_guard<std::mutex> lock(streamMutex_);
            fill(true);
            if (output_) {
                // The buffer just filled goes to the sound card.
                const bool wasDone = output_->headerDone(current_);
                output_->queue(current_, playback_[current_].data(), samplesPerBuffer_);
                if (wasDone) {
                    status = current_ == 0 ? "Ping " : "Pong ";
                }
            }
            if (timeLeft_ > 0) {
                status += " (R) ";
            }
            // A recording failure note replaces the whole status until the next recording request.
            if (!recordNote_.isEmpty()) {
                status = recordNote_;
            }
        }
        setStatusText(status);
    }
    return true;
}

}  // namespace kvx
