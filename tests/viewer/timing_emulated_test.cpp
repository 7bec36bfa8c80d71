// The timing measurement against libVKVX.so.1 and its emulated device, whose
// timing mode delivers 58 values per lane, each a fresh pseudo-random number:
// every lane differs from the others and from itself a moment before.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <climits>
#include <cstring>
#include <memory>

#include "ApiBinding.h"
#include "MainWindow.h"
#include "TimingWorker.h"
#include "ViewerTestSupport.h"

namespace {

// The library stays mapped for the whole test process (see emulated_test).
[[maybe_unused]] void* const g_pinned = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NODELETE);

using kvxtest::waitFor;

class EmulatedTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        window = std::make_unique<kvx::TForm1>();
        ASSERT_TRUE(window->apiReady()) << dialogs.errors.join("; ").toStdString();
        window->Timer1->stop();  // the tests step the page
    }
    void TearDown() override { window.reset(); }

    QList<QPushButton*> deviceButtons() const
    {
        return window->BTGR_Devices->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    // The record of the emulated device.
    bool emulatedDevice(VKVX_DEVICE_INFO* out) const
    {
        const int32_t n = kvx::VKVX_EnumDevices(nullptr, 0);
        if (n <= 0) {
            return false;
        }
        std::vector<VKVX_DEVICE_INFO> list(static_cast<size_t>(n));
        const int32_t m = kvx::VKVX_EnumDevices(list.data(), n);
        for (int32_t i = 0; i < std::min(n, m); ++i) {
            if (std::strcmp(list[static_cast<size_t>(i)].SerialNumber, "EMU001") == 0) {
                *out = list[static_cast<size_t>(i)];
                return true;
            }
        }
        return false;
    }

    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

// The device opened in its timing mode (2): the worker reads its four lanes,
// the lane-to-lane test finds lane 1 different from lane 0 and, after the
// warm-up, the time-stability test finds a value of lane 0 changed.
TEST_F(EmulatedTiming, WorkerReadsEveryLaneAndBothTestsSeeTheChangingValues)
{
    VKVX_DEVICE_INFO info{};
    ASSERT_TRUE(emulatedDevice(&info));
    int32_t status = 0;
    VKVX_HANDLE h = kvx::VKVX_OpenDevice(&info, 2, &status);
    ASSERT_NE(h, nullptr) << status;
    const int32_t P = kvx::VKVX_GetVideoTimingData(h, 0, nullptr, 0);
    ASSERT_EQ(P, 58);
    {
        auto worker = std::make_unique<kvx::TimingWorkerClass>(h, P, kvx::OptionList{{6, 4}, {3, 2}, {7, 2}, {14, 0}},
                                                               1, info.DeviceType, window.get());
        ASSERT_EQ(worker->channels(), 4);
        ASSERT_TRUE(waitFor([&] { return worker->blocksRead() > 40; }));
        EXPECT_FALSE(worker->readingEnded()) << worker->resultText().toStdString();
        {
            const auto lock = worker->lockTable();
            for (int32_t c = 0; c < 4; ++c) {
                bool any = false;
                for (int32_t i = 0; i < P; ++i) {
                    any = any || worker->value(c, i) != 0;
                }
                EXPECT_TRUE(any) << "lane " << c;
            }
        }
        ASSERT_TRUE(kvx::configureTimingTests("5", "", 1, 5, nullptr));
        {
            const auto lock = worker->lockTable();
            EXPECT_FALSE(worker->evaluationStep());
            EXPECT_EQ(worker->resultText(), "VS_HIGH between lane 0 and lane 1");
            EXPECT_EQ(worker->statusText(), "Error");
        }
        ASSERT_TRUE(kvx::configureTimingTests("", "42", 1, 5, nullptr));
        {
            const auto lock = worker->lockTable();
            EXPECT_TRUE(worker->evaluationStep());
            EXPECT_EQ(worker->resultText(), "Testing... 1/5");  // references of the new list
        }
        const int64_t read = worker->blocksRead();
        ASSERT_TRUE(waitFor([&] { return worker->blocksRead() > read + 8; }));
        {
            const auto lock = worker->lockTable();
            EXPECT_FALSE(worker->evaluationStep());
            EXPECT_EQ(worker->resultText(), "CRC_RED of lane 0");
        }
    }  // joined here
    EXPECT_EQ(kvx::VKVX_CloseDevice(h), 0);
}

// Through the window: the emulated device starts its video run at once;
// "Start Measurement" replaces it with the timing worker, whose values fill
// the raw grid (57 rows; the 58th value has none).  Closing the device and
// closing the window while it reads join the worker.
TEST_F(EmulatedTiming, WindowMeasuresCloseAndEndWhileReading)
{
    kvx::TForm1& w = *window;
    w.show();
    ASSERT_TRUE(waitFor([&] { return !deviceButtons().isEmpty(); }));
    deviceButtons().last()->click();
    ASSERT_TRUE(waitFor([&] { return w.deviceHandle() != nullptr && w.captureWorker() != nullptr; }));
    w.pages.RG_Vx1_LanesC->setItemIndex(1);  // 2 lanes
    QTimer::singleShot(0, w.OptionsForm, [&w] { w.OptionsForm->BTN_OK->click(); });
    w.StartTimeMeasurement();
    EXPECT_EQ(w.captureWorker(), nullptr);
    kvx::TimingWorkerClass* t = w.timingWorker();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->parameters(), 58);
    EXPECT_EQ(t->channels(), 2);
    EXPECT_TRUE(w.PNL_Time_Data->isVisible());
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 2, 0), "Lane 2");
    ASSERT_TRUE(waitFor([&] { return t->blocksRead() > 10; }));
    w.PAGE_Timing_Data->setCurrentWidget(w.TAB_Timing_Raw);
    for (int c = 1; c <= 2; ++c) {
        for (int r = 1; r <= 57; ++r) {
            EXPECT_FALSE(kvx::gridCell(w.GRD_TimingData, c, r).isEmpty()) << c << "," << r;
        }
    }
    EXPECT_NE(kvx::gridCell(w.GRD_TimingData, 1, 27), kvx::gridCell(w.GRD_TimingData, 2, 27));
    // The default lane-to-lane list: the first id, VS_HIGH, differs.
    w.refreshTimingPage(true);
    EXPECT_EQ(t->resultText(), "VS_HIGH between lane 0 and lane 1");
    EXPECT_EQ(t->statusText(), "Error");

    w.CloseDevice1->trigger();
    EXPECT_EQ(w.timingWorker(), nullptr);
    EXPECT_EQ(w.deviceHandle(), nullptr);
    EXPECT_FALSE(w.PNL_Time_Data->isVisible());
    // Again, and the window closes while the worker reads.
    ASSERT_TRUE(waitFor([&] { return !deviceButtons().isEmpty() && w.BTN_RescanDevices->isEnabled(); }));
    deviceButtons().last()->click();
    ASSERT_TRUE(waitFor([&] { return w.deviceHandle() != nullptr; }));
    w.StartTimeMeasurement();  // OK was pressed once: no dialog
    ASSERT_NE(w.timingWorker(), nullptr);
    const int64_t before = w.timingWorker()->blocksRead();
    ASSERT_TRUE(waitFor([&] { return w.timingWorker()->blocksRead() > before + 4; }));
    w.close();
    EXPECT_EQ(w.timingWorker(), nullptr);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
}

}  // namespace
