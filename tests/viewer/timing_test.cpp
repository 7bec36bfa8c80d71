// The timing measurement against the scripted test library: a V-by-One
// device with two slaves in its timing mode, whose lanes deliver scripted
// blocks of timing values.  The once-a-second refresh is stepped by the tests
// (Timer1 stopped) except where the timer itself is under test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <climits>
#include <memory>

#include "ApiBinding.h"
#include "FakeApi.h"
#include "MainWindow.h"
#include "TimingWorker.h"
#include "ViewerTestSupport.h"

namespace {

using kvxtest::waitFor;

// The parameters of the Options dialog's timing page for one start.
struct TestTexts {
    QString lane = "5,8,11,14,17,20,23,26,32,34,36,38,40,41";
    QString time = "5,8,42,43,44,50,51,52,53,54,55,56";
    QString warmUp = "3";
    QString duration = "10";
    bool laneEnabled = true;
    bool timeEnabled = true;
};

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        fake_ = dlopen(VIEWER_FAKE_API, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
    }
    void TearDown() override
    {
        window.reset();
        dlclose(fake_);
    }
    template <typename F>
    F fn(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(fake_, name));
    }
    int32_t count(const char* entry) const { return fn<FakeApi_Count_fn>("FakeApi_Count")(entry); }
    int32_t reads(int32_t channel) const { return fn<FakeApi_TimingReads_fn>("FakeApi_TimingReads")(channel); }
    void setValue(int32_t channel, int32_t id, uint32_t value) const
    {
        fn<FakeApi_TimingValue_fn>("FakeApi_TimingValue")(channel, id, value);
    }
    QList<QPushButton*> buttons(QWidget* group) const
    {
        return group->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The chain's timing page: the V-by-One device with two slaves opened
    // in mode 2.
    void openTimingPage(bool stopTimer = true)
    {
        fn<FakeApi_Reset_fn>("FakeApi_Reset")(kFakeVx1Chain);
        window = std::make_unique<kvx::TForm1>(QString(), VIEWER_FAKE_API);
        ASSERT_TRUE(window->apiReady());
        if (stopTimer) {
            window->Timer1->stop();
        }
        window->show();
        ASSERT_TRUE(waitFor([&] { return !buttons(window->BTGR_Devices).isEmpty(); }));
        buttons(window->BTGR_Devices).at(0)->click();
        buttons(window->BTGR_Modes).at(2)->click();
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
        ASSERT_TRUE(window->pages.PNL_Time_Params->isVisible());
    }
    // "Start Measurement"; the Options dialog, when it is shown, gets the
    // texts and OK (or Cancel).  Returns whether the dialog was shown.
    bool startMeasurement(const TestTexts& t = TestTexts(), bool ok = true)
    {
        kvx::TOptionsForm* o = window->OptionsForm;
        // The answer is queued only when the dialog will be shown, and holds
        // its own copies: a queued answer must not outlive what it refers to.
        auto shown = std::make_shared<bool>(false);
        if (!o->okPressed()) {
            QTimer::singleShot(0, o, [this, o, t, ok, shown] {
                if (!o->isVisible()) {
                    return;
                }
                *shown = true;
                timingPageActive = o->PGE_Control->currentWidget() == o->SHT_Timing;
                o->EDT_Lane_Parameters->setText(t.lane);
                o->EDT_Time_Parameters->setText(t.time);
                o->EDT_Time_WarmUp->setText(t.warmUp);
                o->EDT_Time_Duration->setText(t.duration);
                o->CHK_LaneEnable->setChecked(t.laneEnabled);
                o->CHK_TimeEnable->setChecked(t.timeEnabled);
                (ok ? o->BTN_OK : o->BTN_Cancel)->click();
            });
        }
        window->pages.BitBtn4->click();
        return *shown;
    }
    // Waits until every lane has been read since now.
    bool everyLaneRead(int32_t channels) const
    {
        std::vector<int32_t> before;
        for (int32_t c = 0; c < channels; ++c) {
            before.push_back(reads(c));
        }
        return waitFor([&] {
            for (int32_t c = 0; c < channels; ++c) {
                if (reads(c) <= before[static_cast<size_t>(c)] + 1) {
                    return false;
                }
            }
            return true;
        });
    }
    // One second of the page: refresh and evaluation step.
    QString step() const
    {
        window->refreshTimingPage(true);
        return window->timingWorker()->resultText();
    }

    void* fake_ = nullptr;
    bool timingPageActive = false;
    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

// ---- texts -------------------------------------------------------------------

TEST(TimingTexts, ValueMinMaxAndPairTexts)
{
    struct Case {
        int32_t id;
        uint32_t v;
        const char* text;
    };
    const Case cases[] = {
        {0, 0xFF812345u, "74565"},                 // upper 9 bits cleared
        {1, 1666666u, "60.0000240000096"},         // 10 ns periods as a rate
        {3, 0x80000000u + 1666666u, "60.0000240000096"},
        {2, 0x80000000u, "-"},
        {1, 1u, "100000000"},
        {4, (1485u << 16) | 742u, "148.5; 74.2"},
        {5, 0x80000005u, "<Invalid>"},
        {38, 0x7FFFFFFFu, "134217727"},
        {33, (3u << 16) | 4u, "3; 4"},
        {56, (0xFFFFu << 16) | 1u, "65535; 1"},
        {40, 0x80008005u, "<invalid>; <invalid>"},
        {41, (1080u << 16) | 1125u, "1080; 1125"},
        {41, 0x7FFF7FFFu, "32767; 32767"},
        {42, 0xABCu, "0x00000ABC"},
        {44, 0xDEADBEEFu, "0xDEADBEEF"},
        {50, 0x12345678u, "0x1234, 0x678"},
        {50, (5u << 16) | 0xAu, "0x005, 0x00A"},
        {51, 0xFFFFFu, "0xFFF"},
        {52, 0x80450043u, "1, 5, 3"},
        {53, 0x41u, "0, 1"},
        {57, 0xFFFFFFFFu, "4294967295"},
        {26, 2200u, "2200"},
        {60, 0xFFFFFFFFu, "134217727"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvx::timingValueText(c.id, c.v), c.text) << "id " << c.id << " value " << c.v;
    }
    EXPECT_EQ(kvx::timingMinMaxText(0x80000001u, 1, 2), "---");
    EXPECT_EQ(kvx::timingMinMaxText(0x40000001u, 1, 2), "XXX");
    EXPECT_EQ(kvx::timingMinMaxText(0x00800005u, 4, 0xFFFFFFFFu), "5 (4, 4294967295)");
    EXPECT_EQ(kvx::timingPairText(0x00020001u), "1, 2");
    EXPECT_EQ(kvx::timingKey(0), "TSTAMP");
    EXPECT_EQ(kvx::timingKey(29), "FRAME_TOTAL");
    EXPECT_EQ(kvx::timingKey(56), "BLUE_MINMAX");
    EXPECT_TRUE(kvx::timingKey(57).isEmpty());
    EXPECT_EQ(kvx::timingDerivedCaption(63), "VActive (Calculated)");
}

// The settings texts: tokens split at ",", ";" and blanks, ids beyond 0 to 56
// reported and skipped, a token that is no decimal number ends it there.
TEST(TimingSettings, ConfigurationParsesBothLists)
{
    kvxtest::ensureApplication();
    kvxtest::DialogRecorder dialogs;
    const kvx::TimingTestSettings& s = kvx::timingTestSettings();
    ASSERT_TRUE(kvx::configureTimingTests("5,8;60", "  42 +43;;,44 ", 2, 7, nullptr));
    EXPECT_EQ(s.laneToLane, (std::vector<int32_t>{5, 8}));
    EXPECT_EQ(s.time, (std::vector<int32_t>{42, 43, 44}));
    EXPECT_EQ(s.warmUp, 2);
    EXPECT_EQ(s.duration, 7);
    EXPECT_EQ(dialogs.infos, QStringList{"Invalid parameter number 60"});

    dialogs.infos.clear();
    ASSERT_TRUE(kvx::configureTimingTests("", "-1 56 57", 0, 1, nullptr));
    EXPECT_TRUE(s.laneToLane.empty());
    EXPECT_EQ(s.time, std::vector<int32_t>{56});
    EXPECT_EQ(dialogs.infos, (QStringList{"Invalid parameter number -1", "Invalid parameter number 57"}));

    EXPECT_FALSE(kvx::configureTimingTests("5,0x10,8", "42", 9, 9, nullptr));
    EXPECT_EQ(dialogs.errors, QStringList{"'0x10' is not a valid integer value"});
    EXPECT_EQ(s.laneToLane, std::vector<int32_t>{5});
    EXPECT_TRUE(s.time.empty());
    EXPECT_EQ(s.warmUp, 0);  // not stored
    EXPECT_FALSE(kvx::configureTimingTests("99999999999", "", 1, 1, nullptr));
}

// ---- the measurement ---------------------------------------------------------

// Start on a chain of three devices with 2 lanes each: the options, six
// lanes read, and the five grids filled with each lane's values.
TEST_F(TimingTest, StartOnAChainFillsTheGridsForEveryLane)
{
    openTimingPage();
    kvx::TForm1& w = *window;
    EXPECT_TRUE(w.pages.BitBtn4->isEnabled());
    EXPECT_EQ(w.pages.RG_Vx1_LanesC->items(), (QStringList{"3 Lanes", "6 Lanes", "12 Lanes", "24 Lanes"}));
    w.pages.RG_Vx1_LanesC->setItemIndex(1);    // 2 lanes per device
    w.pages.RG_Vx1_ColDepthC->setItemIndex(3);
    // Values of the grids (the same on every lane unless set for one).
    setValue(-1, 0, 0xFF812345u);
    for (auto [id, v] : {std::pair<int32_t, uint32_t>{1, 1666666}, {2, 1666600}, {3, 1666700}, {5, 5}, {6, 4},
                         {7, 6}, {17, 320}, {20, 40}, {23, 16240}, {29, 405000}, {54, (200u << 16) | 16u},
                         {42, 0xDEADBEEFu}, {50, 0x12345678u}, {51, 0x9ABu}, {52, (3u << 16) | 2u}, {53, 1}}) {
        setValue(-1, id, v);
    }
    setValue(4, 5, 777);  // VS_HIGH on lane 4
    setValue(5, 53, 0x80000001u);

    ASSERT_TRUE(startMeasurement());
    EXPECT_TRUE(timingPageActive);
    kvx::TimingWorkerClass* t = w.timingWorker();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w.captureWorker(), nullptr);
    EXPECT_EQ(t->parameters(), 58);
    EXPECT_EQ(t->devices(), 3);
    EXPECT_EQ(t->channels(), 6);
    EXPECT_FALSE(t->paused());
    EXPECT_EQ(t->statusText(), "Measuring");
    EXPECT_EQ(t->resultText(), "Warming Up");
    // The options, applied at once and again by the worker.
    ASSERT_TRUE(waitFor([&] { return count("VKVX_StartCapture") == 1; }));
    int32_t pairs[32];
    const int32_t n = fn<FakeApi_Options_fn>("FakeApi_Options")(pairs, 32);
    ASSERT_EQ(n, 16);
    const std::vector<int32_t> expected = {6, 2, 3, 3, 7, 3, 14, 0};
    EXPECT_EQ(std::vector<int32_t>(pairs, pairs + 8), expected);
    EXPECT_EQ(std::vector<int32_t>(pairs + 8, pairs + 16), expected);
    // The page.
    EXPECT_TRUE(w.PNL_Time_Data->isVisible());
    EXPECT_FALSE(w.PG_Controls->isVisible());
    EXPECT_FALSE(w.PNL_DeviceSelector->isVisible());
    EXPECT_TRUE(w.StopCapture1->isEnabled());
    EXPECT_TRUE(w.CloseDevice1->isEnabled());
    EXPECT_EQ(w.BTN_Pause->text(), "Pause");
    for (QTableWidget* g : {w.GRD_TimingTimeStamp, w.GRD_TimingClock, w.GRD_TimingFrame, w.GRD_TimingContent,
                            w.GRD_TimingData}) {
        EXPECT_EQ(g->columnCount(), 7) << g->objectName().toStdString();
        const QStringList headers = {"Lane 1/1", "Lane 2/1", "Lane 3/2", "Lane 4/2", "Lane 5/3", "Lane 6/3"};
        for (int c = 1; c <= 6; ++c) {
            EXPECT_EQ(kvx::gridCell(g, c, 0), headers[c - 1]);
        }
        // Columns spread over the sheet's width.
        EXPECT_GT(g->columnWidth(1), 16);
    }
    // Captions.
    EXPECT_EQ(w.GRD_TimingData->rowCount(), 58);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 0, 0), "Tag");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 0, 1), "0) TSTAMP");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 0, 57), "56) BLUE_MINMAX");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingTimeStamp, 0, 5), "Packet timestamp");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingClock, 0, 1), "HTOTAL_SYSCLK");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingFrame, 0, 7), "DE Low VBlank (min, max)");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingFrame, 0, 13), "VActive (Calculated)");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 0, 13), "Grabbed RGB");

    // Every lane of every device is read, no more.
    ASSERT_TRUE(everyLaneRead(6));
    EXPECT_EQ(reads(6), 0);
    ASSERT_TRUE(waitFor([&] { return t->lockedValue(4, 5) == 777 && t->lockedValue(5, 53) < 0; }));

    auto show = [&](QWidget* sheet) {
        w.PAGE_Timing_Data->setCurrentWidget(sheet);  // the page change fills it
    };
    show(w.TAB_TimingTimeStamp);
    for (int c = 1; c <= 6; ++c) {
        EXPECT_EQ(kvx::gridCell(w.GRD_TimingTimeStamp, c, 1), "False");
        EXPECT_EQ(kvx::gridCell(w.GRD_TimingTimeStamp, c, 4), "False");
        EXPECT_EQ(kvx::gridCell(w.GRD_TimingTimeStamp, c, 5), "74565");
    }
    show(w.TAB_Timing_Clock);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingClock, 6, 1), "1666666 (1666600, 1666700)");
    show(w.TAB_Timing_Frame);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingFrame, 1, 1), "5 (4, 6)");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingFrame, 5, 1), "777 (4, 6)");
    // Derived rows with C = 6: HTotal (320 + 40) x 6, HActive, HBlank,
    // VTotal 405000 x 6 / 2160, VBlank (16240 - 40) x 6 / 2160, VActive.
    const QStringList derived = {"2160", "1920", "240", "1125", "45", "1080"};
    for (int r = 8; r <= 13; ++r) {
        EXPECT_EQ(kvx::gridCell(w.GRD_TimingFrame, 3, r), derived[r - 8]) << r;
    }
    show(w.TAB_Timing_Content);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 1), "16, 200");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 2), "1055, 0");  // GREEN_MINMAX unscripted: 1055
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 4), "0xDEADBEEF");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 11), "1049");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 12), "0x1234, 0x678 0x9AB");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 1, 13), "3 2 1");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingContent, 6, 13), "---");
    show(w.TAB_Timing_Raw);
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 2, 2), "60.0000240000096");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 5, 6), "777");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 4, 6), "5");
    EXPECT_EQ(kvx::gridCell(w.GRD_TimingData, 1, 57), "0; 1056");  // id 56; id 57 has no row
    // The page change filled the grids but took no test step.
    EXPECT_EQ(t->testClock(), INT_MAX);
    show(w.TAB_TimingGeneral);
    EXPECT_EQ(w.PNL_TimingStatus->caption(), "Warming Up");
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join("|").toStdString();
}

// Warm-up 3 and duration 10: two seconds of warm-up, the references taken at
// 0/10, then testing up to 9/10 and "OK".  The General tab shows each text
// one refresh later.
TEST_F(TimingTest, WarmUpTestingAndOkSequence)
{
    openTimingPage();
    ASSERT_TRUE(startMeasurement());
    kvx::TimingWorkerClass* t = window->timingWorker();
    ASSERT_TRUE(everyLaneRead(t->channels()));
    QStringList texts;
    QStringList captions;
    for (int i = 0; i < 13; ++i) {
        texts << step();
        captions << window->PNL_TimingStatus->caption();
        EXPECT_EQ(t->statusText(), i < 12 ? "Measuring" : "OK") << i;
    }
    QStringList expected = {"Warming Up... 2", "Warming Up... 1"};
    for (int s = 0; s < 10; ++s) {
        expected << QString("Testing... %1/10").arg(s);
    }
    expected << "OK";
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(captions.first(), "Warming Up");
    EXPECT_EQ(captions.mid(1), expected.mid(0, 12));
    EXPECT_EQ(t->testClock(), 10);
    EXPECT_EQ(step(), "OK");  // the tests go on
}

// Lane to lane: VS_HIGH differing on lane 2 fails from the first step on,
// naming the id and the lane; an id outside the list may differ.
TEST_F(TimingTest, LaneToLaneTestNamesTheFirstDifferingLane)
{
    openTimingPage();
    TestTexts texts;
    texts.lane = "5,8";
    texts.time = "";
    ASSERT_TRUE(startMeasurement(texts));
    kvx::TimingWorkerClass* t = window->timingWorker();
    setValue(5, 5, 1);   // lane 5 and lane 2 differ: lane 2 comes first
    setValue(2, 5, 99);
    setValue(1, 11, 3);  // HS_HIGH is not tested
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "VS_HIGH between lane 0 and lane 2");
    EXPECT_EQ(t->statusText(), "Error");
    EXPECT_EQ(window->statusPanelText(3), "Idle");  // Timer1 stopped: status bar untouched
    window->Timer1Timer();  // the status bar, and a second step
    EXPECT_EQ(window->statusPanelText(3), "Error");
    EXPECT_EQ(t->resultText(), "VS_HIGH between lane 0 and lane 2");

    // VS_LOW differing on lane 1 only: named once VS_HIGH agrees again.
    setValue(-1, 5, 7);
    setValue(1, 8, 4);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "VS_LOW between lane 0 and lane 1");
    // All lanes equal again: the clock went on meanwhile.
    setValue(-1, 8, 4);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "Testing... 1/10");
    EXPECT_EQ(t->statusText(), "Error");  // the status keeps the failure until "OK"
    EXPECT_EQ(step(), "Testing... 2/10");
}

// Over time: a value that changes during the warm-up passes; one that drifts
// after the references were taken fails, naming the id and the lane.
// Pausing and resuming starts the warm-up again with new references.
TEST_F(TimingTest, TimeStabilityTestFailsOnADriftAfterTheWarmUp)
{
    openTimingPage();
    TestTexts texts;
    texts.lane = "";
    texts.time = "8,42";
    texts.warmUp = "2";
    texts.duration = "5";
    ASSERT_TRUE(startMeasurement(texts));
    kvx::TimingWorkerClass* t = window->timingWorker();
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "Warming Up... 1");
    setValue(3, 42, 0x1111u);  // during the warm-up
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "Testing... 0/5");  // references taken
    EXPECT_EQ(step(), "Testing... 1/5");
    setValue(3, 42, 0x2222u);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "CRC_RED of lane 3");
    EXPECT_EQ(t->statusText(), "Error");
    // A failed test does not stop the measurement: the next step fails alike.
    EXPECT_EQ(step(), "CRC_RED of lane 3");

    // Pause: nothing is read or evaluated.
    window->BTN_Pause->click();
    EXPECT_TRUE(t->paused());
    EXPECT_EQ(window->BTN_Pause->text(), "Resume");
    EXPECT_EQ(t->statusText(), "Paused");
    const int32_t clock = t->testClock();
    step();
    EXPECT_EQ(t->testClock(), clock);
    QTest::qWait(50);  // a read in progress ends
    const int32_t calls = count("VKVX_GetVideoTimingData");
    QTest::qWait(150);
    EXPECT_EQ(count("VKVX_GetVideoTimingData"), calls);
    // Timer1 leaves a paused page alone.
    window->Timer1Timer();
    EXPECT_EQ(t->testClock(), clock);

    // Resume: the warm-up again, references of the new value.
    window->BTN_Pause->click();
    EXPECT_FALSE(t->paused());
    EXPECT_EQ(window->BTN_Pause->text(), "Pause");
    EXPECT_EQ(t->statusText(), "Measuring");
    EXPECT_EQ(t->resultText(), "Warming Up");
    EXPECT_EQ(t->testClock(), INT_MAX);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "Warming Up... 1");
    EXPECT_EQ(step(), "Testing... 0/5");
    EXPECT_EQ(step(), "Testing... 1/5");
    EXPECT_EQ(t->statusText(), "Measuring");
}

// No warm-up: the references are taken at the first step of the test period
// (there is no step 0), and an empty time list always passes.
TEST_F(TimingTest, WithoutWarmUpTheFirstStepTakesTheReferences)
{
    openTimingPage();
    TestTexts texts;
    texts.lane = "";
    texts.time = "29";
    texts.warmUp = "0";
    texts.duration = "3";
    ASSERT_TRUE(startMeasurement(texts));
    kvx::TimingWorkerClass* t = window->timingWorker();
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "Testing... 1/3");
    EXPECT_EQ(step(), "Testing... 2/3");
    setValue(7, 29, 1);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    EXPECT_EQ(step(), "FRAME_TOTAL of lane 7");

    // The settings changed while it runs (Options, OK): references are taken
    // again for the new list.
    kvx::configureTimingTests("", "", 0, 3, nullptr);
    EXPECT_EQ(step(), "OK");
    EXPECT_EQ(t->statusText(), "OK");
}

// A lane that answers with a wrong count ends the reading for good: the
// message in the status and on the General tab, the device stopped, the
// last values kept.  A device that does not start ends it at once.
TEST_F(TimingTest, ReadingErrorsEndTheMeasurement)
{
    openTimingPage();
    window->pages.RG_Vx1_LanesC->setItemIndex(0);  // 1 lane per device
    ASSERT_TRUE(startMeasurement());
    kvx::TimingWorkerClass* t = window->timingWorker();
    ASSERT_EQ(t->channels(), 3);
    setValue(1, 26, 2200);
    ASSERT_TRUE(everyLaneRead(t->channels()));
    fn<FakeApi_TimingFail_fn>("FakeApi_TimingFail")(2, 3);
    ASSERT_TRUE(waitFor([&] { return t->readingEnded(); }));
    EXPECT_TRUE(t->paused());
    EXPECT_EQ(t->resultText(), "Wrong result: 3  expected: 58 for channel 2");
    EXPECT_EQ(t->statusText(), "Wrong result: 3  expected: 58 for channel 2");
    EXPECT_EQ(count("VKVX_StopCapture"), 1);
    EXPECT_TRUE(waitFor([&] { return !window->BTN_ResetCapture->isHidden(); }));
    EXPECT_EQ(t->lockedValue(1, 26), 2200);
    window->PAGE_Timing_DataChange();
    EXPECT_EQ(window->PNL_TimingStatus->caption(), "Wrong result: 3  expected: 58 for channel 2");
    // It stays paused: there is nothing to resume.
    window->BTN_Pause->click();
    EXPECT_TRUE(t->paused());
    EXPECT_EQ(window->BTN_Pause->text(), "Resume");
    window->StopCapture1->trigger();
    EXPECT_EQ(window->timingWorker(), nullptr);

    fn<FakeApi_TimingFail_fn>("FakeApi_TimingFail")(-1, 0);
    fn<FakeApi_SetResult_fn>("FakeApi_SetResult")("VKVX_StartCapture", VKVX_ERROR_USB_IO);
    const int32_t before = reads(0);
    EXPECT_FALSE(startMeasurement());  // OK was pressed once: no dialog
    t = window->timingWorker();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return t->readingEnded(); }));
    EXPECT_EQ(t->resultText(), "VKVX_StartCapture result: -23  expected: 0");
    EXPECT_EQ(reads(0), before + 1);  // the start's own block only
    EXPECT_EQ(count("VKVX_StopCapture"), 2);
}

// No timing data: the error, the device closed and the device selection
// shown again, from which the device opens anew.
TEST_F(TimingTest, NoTimingDataReturnsToTheDeviceSelection)
{
    openTimingPage();
    fn<FakeApi_TimingFail_fn>("FakeApi_TimingFail")(0, VKVX_ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(startMeasurement());
    EXPECT_EQ(dialogs.errors, QStringList{"Failed to get timing data, Error code: -6"});
    EXPECT_EQ(window->timingWorker(), nullptr);
    EXPECT_EQ(count("VKVX_CloseDevice"), 1);
    EXPECT_EQ(window->deviceHandle(), nullptr);
    EXPECT_FALSE(window->PG_Controls->isVisible());
    EXPECT_FALSE(window->PNL_Time_Data->isVisible());
    EXPECT_TRUE(window->PNL_DeviceSelector->isVisible());
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isEnabled());
    EXPECT_FALSE(window->CloseDevice1->isEnabled());

    fn<FakeApi_TimingFail_fn>("FakeApi_TimingFail")(-1, 0);
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(2)->click();
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    ASSERT_TRUE(window->pages.PNL_Time_Params->isVisible());
    EXPECT_FALSE(startMeasurement());
    EXPECT_NE(window->timingWorker(), nullptr);
}

// The Options dialog: shown with the timing page until OK has been pressed
// once; Cancel starts nothing.  A test whose "Enable" box is cleared gets no
// parameters.
TEST_F(TimingTest, OptionsDialogAskedUntilOkAndEnableBoxesHonoured)
{
    openTimingPage();
    ASSERT_TRUE(startMeasurement(TestTexts(), false));
    EXPECT_TRUE(timingPageActive);
    EXPECT_EQ(window->timingWorker(), nullptr);
    EXPECT_EQ(count("VKVX_SetOption"), 0);
    EXPECT_EQ(count("VKVX_GetVideoTimingData"), 0);

    TestTexts texts;
    texts.lane = "5;8 11";
    texts.laneEnabled = false;
    texts.time = "42,60";
    texts.warmUp = "4";
    texts.duration = "20";
    ASSERT_TRUE(startMeasurement(texts));
    ASSERT_NE(window->timingWorker(), nullptr);
    const kvx::TimingTestSettings& s = kvx::timingTestSettings();
    EXPECT_TRUE(s.laneToLane.empty());
    EXPECT_EQ(s.time, std::vector<int32_t>{42});
    EXPECT_EQ(s.warmUp, 4);
    EXPECT_EQ(s.duration, 20);
    EXPECT_EQ(dialogs.infos, QStringList{"Invalid parameter number 60"});

    // Stop, and start again: no dialog; the page shows again in between.
    window->StopCapture1->trigger();
    EXPECT_TRUE(window->pages.PNL_Time_Params->isVisible());
    EXPECT_FALSE(window->PNL_Time_Data->isVisible());
    window->OptionsForm->CHK_LaneEnable->setChecked(true);
    EXPECT_FALSE(startMeasurement());
    EXPECT_EQ(s.laneToLane, (std::vector<int32_t>{5, 8, 11}));
    // A bad warm-up text: the settings stay as they were, the measurement runs.
    window->StopCapture1->trigger();
    window->OptionsForm->EDT_Time_WarmUp->setText("3s");
    EXPECT_FALSE(startMeasurement());
    EXPECT_EQ(dialogs.errors, QStringList{"'3s' is not a valid integer value"});
    EXPECT_EQ(s.warmUp, 4);
    ASSERT_NE(window->timingWorker(), nullptr);

    // OK in the Options dialog while it runs: the tests' settings at once,
    // and the worker's save folder and pause on error.
    kvx::TOptionsForm& o = *window->OptionsForm;
    QTimer::singleShot(0, &o, [&o] {
        o.CHK_LaneEnable->setChecked(true);
        o.EDT_Lane_Parameters->setText("26");
        o.EDT_Time_WarmUp->setText("6");
        o.EDT_SaveDirectory->setText("/tmp/kvx-timing");
        o.CB_StopOnError->setChecked(true);
        o.BTN_OK->click();
    });
    window->Options->trigger();
    EXPECT_EQ(s.laneToLane, std::vector<int32_t>{26});
    EXPECT_EQ(s.warmUp, 6);
    EXPECT_TRUE(window->timingWorker()->pauseOnError());
    EXPECT_EQ(window->timingWorker()->saveFolder(), "/tmp/kvx-timing/");
}

// Stop, close and the window's end while the worker reads, with the timer
// refreshing and the pause toggled meanwhile: each joins the worker at once.
TEST_F(TimingTest, StopCloseAndWindowEndJoinTheRunningWorker)
{
    openTimingPage(false);  // Timer1 runs
    window->pages.RG_Vx1_LanesC->setItemIndex(3);  // 24 lanes
    TestTexts texts;
    texts.warmUp = "0";
    ASSERT_TRUE(startMeasurement(texts));
    kvx::TimingWorkerClass* t = window->timingWorker();
    ASSERT_EQ(t->channels(), 24);
    window->PAGE_Timing_Data->setCurrentWidget(window->TAB_Timing_Raw);
    ASSERT_TRUE(waitFor([&] { return kvx::gridCell(window->GRD_TimingData, 24, 27) == "1026"; }, 4000));
    ASSERT_TRUE(waitFor([&] { return window->statusPanelText(3) == "OK" || window->statusPanelText(3) == "Measuring"; }, 4000))
        << window->statusPanelText(3).toStdString();
    for (int i = 0; i < 20; ++i) {
        window->BTN_Pause->click();
        window->refreshTimingPage(true);
        QTest::qWait(2);
    }
    EXPECT_FALSE(t->paused());
    window->StopCapture1->trigger();
    EXPECT_EQ(window->timingWorker(), nullptr);
    EXPECT_EQ(count("VKVX_StopCapture"), 1);
    EXPECT_FALSE(window->StopCapture1->isEnabled());
    const int32_t calls = count("VKVX_GetVideoTimingData");
    QTest::qWait(30);
    EXPECT_EQ(count("VKVX_GetVideoTimingData"), calls);

    EXPECT_FALSE(startMeasurement());
    ASSERT_NE(window->timingWorker(), nullptr);
    ASSERT_TRUE(everyLaneRead(24));
    window->CloseDevice1->trigger();
    EXPECT_EQ(window->timingWorker(), nullptr);
    EXPECT_EQ(count("VKVX_StopCapture"), 2);
    EXPECT_EQ(count("VKVX_CloseDevice"), 1);
    EXPECT_FALSE(window->PNL_Time_Data->isVisible());
    EXPECT_TRUE(window->PNL_DeviceSelector->isVisible());

    ASSERT_TRUE(waitFor([&] { return !buttons(window->BTGR_Devices).isEmpty(); }));
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(2)->click();
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    EXPECT_FALSE(startMeasurement());
    ASSERT_NE(window->timingWorker(), nullptr);
    ASSERT_TRUE(everyLaneRead(24));
    window->close();
    EXPECT_EQ(window->timingWorker(), nullptr);
    EXPECT_EQ(count("VKVX_StopCapture"), 3);
    EXPECT_EQ(count("VKVX_CloseDevice"), 2);
    window.reset();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
}

}  // namespace
