// The audio page and the audio worker against the scripted test library (a
// 1 kHz tone on both channels), with ALSA configurations of the test's own:
// an output that writes what it plays into a file, and an output that cannot
// be opened (no sound card).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "ApiBinding.h"
#include "AudioTestSupport.h"
#include "FakeApi.h"
#include "MainWindow.h"
#include "ViewerTestSupport.h"

namespace {

using kvxtest::waitFor;

constexpr int kSamples = 4096;                   // per channel and frame
constexpr uint32_t kFrameBytes = kSamples * 2 * 2;  // 2 channels, 2 bytes

// An output that writes what it plays into a file of the folder.
std::string playedConfig(const QTemporaryDir& dir)
{
    return "pcm.!default {\n type file\n slave.pcm \"silent\"\n file \"" + (dir.path() + "/played.raw").toStdString() +
           "\"\n format \"raw\"\n}\npcm.silent { type null }\n";
}
const char* const kNoCard = "pcm.!default { type hw card 97 }\nctl.!default { type hw card 97 }\n";

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        kvxtest::useAlsaConfig(dir, "played.conf", playedConfig(dir));
        fake_ = dlopen(VIEWER_FAKE_API, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
    }
    void TearDown() override
    {
        if (fake_) {
            fn<FakeApi_HoldFrames_fn>("FakeApi_HoldFrames")(0);
        }
        window.reset();
        if (fake_) {
            EXPECT_EQ(fn<FakeApi_LiveBuffers_fn>("FakeApi_LiveBuffers")(), 0);
            dlclose(fake_);
        }
    }
    template <typename F>
    F fn(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(fake_, name));
    }
    int32_t count(const char* entry) const { return fn<FakeApi_Count_fn>("FakeApi_Count")(entry); }
    QList<QPushButton*> buttons(QWidget* group) const
    {
        return group->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The emulated device in its audio mode, the audio page shown.
    void openAudioPage()
    {
        fn<FakeApi_Reset_fn>("FakeApi_Reset")(kFakeEmulatedModes);
        window = std::make_unique<kvx::TForm1>(QString(), VIEWER_FAKE_API);
        ASSERT_TRUE(window->apiReady());
        window->show();
        ASSERT_TRUE(waitFor([&] { return count("VKVX_EnumDevices") > 0 && !window->InitTimer->isActive(); }));
        buttons(window->BTGR_Devices).at(0)->click();
        buttons(window->BTGR_Modes).at(1)->click();
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
        window->pages.EDT_KVX3_AudioBuffer->setText(QString::number(kSamples));
    }
    // Starts the audio run from the page and waits for frames; recordings go
    // to the test's folder.
    kvx::AudioWorkerClass* startAudio()
    {
        window->pages.BitBtn5->click();
        kvx::AudioWorkerClass* worker = window->audioWorker();
        if (!worker) {
            return nullptr;
        }
        worker->setSaveFolder(dir.path() + "/");
        if (!waitFor([&] { return worker->framesTaken() > 0 && worker->pictureOn(); })) {
            return nullptr;
        }
        return worker;
    }
    QString nextFile() const { return kvx::audioFileName(dir.path() + "/", kvx::snapshotCounter()); }

    QTemporaryDir dir;
    void* fake_ = nullptr;
    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

// Start, level panel, volume slider and a recording through the dialog: the
// file has the stream's format, the frames the duration asks for, and the
// tone.
TEST_F(AudioTest, StartShowsLevelsAndRecordsTheToneToAWavFile)
{
    openAudioPage();
    kvx::TForm1& w = *window;
    EXPECT_TRUE(w.pages.BitBtn5->isEnabled());
    EXPECT_TRUE(w.pages.BitBtn5->toolTip().isEmpty());
    EXPECT_FALSE(w.PNL_Volume->isVisible());
    // The formats the default output accepts, and the device list.
    EXPECT_EQ(w.pages.LB_KVX3_Audio_Devs->item(0)->text(), "Default Audio");
    EXPECT_EQ(w.pages.LB_KVX3_Audio_Devs->currentRow(), 0);
    EXPECT_FALSE(w.pages.LB_KVX3_Audio_Caps->findItems(" 44100 Hz 16 bits", Qt::MatchExactly).isEmpty());
    kvx::AudioWorkerClass* worker = startAudio();
    ASSERT_NE(worker, nullptr) << w.statusPanelText(3).toStdString();
    EXPECT_EQ(w.captureWorker(), nullptr);
    EXPECT_TRUE(worker->sync());
    EXPECT_TRUE(worker->outputOpen());
    ASSERT_TRUE(waitFor([&] { return w.PNL_Volume->isVisible() && w.IMG_Wave->isVisible(); }));
    // The slider at 75 of 100 is a quarter of the full volume on both
    // channels, and the panel leaves it there.
    EXPECT_EQ(w.SCR_Volume->value(), 75);
    EXPECT_EQ(worker->volume(), 16384u | (16384u << 16));
    // The sound card gets the tone at a quarter of its level.
    QFile played(dir.path() + "/played.raw");
    ASSERT_TRUE(waitFor([&] { return played.size() >= kFrameBytes; }));
    ASSERT_TRUE(played.open(QIODevice::ReadOnly));
    const QByteArray bytes = played.read(kFrameBytes);
    int peak = 0;
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.constData() + i, 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_NEAR(peak, 20000 * 16384 / 65535, 2);
    w.SCR_Volume->setValue(0);
    EXPECT_EQ(worker->volume(), 0xFFFFFFFFu);
    w.SCR_Volume->setValue(100);
    EXPECT_EQ(worker->volume(), 0u);
    ASSERT_TRUE(waitFor([&] { return w.statusPanelText(2) == QString("2 x %1 44100 Hz").arg(kSamples); }, 3000))
        << w.statusPanelText(2).toStdString();
    EXPECT_TRUE(w.statusPanelText(3) == "Ping " || w.statusPanelText(3) == "Pong " ||
                w.statusPanelText(3) == "Capturing in progress")
        << w.statusPanelText(3).toStdString();

    // The level picture: white with black sample lines (red while no stream).
    kvx::AudioWorkerClass::LevelPicture picture;
    ASSERT_TRUE(worker->levelPicture(&picture));
    EXPECT_EQ(picture.channels, 2);
    EXPECT_EQ(picture.width, 228);
    ASSERT_TRUE(waitFor([&] {
        const QImage img = w.IMG_Wave->pixmap().toImage();
        return img.size() == QSize(228, 110) && img.pixelColor(114, 2) == QColor(Qt::white);
    }, 3000));
    const QImage wave = w.IMG_Wave->pixmap().toImage();
    int black = 0;
    for (int x = 0; x < wave.width(); ++x) {
        for (int y = 0; y < wave.height(); ++y) {
            black += wave.pixelColor(x, y) == QColor(Qt::black);
        }
    }
    EXPECT_GT(black, 228);

    // Cancelling the dialog changes nothing.
    const int32_t counter = kvx::snapshotCounter();
    kvxtest::recordThroughDialog(w, 1000, false);
    EXPECT_EQ(worker->recordingTimeLeft(), 0);

    const QString file = nextFile();
    kvxtest::recordThroughDialog(w, 1000);
    ASSERT_TRUE(waitFor([&] { return kvx::snapshotCounter() == counter + 1 && worker->recordingTimeLeft() == 0; }));
    ASSERT_TRUE(waitFor([&] { return kvxtest::finished(kvxtest::readWavHeader(file)); }));
    const kvxtest::WavHeader h = kvxtest::readWavHeader(file);
    EXPECT_EQ(h.tag, 1);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.rate, 44100u);
    EXPECT_EQ(h.bits, 16);
    EXPECT_EQ(h.blockAlign, 4);
    EXPECT_EQ(h.byteRate, 176400u);
    const int frames = kvxtest::framesFor(1000, kSamples);
    EXPECT_EQ(frames, 11);
    EXPECT_EQ(h.dataSize, static_cast<uint32_t>(frames) * kFrameBytes);
    EXPECT_EQ(kvxtest::soxiValue(file, "-r"), 44100);
    EXPECT_EQ(kvxtest::soxiValue(file, "-c"), 2);
    EXPECT_EQ(kvxtest::soxiValue(file, "-b"), 16);
    EXPECT_EQ(kvxtest::soxiValue(file, "-s"), frames * kSamples);
    for (int channel : {1, 2}) {
        auto stat = kvxtest::soxStat(file, channel);
        EXPECT_NEAR(stat["Rough   frequency"], 1000, 30) << channel;
        EXPECT_NEAR(stat["Maximum amplitude"], 20000.0 / 32768, 0.01) << channel;
    }
    // The recording-time display follows the worker.
    ASSERT_TRUE(waitFor([&] { return w.BTN_Record->isEnabled() && w.LBL_RecordingTime->text() == "..."; }, 3000));

    // Stop: the worker is joined, the device stopped and the panel hidden.
    w.StopCapture1->trigger();
    EXPECT_EQ(w.audioWorker(), nullptr);
    EXPECT_FALSE(w.PNL_Volume->isVisible());
    EXPECT_GE(count("VKVX_StopCapture"), 1);
    EXPECT_EQ(fn<FakeApi_LiveBuffers_fn>("FakeApi_LiveBuffers")(), 0);
    EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join("|").toStdString();
}

// A recording takes frames until its time is used up: each frame counts its
// samples x 2000 / bytes per second milliseconds.
TEST_F(AudioTest, RecordingLengthFollowsTheFrameSize)
{
    struct Case {
        int samples;
        int ms;
        int frames;
    };
    for (const Case& c : {Case{16384, 5000, 14}, Case{1024, 100, 5}, Case{4096, 100, 2}}) {
        SCOPED_TRACE(c.samples);
        openAudioPage();
        window->pages.EDT_KVX3_AudioBuffer->setText(QString::number(c.samples));
        kvx::AudioWorkerClass* worker = startAudio();
        ASSERT_NE(worker, nullptr);
        const QString file = nextFile();
        worker->requestRecording(c.ms);
        ASSERT_TRUE(waitFor([&] { return kvxtest::finished(kvxtest::readWavHeader(file)); }));
        EXPECT_EQ(kvxtest::readWavHeader(file).dataSize, static_cast<uint32_t>(c.frames * c.samples * 4));
        EXPECT_EQ(kvxtest::soxiValue(file, "-s"), c.frames * c.samples);
        window.reset();
    }
}

// Without a sound output the viewer says so once, and still shows levels and
// records.
TEST_F(AudioTest, NoSoundCardStillShowsLevelsAndRecords)
{
    kvxtest::useAlsaConfig(dir, "nocard.conf", kNoCard);
    openAudioPage();
    kvx::TForm1& w = *window;
    EXPECT_TRUE(w.pages.LB_KVX3_Audio_Caps->count() == 0);
    kvx::AudioWorkerClass* worker = startAudio();
    ASSERT_NE(worker, nullptr) << w.statusPanelText(3).toStdString();
    EXPECT_FALSE(worker->outputOpen());
    ASSERT_EQ(dialogs.infos.size(), 1) << dialogs.infos.join("|").toStdString();
    EXPECT_TRUE(dialogs.infos[0].startsWith("No sound output")) << dialogs.infos[0].toStdString();
    kvx::AudioWorkerClass::LevelPicture picture;
    EXPECT_TRUE(worker->levelPicture(&picture));

    const QString file = nextFile();
    worker->requestRecording(500);
    ASSERT_TRUE(waitFor([&] { return kvxtest::finished(kvxtest::readWavHeader(file)); }));
    EXPECT_EQ(kvxtest::soxiValue(file, "-s"), kvxtest::framesFor(500, kSamples) * kSamples);

    // The stream set up again after a failed fetch: no second message.
    const int32_t setups = count("VKVX_GetAudioInfo");
    const int32_t fail[] = {VKVX_ERROR_TIMEOUT};
    fn<FakeApi_ScriptGetFrame_fn>("FakeApi_ScriptGetFrame")(fail, 1);
    ASSERT_TRUE(waitFor([&] { return count("VKVX_GetAudioInfo") > setups && worker->pictureOn(); }));
    EXPECT_EQ(dialogs.infos.size(), 1);
}

// A fetch that fails, or a stream whose format changes, while recording: the
// file written so far is finished, and the status says what happened.
TEST_F(AudioTest, FetchFailureOrFormatChangeWhileRecordingFinishesTheFile)
{
    struct Case {
        int32_t result;
        QString status;
    };
    const Case cases[] = {
        {VKVX_ERROR_USB_IO, "GetFrame " + QString::fromStdString(kvx::ApiStatusText(VKVX_ERROR_USB_IO))},
        {VKVX_ERROR_FRAME_SIZE_MISMATCH, "Restarting..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        openAudioPage();
        kvx::AudioWorkerClass* worker = startAudio();
        ASSERT_NE(worker, nullptr);
        const auto hold = fn<FakeApi_HoldFrames_fn>("FakeApi_HoldFrames");
        hold(1);
        // The worker's next fetch waits at the hold.
        ASSERT_TRUE(waitFor([&] { return fn<FakeApi_HeldFetches_fn>("FakeApi_HeldFetches")() == 1; }));
        const QString file = nextFile();
        worker->requestRecording(30000);
        // While recording, the time left shows and "Record" waits.
        ASSERT_TRUE(waitFor([&] { return !window->BTN_Record->isEnabled(); }, 3000));
        EXPECT_EQ(window->LBL_RecordingTime->text(), "-30.000 s");
        // Three frames, the failure, then the fetches wait.
        const int32_t script[] = {0, 0, 0, c.result};
        fn<FakeApi_ScriptGetFrame_fn>("FakeApi_ScriptGetFrame")(script, 4);
        hold(2);
        ASSERT_TRUE(waitFor([&] { return fn<FakeApi_ScriptLeft_fn>("FakeApi_ScriptLeft")() == 0; }));
        ASSERT_TRUE(waitFor([&] { return worker->statusText() == c.status; }, 3000)) << worker->statusText().toStdString();
        const kvxtest::WavHeader h = kvxtest::readWavHeader(file);
        EXPECT_TRUE(kvxtest::finished(h));
        EXPECT_EQ(h.dataSize, 3 * kFrameBytes);
        EXPECT_EQ(kvxtest::soxiValue(file, "-s"), 3 * kSamples);
        EXPECT_EQ(worker->recordingTimeLeft(), 0);
        // The stream was torn down before it was set up again.
        EXPECT_EQ(fn<FakeApi_LiveBuffers_fn>("FakeApi_LiveBuffers")(), 1);
        hold(0);
        window.reset();
        EXPECT_EQ(fn<FakeApi_LiveBuffers_fn>("FakeApi_LiveBuffers")(), 0);
    }
}

// A sink that takes bytes up to a size, like a disk that fills up.
class FillingSink : public kvx::WavSink {
public:
    FillingSink(std::unique_ptr<kvx::WavSink> file, uint64_t room) : file_(std::move(file)), room_(room) {}
    bool write(const void* data, size_t bytes) override
    {
        if (at_ + bytes > room_) {
            return false;
        }
        if (!file_->write(data, bytes)) {
            return false;
        }
        at_ += bytes;
        end_ = std::max(end_, at_);
        return true;
    }
    bool seek(uint64_t offset) override
    {
        at_ = offset;
        return file_->seek(offset);
    }
    bool close() override { return file_->close(); }

private:
    std::unique_ptr<kvx::WavSink> file_;
    uint64_t room_;
    uint64_t at_ = 0;
    uint64_t end_ = 0;
};

// A full disk ends the recording with what was written kept; a folder that
// cannot be made gives no file and leaves the counter.
TEST_F(AudioTest, FullDiskAndUnwritableFolder)
{
    openAudioPage();
    kvx::AudioWorkerClass* worker = startAudio();
    ASSERT_NE(worker, nullptr);
    worker->setWavSinkFactory([](const QString& name) -> std::unique_ptr<kvx::WavSink> {
        auto file = kvx::createFileSink(name);
        if (!file) {
            return nullptr;
        }
        return std::make_unique<FillingSink>(std::move(file), 44 + 2 * kFrameBytes + kFrameBytes / 2);
    });
    const int32_t counter = kvx::snapshotCounter();
    const QString file = nextFile();
    worker->requestRecording(30000);
    ASSERT_TRUE(waitFor([&] { return worker->recordingTimeLeft() == 0; }));
    ASSERT_TRUE(waitFor([&] { return window->statusPanelText(3) == "Failed to write MMIO " + file; }, 3000))
        << window->statusPanelText(3).toStdString();
    const kvxtest::WavHeader h = kvxtest::readWavHeader(file);
    EXPECT_TRUE(kvxtest::finished(h));
    EXPECT_EQ(h.dataSize, 2 * kFrameBytes);
    EXPECT_EQ(kvxtest::soxiValue(file, "-s"), 2 * kSamples);
    EXPECT_EQ(kvx::snapshotCounter(), counter + 1);

    // A folder below a plain file cannot be made, whoever runs the test.
    worker->setWavSinkFactory(nullptr);
    QFile plain(dir.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    worker->setSaveFolder(dir.path() + "/plain/");
    const QString missing = kvx::audioFileName(dir.path() + "/plain/", kvx::snapshotCounter());
    worker->requestRecording(1000);
    ASSERT_TRUE(waitFor([&] { return worker->statusText() == "Failed to open file " + missing; }))
        << worker->statusText().toStdString();
    EXPECT_EQ(worker->recordingTimeLeft(), 0);
    EXPECT_EQ(kvx::snapshotCounter(), counter + 1);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// -23 from an option, or -17 from the capture start, ends the worker; the
// main window then closes the device ("Connection Lost").
TEST_F(AudioTest, LostConnectionEndsTheWorkerAndClosesTheDevice)
{
    struct Case {
        const char* entry;
        int32_t result;
        QString status;
        int32_t optionsApplied;  // of three
        int32_t starts;
    };
    const Case cases[] = {
        {"VKVX_SetOption", VKVX_ERROR_USB_IO, "Error -23", 1, 0},
        {"VKVX_StartCapture", VKVX_ERROR_CONFIGURATION, "connection lost", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        openAudioPage();
        fn<FakeApi_SetResult_fn>("FakeApi_SetResult")(c.entry, c.result);
        const int32_t options = count("VKVX_SetOption");
        window->pages.BitBtn5->click();
        kvx::AudioWorkerClass* worker = window->audioWorker();
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(count("VKVX_SetOption"), options + c.optionsApplied);
        ASSERT_TRUE(waitFor([&] { return worker->connectionLost(); }));
        EXPECT_EQ(worker->statusText(), c.status);
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() == nullptr; }, 4000));
        EXPECT_EQ(window->audioWorker(), nullptr);
        EXPECT_EQ(window->statusPanelText(3), "Connection Lost");
        EXPECT_EQ(count("VKVX_StartCapture"), c.starts);
        EXPECT_EQ(count("VKVX_CloseDevice"), 1);
        window.reset();
    }
}

}  // namespace
