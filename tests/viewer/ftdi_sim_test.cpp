// The main window against libVKVX.so.1 with the simulated FTDI bench
// (VKVX_SIMULATION = sim/scenarios/ftdi-bench.json): the LVDS page captures
// from a simulated LVDS instrument whose blank FPGAs the open programs, and
// the timing page measures a simulated V-by-One instrument and a V-by-One
// sync chain of three, lane by lane.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <memory>

#include "ApiBinding.h"
#include "MainWindow.h"
#include "TimingWorker.h"
#include "ViewerTestSupport.h"

namespace {

// The library stays mapped for the whole test process (see emulated_test).
[[maybe_unused]] void* const g_pinned = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NODELETE);

using kvxtest::waitFor;

class SimulatedFtdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        window = std::make_unique<kvx::TForm1>();
        ASSERT_TRUE(window->apiReady()) << dialogs.errors.join("; ").toStdString();
        window->show();
        ASSERT_TRUE(waitFor([&] { return !buttons(window->BTGR_Devices).isEmpty(); }, 20000));
    }
    void TearDown() override { window.reset(); }

    static QList<QPushButton*> buttons(QWidget* group)
    {
        return group->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    // Clicks the device button whose caption names serial, then the mode.
    bool open(const QString& serial, int mode)
    {
        QPushButton* device = nullptr;
        for (QPushButton* b : buttons(window->BTGR_Devices)) {
            if (b->text().contains("[" + serial + "]")) device = b;
        }
        if (!device) {
            ADD_FAILURE() << serial.toStdString() << " has no button";
            return false;
        }
        device->click();
        if (!waitFor([&] { return buttons(window->BTGR_Modes).size() > mode; }, 20000)) {
            ADD_FAILURE() << "no mode buttons for " << serial.toStdString();
            return false;
        }
        buttons(window->BTGR_Modes).at(mode)->click();
        return waitFor([&] { return window->deviceHandle() != nullptr; }, 20000);
    }

    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

// The LVDS page, quad link: the run captures whole 1920 x 1080 frames from
// both FPGAs of the simulated instrument and stops cleanly.
TEST_F(SimulatedFtdi, LvdsPageCapturesFromTheSimulatedInstrument)
{
    kvx::TForm1& w = *window;
    ASSERT_TRUE(open("LV1001A", 0));
    EXPECT_EQ(w.deviceName(), "KVX-E LV A");
    w.pages.RG_LVDS_Lanes->setItemIndex(2);  // Quad
    w.pages.BitBtn7->click();
    ASSERT_NE(w.captureWorker(), nullptr);
    const int64_t start = w.captureWorker()->framesTaken();
    ASSERT_TRUE(waitFor([&] { return w.captureWorker()->framesTaken() >= start + 5; }, 20000))
        << w.captureWorker()->statusText().toStdString();
    ASSERT_TRUE(waitFor([&] { return w.statusPanelText(2) == "1920x1080"; }, 5000)) << w.statusPanelText(2).toStdString();
    EXPECT_FALSE(w.PNL_NoSignal->isVisible());
    w.StopCapture1->trigger();
    EXPECT_EQ(w.captureWorker(), nullptr);
    w.CloseDevice1->trigger();
    EXPECT_EQ(w.deviceHandle(), nullptr);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
    EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join("; ").toStdString();
}

// A V-by-One instrument in its timing mode at eight lanes: the grids fill
// for every lane; lane 3, whose DE_HIGH the scenario sets apart, fails the
// lane-to-lane test; FRAME_TOTAL, which drifts 5 s after the first block,
// fails the over-time test after the warm-up.
TEST_F(SimulatedFtdi, TimingOfAVx1InstrumentFindsTheOddLaneAndTheDrift)
{
    kvx::TForm1& w = *window;
    w.Timer1->stop();  // the test steps the evaluation
    ASSERT_TRUE(open("VX1001A", 2));
    w.pages.RG_Vx1_LanesC->setItemIndex(3);  // 8 lanes
    QTimer::singleShot(0, w.OptionsForm, [&w] { w.OptionsForm->BTN_OK->click(); });
    w.StartTimeMeasurement();
    kvx::TimingWorkerClass* t = w.timingWorker();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->parameters(), 58);
    EXPECT_EQ(t->channels(), 8);
    ASSERT_TRUE(waitFor([&] { return t->blocksRead() > 16; }, 20000)) << t->resultText().toStdString();
    EXPECT_FALSE(t->readingEnded()) << t->resultText().toStdString();
    {
        const auto lock = t->lockTable();
        EXPECT_EQ(t->value(3, 17), 241);
        EXPECT_NE(t->value(2, 17), 241);
        for (int32_t c = 0; c < 8; ++c) EXPECT_NE(t->value(c, 26), 0) << "lane " << c;
    }
    w.PAGE_Timing_Data->setCurrentWidget(w.TAB_Timing_Raw);
    w.refreshTimingPage(false);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 8, 0), "Lane 8");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 4, 18), "241");

    ASSERT_TRUE(kvx::configureTimingTests("17", "", 1, 30, nullptr));
    {
        const auto lock = t->lockTable();
        EXPECT_FALSE(t->evaluationStep());
        EXPECT_EQ(t->resultText(), "DE_HIGH between lane 0 and lane 3");
    }
    ASSERT_TRUE(kvx::configureTimingTests("", "29", 1, 30, nullptr));
    {
        const auto lock = t->lockTable();
        EXPECT_TRUE(t->evaluationStep()) << t->resultText().toStdString();  // references taken
    }
    // The drift sets in 5 s after the instrument's first timing block.
    bool failed = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto lock = t->lockTable();
            failed = !t->evaluationStep();
            return failed;
        },
        15000));
    // Every lane drifts at the same moment; the first lane read since then
    // is the one named.
    EXPECT_TRUE(t->resultText().startsWith("FRAME_TOTAL of lane ")) << t->resultText().toStdString();
    w.CloseDevice1->trigger();
    EXPECT_EQ(w.timingWorker(), nullptr);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
}

// The chain of three at eight lanes each: 24 lanes, the slaves' after the
// master's, all filled.
TEST_F(SimulatedFtdi, TimingOfAChainReadsEveryInstrumentsLanes)
{
    kvx::TForm1& w = *window;
    w.Timer1->stop();
    ASSERT_TRUE(open("VX2001A", 2));
    w.pages.RG_Vx1_LanesC->setItemIndex(3);
    QTimer::singleShot(0, w.OptionsForm, [&w] { w.OptionsForm->BTN_OK->click(); });
    w.StartTimeMeasurement();
    kvx::TimingWorkerClass* t = w.timingWorker();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->channels(), 24);
    ASSERT_TRUE(waitFor([&] { return t->blocksRead() > 48; }, 30000)) << t->resultText().toStdString();
    EXPECT_FALSE(t->readingEnded()) << t->resultText().toStdString();
    {
        const auto lock = t->lockTable();
        for (int32_t c = 0; c < 24; ++c) EXPECT_NE(t->value(c, 26), 0) << "lane " << c;
    }
    w.close();
    EXPECT_EQ(w.timingWorker(), nullptr);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
}

}  // namespace
