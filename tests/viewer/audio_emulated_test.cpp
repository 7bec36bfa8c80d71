// The audio worker against libVKVX.so.1 and its emulated device, with an
// ALSA configuration of the test's own: a "file" PCM that captures from a
// file of its input and plays into nothing, so no sound card is needed.  The
// emulated device gives a 1 kHz tone (amplitude 30000) on the first channel.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <memory>

#include "ApiBinding.h"
#include "AudioTestSupport.h"
#include "MainWindow.h"
#include "ViewerTestSupport.h"

namespace {

// The library stays mapped for the whole test process (see emulated_test).
[[maybe_unused]] void* const g_pinned = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NODELETE);

using kvxtest::waitFor;

constexpr int kSamples = 4096;
constexpr int kShortFrame = 256;

class EmulatedAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        // Four seconds of quiet stereo input for the capture side.
        const std::string raw = (dir.path() + "/input.raw").toStdString();
        std::ofstream in(raw, std::ios::binary);
        const std::vector<char> zeros(44100 * 4 * 4, 0);
        in.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        in.close();
        kvxtest::useAlsaConfig(dir, "asound.conf",
                               "pcm.!default {\n type file\n slave.pcm \"silent\"\n file \"/dev/null\"\n infile \"" +
                                   raw + "\"\n format \"raw\"\n}\npcm.silent { type null }\n");
        window = std::make_unique<kvx::TForm1>();
        ASSERT_TRUE(window->apiReady()) << dialogs.errors.join("; ").toStdString();
        window->show();
        ASSERT_TRUE(waitFor([&] { return !buttons().isEmpty(); }));
        // One operation mode: the device opens at once with a video run.
        buttons().last()->click();
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    }
    void TearDown() override { window.reset(); }

    QList<QPushButton*> buttons() const
    {
        return window->BTGR_Devices->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    // The audio page's start: the video run ends, the audio worker takes
    // frames.
    kvx::AudioWorkerClass* startAudio(int samples = kSamples)
    {
        window->pages.EDT_KVX3_AudioBuffer->setText(QString::number(samples));
        window->pages.BitBtn5->click();
        kvx::AudioWorkerClass* worker = window->audioWorker();
        if (!worker) {
            return nullptr;
        }
        worker->setSaveFolder(dir.path() + "/");
        if (!waitFor([&] { return worker->framesTaken() > 0; }, 8000)) {
            return nullptr;
        }
        return worker;
    }
    QString nextFile() const { return kvx::audioFileName(dir.path() + "/", kvx::snapshotCounter()); }

    QTemporaryDir dir;
    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

TEST_F(EmulatedAudio, RecordingCarriesTheEmulatedTone)
{
    kvx::TForm1& w = *window;
    kvx::AudioWorkerClass* worker = startAudio();
    ASSERT_NE(worker, nullptr) << worker << " " << w.statusPanelText(3).toStdString();
    EXPECT_EQ(w.captureWorker(), nullptr);
    EXPECT_TRUE(worker->outputOpen());
    EXPECT_EQ(worker->resolutionText(), QString("2 x %1 44100 Hz").arg(kSamples));

    const QString file = nextFile();
    kvxtest::recordThroughDialog(w, 1000);
    ASSERT_TRUE(waitFor([&] { return kvxtest::finished(kvxtest::readWavHeader(file)); }, 10000))
        << worker->statusText().toStdString();
    const int frames = kvxtest::framesFor(1000, kSamples);
    EXPECT_EQ(kvxtest::soxiValue(file, "-r"), 44100);
    EXPECT_EQ(kvxtest::soxiValue(file, "-c"), 2);
    EXPECT_EQ(kvxtest::soxiValue(file, "-b"), 16);
    EXPECT_EQ(kvxtest::soxiValue(file, "-s"), frames * kSamples);
    auto tone = kvxtest::soxStat(file, 1);
    EXPECT_NEAR(tone["Rough   frequency"], 1000, 30);
    EXPECT_NEAR(tone["Maximum amplitude"], 30000.0 / 32768, 0.01);
    auto input = kvxtest::soxStat(file, 2);  // the quiet input file
    EXPECT_LT(input["Maximum amplitude"], 0.01);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
    EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join("; ").toStdString();
}

// Stop, close the device or close the window while a recording runs: the
// worker is joined and the file written so far is finished.
TEST_F(EmulatedAudio, EndingTheRunWhileRecordingJoinsAndFinishesTheFile)
{
    enum Ending { Stop, CloseDevice, CloseWindow };
    for (Ending ending : {Stop, CloseDevice, CloseWindow}) {
        SCOPED_TRACE(ending);
        kvx::TForm1& w = *window;
        if (!w.deviceHandle()) {
            ASSERT_TRUE(waitFor([&] { return !buttons().isEmpty() && w.BTN_RescanDevices->isEnabled(); }));
            buttons().last()->click();
            ASSERT_TRUE(waitFor([&] { return w.deviceHandle() != nullptr; }));
        }
        // The emulated device delivers faster than real time here: small
        // frames and a recording that outlasts the test.
        kvx::AudioWorkerClass* worker = startAudio(kShortFrame);
        ASSERT_NE(worker, nullptr) << w.statusPanelText(3).toStdString();
        const QString file = nextFile();
        const int32_t counter = kvx::snapshotCounter();
        worker->requestRecording(INT32_MAX);
        ASSERT_TRUE(waitFor([&] {
            return kvx::snapshotCounter() == counter + 1 && QFileInfo(file).size() > 44 + 2 * kShortFrame * 4;
        }, 8000));
        ASSERT_GT(worker->recordingTimeLeft(), 0);
        switch (ending) {
        case Stop:
            w.StopCapture1->trigger();
            EXPECT_EQ(w.audioWorker(), nullptr);
            EXPECT_TRUE(w.pages.BitBtn5->isEnabled());
            EXPECT_NE(w.deviceHandle(), nullptr);
            break;
        case CloseDevice:
            w.CloseDevice1->trigger();
            EXPECT_EQ(w.audioWorker(), nullptr);
            EXPECT_EQ(w.deviceHandle(), nullptr);
            break;
        case CloseWindow:
            w.close();
            EXPECT_EQ(w.audioWorker(), nullptr);
            EXPECT_FALSE(kvx::ApiLibraryLoaded());
            window.reset();
            break;
        }
        const kvxtest::WavHeader h = kvxtest::readWavHeader(file);
        EXPECT_TRUE(kvxtest::finished(h)) << h.dataSize << " " << h.fileSize;
        EXPECT_GT(h.dataSize, 0u);
        EXPECT_EQ(h.dataSize % (kShortFrame * 4), 0u);
        EXPECT_EQ(kvxtest::soxiValue(file, "-s"), static_cast<long>(h.dataSize / 4));
    }
}

}  // namespace
