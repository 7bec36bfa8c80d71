// AudioWorkerClass runs an audio capture: it applies the page's option list,
// starts the device, fetches audio frames on its own thread, plays them
// through ALSA (two playback buffers that alternate), keeps the level picture
// the main window draws into IMG_Wave and, on request, records a stretch of
// the stream into a WAV file "KVX_Audio_<counter>.wav" in the save folder.
//
// Threads: the main thread creates and destroys the worker, sets the volume,
// copies the level picture and asks for recordings; the worker thread
// captures, fills and queues the playback buffers and writes the WAV file;
// the playback thread of AudioOutput feeds ALSA and signals each buffer that
// has been handed to the sound card.  The stream lock serialises setting the
// stream up and tearing it down (and each buffer fill) against the level
// picture copy; it is never held across a synchronised call.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Workers.h"

namespace kvx {

// ---- WAV file -------------------------------------------------------------

// Where a WAV file's bytes go: a file on disk, or another writer the tests
// put in (a disk that fills up).  write() is all or nothing.
class WavSink {
public:
    virtual ~WavSink() = default;
    virtual bool write(const void* data, size_t bytes) = 0;
    virtual bool seek(uint64_t offset) = 0;
    // Flushes and closes; false when the last bytes could not be written.
    virtual bool close() = 0;
};
// Creates the sink of a file name; null when the file cannot be created.
using WavSinkFactory = std::function<std::unique_ptr<WavSink>(const QString& file)>;
// The normal sink: the file itself (created or truncated, read and write).
std::unique_ptr<WavSink> createFileSink(const QString& file);

// A PCM WAV file being written: the 44-byte header with empty sizes at open,
// the samples as they come, the RIFF and data sizes at close.
class WavFile {
public:
    enum class OpenResult { Opened, CannotCreate, WriteFailed };
    OpenResult open(const WavSinkFactory& factory, const QString& name, int channels, int rate, int bits);
    // Appends samples; false (nothing counted) when the sink refused them.
    bool append(const int16_t* samples, size_t count);
    // Writes the data size, then the RIFF size, and closes: 0 done, 1 the
    // data size could not be written, 2 the RIFF size could not.
    int close();
    bool isOpen() const { return sink_ != nullptr; }
    QString name() const { return name_; }
    uint32_t dataBytes() const { return dataBytes_; }

private:
    std::unique_ptr<WavSink> sink_;
    QString name_;
    uint32_t dataBytes_ = 0;
};

// Name of audio file number `counter` in folder (the folder text unchanged).
QString audioFileName(const QString& folder, int32_t counter);

// ---- sound output (ALSA) --------------------------------------------------

// One playback stream on an ALSA PCM, 16-bit interleaved samples.  Queued
// buffers are copied and played in order by the output's own thread; each
// buffer handed to the sound card sets the buffer-done event (auto-reset) and
// marks its header done.
class AudioOutput {
public:
    // Opens pcm for channels x rate; null and *error (an ALSA code) when it
    // cannot be opened.
    static std::unique_ptr<AudioOutput> open(const std::string& pcm, unsigned channels, unsigned rate,
                                             size_t samplesPerBuffer, int* error);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void queue(int header, const int16_t* samples, size_t count);
    // Waits up to ms for the buffer-done event; clears it when set.
    bool waitDone(int ms);
    // Whether header has been played since it was last queued (cleared by
    // queue()).
    bool headerDone(int header) const;
    // Left volume in the low 16 bits, right in the high 16 bits, read from
    // volume for every buffer played (the value stays the caller's).
    void followVolume(const std::atomic<uint32_t>* volume) { volume_ = volume; }

private:
    AudioOutput() = default;
    void play();

    void* pcm_ = nullptr;  // snd_pcm_t
    unsigned channels_ = 2;
    std::atomic<const std::atomic<uint32_t>*> volume_{nullptr};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable doneCv_;
    std::deque<std::pair<int, std::vector<int16_t>>> queue_;
    bool done_[2] = {true, true};
    bool doneEvent_ = false;
    bool stop_ = false;
};

// The ALSA PCM of a sound device index: -1 the default output, i the i-th
// entry of soundOutputDevices().
std::string soundOutputPcm(int32_t index);
// Names of the sound cards that can play, in order (LB_KVX3_Audio_Devs after
// "Default Audio").
QStringList soundOutputDevices();
// "%6i Hz %i bits" for each of 16 and 24 bits at 44100, 48000, 96000 and
// 192000 Hz that the default output accepts for two channels.
QStringList defaultOutputFormats();

// ---- the worker -----------------------------------------------------------

class AudioWorkerClass : public WorkerClass {
    Q_OBJECT
public:
    // Applies the option list at once (main thread).  The thread starts with
    // start() once the main window has set the sync flag, the save folder
    // and the volume.
    AudioWorkerClass(VKVX_HANDLE handle, int32_t pictureWidth, const OptionList& options, int32_t soundDevice,
                     uint32_t deviceType, WorkerHost* host);
    ~AudioWorkerClass() override;

    void setSync(bool on) { sync_ = on; }
    bool sync() const { return sync_.load(); }
    // Output volume, left in the low 16 bits and right in the high 16 bits;
    // kept for every output the worker opens.
    void setVolume(uint32_t volume);
    uint32_t volume() const { return volume_.load(); }
    bool outputOpen() const { return outputOpen_.load(); }
    bool pictureOn() const { return !pictureOff_.load(); }

    // The level picture: the first picture width samples per channel of the
    // buffer filled last.  False while no stream is set up.
    struct LevelPicture {
        std::vector<int16_t> samples;  // interleaved
        int channels = 0;
        int width = 0;
    };
    bool levelPicture(LevelPicture* picture) const;

    // Recording (main thread asks, the worker counts down).
    void requestRecording(int32_t milliseconds);
    int32_t recordingTimeLeft() const { return timeLeft_.load(); }
    // The WAV writer (tests put in writers that fail).
    void setWavSinkFactory(WavSinkFactory factory);
    // Frames fetched with success since the start.
    int64_t framesTaken() const { return framesTotal_.load(); }

protected:
    void run() override;

private:
    bool setUpStream();   // stream lock held
    void tearDownStream();  // stream lock held
    void fill(bool record);  // the frame just received into the next buffer
    void record(const int16_t* samples);
    void openWav();
    void closeWav();
    bool frameLoop();  // false when it ended on a failed fetch
    bool waitBufferDone();
    void pause100();
    void showPanel();
    void noteOutputMissing();

    int32_t pictureWidth_;
    int32_t soundDevice_;
    std::atomic<bool> sync_{true};
    std::atomic<uint32_t> volume_{0xFFFFFFFFu};
    std::atomic<bool> outputOpen_{false};
    std::atomic<bool> pictureOff_{true};
    std::atomic<int32_t> timeLeft_{0};
    std::atomic<int64_t> framesTotal_{0};

    mutable std::mutex streamMutex_;
    VKVX_FRAME frame_;
    VKVX_AUDIO_INFO info_;
    bool buffersAllocated_ = false;
    int32_t channels_ = 0;
    size_t samplesPerBuffer_ = 0;
    uint32_t bytesPerSecond_ = 0;
    std::vector<int16_t> playback_[2];
    int current_ = 1;
    std::unique_ptr<AudioOutput> output_;
    bool outputMissing_ = false;   // this setup found no sound output
    int outputError_ = 0;
    bool outputMissingTold_ = false;
    QString recordNote_;  // a recording failure, shown until the next recording

    std::mutex wavMutex_;  // the sink factory
    WavSinkFactory sinkFactory_;
    WavFile wav_;
};

}  // namespace kvx
