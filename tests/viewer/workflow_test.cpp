// The main window's workflow, driven offscreen against a scripted test
// library: search results, device and mode choice, pages, runs and closing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <memory>

#include "ApiBinding.h"
#include "FakeApi.h"
#include "MainWindow.h"
#include "ViewerTestSupport.h"

namespace {

using kvxtest::waitFor;

// Fixture: each test opens its own copy of the scripted fake library and drives a fresh main
// window against it, then reads the fake's counters through dlsym to check which library entries
// the window called.
class WorkflowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::ensureApplication();
        // The test keeps its own handle, so the fake library and its counters stay loaded even
        // after the window unloads the API (ClosingReleasesTheDeviceAndTheLibrary reads
        // VKVX_CleanUp after ApiLibraryLoaded() is false).
        fake_ = dlopen(VIEWER_FAKE_API, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
    }
    void TearDown() override
    {
        // The window is destroyed before dlclose because its teardown still calls into the fake
        // library, such as VKVX_CloseDevice and VKVX_CleanUp, whose counts the tests check.
        window.reset();
        dlclose(fake_);
    }

    // Opens the window on a scenario and waits for the search to finish.
    void start(FakeScenario scenario, const QString& commandLine = QString())
    {
        // Reset runs before the window exists, so the window's initialisation and first search
        // already see the scenario. Counts restart from zero: the keep-FPGA loop expects 0
        // VKVX_ReInitDevice calls in its second pass after 1 in its first.
        reinterpret_cast<FakeApi_Reset_fn>(dlsym(fake_, "FakeApi_Reset"))(scenario);
        // The command line is passed through so that tests can set switches such as -keepfpga.
        // VIEWER_FAKE_API names the same library the fixture opened.
        window = std::make_unique<kvx::TForm1>(commandLine, VIEWER_FAKE_API);
        ASSERT_TRUE(window->apiReady());
        window->show();
        // The first search runs from the deferred steps after the window is shown.
        ASSERT_TRUE(waitFor([&] { return count("VKVX_EnumDevices") > 0 && !window->InitTimer->isActive(); }));
    }
    // Number of calls the fake has recorded for the named entry since the last FakeApi_Reset.
    int32_t count(const char* entry) const
    {
        return reinterpret_cast<FakeApi_Count_fn>(dlsym(fake_, "FakeApi_Count"))(entry);
    }
    QList<QPushButton*> buttons(QWidget* group) const
    {
        // Only direct children are taken, so each entry is one device or mode button and nested
        // widgets are not counted.
        return group->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QStringList captions(QWidget* group) const
    {
        QStringList list;
        for (QPushButton* b : buttons(group)) {
            list << b->text();
        }
        return list;
    }
    bool pageShown(QFrame* panel) const
    {
        // Pages sit inside the PG_Controls stack, so a panel is shown when the stack is visible
        // and its current widget is the panel's parent page.
        return window->PG_Controls->isVisible() && window->PG_Controls->currentWidget() == panel->parentWidget();
    }

    void* fake_ = nullptr;
    // Collects the texts of error and info dialogs raised while the window runs, in errors and
    // infos, so tests can check them instead of showing message boxes.
    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

TEST_F(WorkflowTest, InitialMenusStatusBarAndTimers)
{
    start(kFakeNoDevices);
    kvx::TForm1& w = *window;
    EXPECT_EQ(w.windowTitle(), "Vantrel KVX Viewer");
    EXPECT_EQ(w.minimumSize(), QSize(600, 718));
    // One expected menu action: object name, caption, shortcut text ("" for none) and enabled
    // state. With no device open, the capture, close and save actions start disabled.
    struct Item {
        const char* name;
        const char* caption;
        const char* shortcut;
        bool enabled;
    } items[] = {
        {"StopCapture1", "Stop Capture", "", false},  {"CloseDevice1", "Close Device", "", false},
        {"Savesnapshot1", "Save snapshot", "Ctrl+S", false}, {"Savevideosequence1", "Save video sequence", "", false},
        {"Exit1", "Exit", "Alt+F4", true},             {"Options", "Options", "", true},
        {"Reset1", "Reset", "", true},
        {"About1", "About", "", true},                 {"Zoom251", "Zoom 25%", "Alt+1", true},
        {"Zoom501", "Zoom 50%", "Alt+2", true},        {"Zoom1001", "Zoom 100%", "Alt+3", true},
        {"BorderlessMode1", "Borderless Mode", "", true}, {"Maximize1", "Maximize", "", true},
    };
    for (const Item& item : items) {
        auto* a = w.findChild<QAction*>(item.name);
        // ASSERT stops the test at the first missing action, because the checks after it would
        // dereference null.
        ASSERT_NE(a, nullptr) << item.name;
        EXPECT_EQ(a->text(), item.caption);
        EXPECT_EQ(a->shortcut().toString(), item.shortcut) << item.name;
        EXPECT_EQ(a->isEnabled(), item.enabled) << item.name;
    }
    EXPECT_FALSE(w.BorderlessMode1->isChecked());
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.InitTimer->interval(), 10);
    EXPECT_EQ(w.StatusPanel[1]->width(), 150);
    EXPECT_EQ(w.StatusPanel[2]->width(), 250);
    // Right after the search, panel 2 still has its initial text with the colon.
    EXPECT_EQ(w.statusPanelText(2), "Resolution:");
    // A later status update, awaited for up to 3000 ms, writes "Device: -" and rewrites panel 2
    // without the colon.
    ASSERT_TRUE(waitFor([&] { return w.statusPanelText(1) == "Device: -"; }, 3000));
    EXPECT_EQ(w.statusPanelText(2), "Resolution");
    EXPECT_EQ(w.statusPanelText(3), "Idle");
}

TEST_F(WorkflowTest, NoDevicesShowsTheTextWithoutDialog)
{
    start(kFakeNoDevices);
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "No devices found.");
    EXPECT_TRUE(window->BTN_RescanDevices->isEnabled());
    EXPECT_TRUE(buttons(window->BTGR_Devices).isEmpty());
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_TRUE(dialogs.infos.isEmpty());
    // A count of 1 shows that an empty list takes one enumeration call only.
    EXPECT_EQ(count("VKVX_EnumDevices"), 1);  // no second call for an empty list
}

TEST_F(WorkflowTest, EnumerationFailureIsReported)
{
    start(kFakeEnumFails);
    // The fake's failing status is shown in the dialog text as "Error code: -18".
    EXPECT_EQ(dialogs.errors, QStringList{"Device enumeration failed, Error code: -18"});
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "No devices found.");
}

TEST_F(WorkflowTest, SearchTextsArePaintedBeforeEachBlockingCall)
{
    start(kFakeDeadBesideGood);
    // The first search already reported the dead device, so clearing leaves only what the rescan
    // itself reports.
    dialogs.errors.clear();
    // The handler is called directly and the deferred steps are run by hand below, so each caption
    // can be checked between blocking calls.
    window->BTN_RescanDevicesClick();
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "Please wait -- Searching devices ..");
    EXPECT_FALSE(window->BTN_RescanDevices->isEnabled());
    // A tag of 1 means the next InitTimerTimer call runs the counting step. The caption with two
    // dots is set before that step.
    EXPECT_EQ(window->InitTimerTag, 1);
    window->InitTimerTimer();  // step 1 counts
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "Please wait -- Searching devices ....");
    EXPECT_EQ(window->InitTimerTag, 2);
    EXPECT_TRUE(window->InitTimer->isActive());
    window->InitTimerTimer();  // step 2 fetches
    // After the fetch step, the caption is empty and the rescan button is enabled again.
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "");
    EXPECT_TRUE(window->BTN_RescanDevices->isEnabled());
}

TEST_F(WorkflowTest, SilentDeviceGetsNoButtonButTheOthersDo)
{
    start(kFakeDeadBesideGood);
    // A device that does not answer gets one error dialog and is left out of the button list and
    // the About text.
    EXPECT_EQ(dialogs.errors, QStringList{"The device 'Dead LVDS' is not responding."});
    EXPECT_EQ(captions(window->BTGR_Devices), QStringList{"KVX LVDS [L001]"});
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    const QString about = window->AboutForm->infoText();
    EXPECT_TRUE(about.startsWith("Application Version "));
    EXPECT_TRUE(about.contains("VKVX API Version 1.7 [R9]"));
    EXPECT_TRUE(about.contains("- Device 0 -\nKVX LVDS [L001] rev: 3\n"));
    EXPECT_TRUE(about.contains("Operation mode 1: 'MLC Capture'.\nFirmware version 2.1, Software version 1.0\n"));
    EXPECT_FALSE(about.contains("Dead LVDS"));
    // Button1 copies the About text to the clipboard unchanged.
    window->AboutForm->Button1->click();
    EXPECT_EQ(QApplication::clipboard()->text(), about);
}

TEST_F(WorkflowTest, Vx1ChainModesPageAndLaneLabels)
{
    start(kFakeVx1Chain);
    kvx::TForm1& w = *window;
    // "+2" in the caption is the slave count of the chain master. The About text lists those
    // slaves as V002 and V003.
    ASSERT_EQ(captions(w.BTGR_Devices), QStringList{"KVX Vx1 [V001] +2"});
    EXPECT_TRUE(w.AboutForm->infoText().contains("Slaves: 2\n -> V002\n -> V003\n"));

    buttons(w.BTGR_Devices).at(0)->click();
    EXPECT_EQ(w.deviceName(), "KVX Vx1");
    EXPECT_TRUE(w.PNL_ModeSelect->isVisible());
    EXPECT_FALSE(w.PNL_DeviceButtons->isVisible());
    EXPECT_TRUE(w.BTN_BackToDeviceSelector->isVisible());
    EXPECT_FALSE(w.BTN_RescanDevices->isVisible());
    EXPECT_EQ(captions(w.BTGR_Modes), (QStringList{"Vx1 Capture (FW 2.1, SW 1.0)", "Vx1 Generic (FW 2.1, SW 1.0)",
                                                   "Timing (FW 2.1, SW 1.0)"}));

    w.pages.RG_Vx1_LanesA->setItemIndex(2);
    buttons(w.BTGR_Modes).at(0)->click();
    EXPECT_EQ(w.PNL_DeviceSelector->caption(), "Please wait -- Opening device ..");
    EXPECT_FALSE(w.PNL_ModeSelect->isVisible());
    ASSERT_TRUE(waitFor([&] { return w.deviceHandle() != nullptr; }));
    // The first mode button opened mode 0.
    EXPECT_EQ(reinterpret_cast<FakeApi_LastOpenMode_fn>(dlsym(fake_, "FakeApi_LastOpenMode"))(), 0);
    EXPECT_TRUE(pageShown(w.pages.PNL_Vx1));
    EXPECT_FALSE(w.PNL_DeviceSelector->isVisible());
    EXPECT_TRUE(w.CloseDevice1->isEnabled());
    const QStringList lanes = {"3 Lanes", "6 Lanes", "12 Lanes", "24 Lanes"};
    EXPECT_EQ(w.pages.RG_Vx1_LanesA->items(), lanes);
    EXPECT_EQ(w.pages.RG_Vx1_LanesB->items(), lanes);
    EXPECT_EQ(w.pages.RG_Vx1_LanesC->items(), lanes);
    EXPECT_EQ(w.pages.RG_Vx1_LanesA->itemIndex(), 2);

    // A start with the external trigger: buffered, waiting text in navy.
    w.pages.RG_Vx1_ExtTriggerA->setItemIndex(1);
    // BitBtn1 is the Vx1 page's start button; the run records it as starter.
    w.pages.BitBtn1->click();
    ASSERT_NE(w.captureRun(), nullptr);
    EXPECT_EQ(w.captureRun()->starter, w.pages.BitBtn1);
    EXPECT_EQ(w.captureRun()->setup.options.at(0), std::make_pair(6, 4));
    EXPECT_EQ(w.captureRun()->setup.options.at(5), std::make_pair(5, 3000));
    EXPECT_TRUE(w.captureRun()->setup.buffered);
    // Only the low 16 bits of the device type are compared.
    EXPECT_EQ(w.captureRun()->deviceType & 0xFFFF, 0x7200u);
    // 3 devices in the chain: the master plus its 2 slaves.
    EXPECT_EQ(kvx::chainDeviceCount(), 3);
    EXPECT_EQ(w.PNL_NoSignal->caption(), "Waiting for External Trigger");
    EXPECT_FALSE(w.pages.RG_CaptureModeA->isEnabled());
    EXPECT_TRUE(w.PNL_NoSignal->isVisible());
    EXPECT_FALSE(w.PG_Controls->isVisible());
    EXPECT_TRUE(w.StopCapture1->isEnabled());

    // Stop: the page again; then close: a new search, the mode list kept.
    w.StopCapture1->trigger();
    EXPECT_EQ(w.captureRun(), nullptr);
    EXPECT_TRUE(pageShown(w.pages.PNL_Vx1));
    EXPECT_FALSE(w.PNL_NoSignal->isVisible());
    EXPECT_FALSE(w.StopCapture1->isEnabled());
    // With no run active, switching the external trigger back to 0 resets the no-signal caption to
    // "No Signal" and re-enables the capture mode choice.
    w.pages.RG_Vx1_ExtTriggerA->setItemIndex(0);
    EXPECT_EQ(w.PNL_NoSignal->caption(), "No Signal");
    EXPECT_TRUE(w.pages.RG_CaptureModeA->isEnabled());

    // Closing the device starts a new search at once. The mode list from before is still in place
    // after that search.
    w.CloseDevice1->trigger();
    EXPECT_EQ(count("VKVX_CloseDevice"), 1);
    EXPECT_EQ(w.deviceHandle(), nullptr);
    EXPECT_FALSE(w.CloseDevice1->isEnabled());
    EXPECT_FALSE(w.PG_Controls->isVisible());
    EXPECT_TRUE(w.PNL_DeviceSelector->isVisible());
    EXPECT_TRUE(w.BTN_RescanDevices->isVisible());
    EXPECT_FALSE(w.BTN_BackToDeviceSelector->isVisible());
    EXPECT_EQ(w.PNL_DeviceSelector->caption(), "Please wait -- Searching devices ..");
    ASSERT_TRUE(waitFor([&] { return w.BTN_RescanDevices->isEnabled(); }));
    EXPECT_EQ(captions(w.BTGR_Devices), QStringList{"KVX Vx1 [V001] +2"});
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(WorkflowTest, BackToDeviceSelection)
{
    start(kFakeVx1Chain);
    buttons(window->BTGR_Devices).at(0)->click();
    window->BTN_BackToDeviceSelector->click();
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    EXPECT_FALSE(window->PNL_ModeSelect->isVisible());
    EXPECT_FALSE(window->BTN_BackToDeviceSelector->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isVisible());
    // Going back clears the chosen device name to "-".
    EXPECT_EQ(window->deviceName(), "-");
    // The mode handler is called directly with no mode list. The InitTimer stays off, so no open
    // is scheduled.
    window->BTGR_ModesButtonClicked(0);  // no mode list: nothing opens
    EXPECT_FALSE(window->InitTimer->isActive());
}

TEST_F(WorkflowTest, Usb3DeviceIsRefused)
{
    start(kFakeUsb3);
    ASSERT_EQ(captions(window->BTGR_Devices), (QStringList{"KVX-P42 [P001]", "KVX LVDS [L001]"}));
    // The search already enumerated modes for the About box. The count is taken before the click
    // to show that the refused device adds no mode enumeration.
    const int32_t modeCalls = count("VKVX_EnumOperationModes");  // the About box lines
    buttons(window->BTGR_Devices).at(0)->click();
    EXPECT_EQ(dialogs.errors, QStringList{"Please use KVX Console for KVX-Pxx devices."});
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isVisible());
    EXPECT_FALSE(window->BTN_BackToDeviceSelector->isVisible());
    EXPECT_EQ(window->deviceName(), "-");
    EXPECT_EQ(count("VKVX_EnumOperationModes"), modeCalls);
}

TEST_F(WorkflowTest, SingleModeOpensAtOnce)
{
    start(kFakeSingleMode);
    // With a single mode there is no mode panel: the device button opens mode 0 directly.
    buttons(window->BTGR_Devices).at(0)->click();
    EXPECT_FALSE(window->PNL_ModeSelect->isVisible());
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    EXPECT_EQ(reinterpret_cast<FakeApi_LastOpenMode_fn>(dlsym(fake_, "FakeApi_LastOpenMode"))(), 0);
    EXPECT_TRUE(pageShown(window->pages.PNL_LVDS));  // mini-LVDS device, mode 0

    window->pages.BitBtn7->click();
    ASSERT_NE(window->captureRun(), nullptr);
    // Pairs are (option id, value) in the order the run applies them.
    EXPECT_EQ(window->captureRun()->setup.options, (kvx::OptionList{{1, 2}, {3, 2}, {2, 0}}));
    EXPECT_EQ(kvx::chainDeviceCount(), 1);

    // Reset sends option 35 with 1 while a device is open (after the three
    // options the capture worker applied).
    auto options = reinterpret_cast<FakeApi_Options_fn>(dlsym(fake_, "FakeApi_Options"));
    // Room for four (id, value) pairs. The return value counts ints written, so 6 means the three
    // pairs the capture worker set.
    int32_t pairs[8] = {};
    ASSERT_TRUE(waitFor([&] { return options(pairs, 8) == 6; }));
    window->Reset1->trigger();
    // 8 ints after Reset: the fourth pair, at indices 6 and 7, is option 35 with value 1.
    ASSERT_EQ(options(pairs, 8), 8);
    EXPECT_EQ(pairs[6], 35);
    EXPECT_EQ(pairs[7], 1);
}

TEST_F(WorkflowTest, ModeAndOpenFailures)
{
    start(kFakeModeEnumFails);
    buttons(window->BTGR_Devices).at(0)->click();
    // When mode enumeration fails, the device list stays visible but the view has already
    // switched: the back button shows and rescan is hidden.
    EXPECT_EQ(dialogs.errors.last(), "Operation mode enumeration failed, Error code: -6");
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    EXPECT_TRUE(window->BTN_BackToDeviceSelector->isVisible());
    EXPECT_FALSE(window->BTN_RescanDevices->isVisible());
    // The first window is destroyed so start() can build a new one for the next scenario.
    window.reset();
    dialogs.errors.clear();

    start(kFakeOpenFails);
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(1)->click();
    ASSERT_TRUE(waitFor([&] { return !dialogs.errors.isEmpty(); }));
    EXPECT_EQ(dialogs.errors, QStringList{"Device open failed:\r\n(-34) Device already in use"});
    EXPECT_TRUE(window->PNL_DeviceButtons->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isEnabled());
    // After a failed open, the selector still shows the opening caption, and the device list and
    // rescan come back.
    EXPECT_EQ(window->PNL_DeviceSelector->caption(), "Please wait -- Opening device ..");
    EXPECT_FALSE(window->CloseDevice1->isEnabled());
}

TEST_F(WorkflowTest, ModeWithoutPageIsNotSupportedAndNotOpened)
{
    start(kFakeUnsupportedMode);
    EXPECT_TRUE(window->AboutForm->infoText().contains("Plugin GUID {ab 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01}\n"));
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(0)->click();  // id 3, type 5 (audio capture)
    ASSERT_TRUE(waitFor([&] { return window->PNL_NotSupported->isVisible(); }));
    EXPECT_FALSE(window->PNL_DeviceSelector->isVisible());
    // A mode type without a page is never opened.
    EXPECT_EQ(count("VKVX_OpenDevice"), 0);
    window->BTN_Back->click();
    EXPECT_FALSE(window->PNL_NotSupported->isVisible());
    EXPECT_TRUE(window->PNL_DeviceSelector->isVisible());
    EXPECT_TRUE(window->PNL_ModeSelect->isVisible());

    buttons(window->BTGR_Modes).at(1)->click();  // id 4, type 3: the MLC page
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    EXPECT_TRUE(pageShown(window->pages.PNL_MLC));
    // 4 is the mode's id, not its button index 1, so the open call passes the mode id.
    EXPECT_EQ(reinterpret_cast<FakeApi_LastOpenMode_fn>(dlsym(fake_, "FakeApi_LastOpenMode"))(), 4);
}

TEST_F(WorkflowTest, AudioStartReinitialisesUnlessKeepFpga)
{
    for (bool keep : {false, true}) {
        // Each pass is tagged with its keep value, so a failure names the pass it came from.
        SCOPED_TRACE(keep);
        dialogs.infos.clear();
        // -keepfpga on the command line raises the "Disabled FPGA reload" info dialog and skips
        // VKVX_ReInitDevice at start.
        start(kFakeEmulatedModes, keep ? "KVX_Viewer -keepfpga" : "KVX_Viewer");
        EXPECT_EQ(window->keepFpga(), keep);
        EXPECT_EQ(dialogs.infos, keep ? QStringList{"Disabled FPGA reload"} : QStringList{});
        buttons(window->BTGR_Devices).at(0)->click();
        buttons(window->BTGR_Modes).at(1)->click();
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
        EXPECT_TRUE(pageShown(window->pages.PNL_KVX3_Audio));
        EXPECT_EQ(window->pages.LB_KVX3_Audio_Devs->item(0)->text(), "Default Audio");
        window->pages.EDT_KVX3_AudioBuffer->setText("8192");
        // The start button's handler.
        window->StartCapture(window->pages.BitBtn5);
        EXPECT_EQ(count("VKVX_ReInitDevice"), keep ? 0 : 1);
        EXPECT_EQ(count("VKVX_SelectConnector"), 1);
        ASSERT_NE(window->captureRun(), nullptr);
        EXPECT_EQ(window->captureRun()->setup.options, (kvx::OptionList{{29, 0}, {3, 101}, {32, 8192}}));
        EXPECT_FALSE(window->captureRun()->setup.video);
        EXPECT_TRUE(window->captureRun()->setup.audio);
        // Destroying the window ends the run, so the next pass starts from a new window and reset
        // counts.
        window.reset();
    }
}

// The timing page's start button is enabled (timing_test drives it).  The
// audio page's start button is enabled and a click starts an audio run (the
// audio worker, no capture worker).
TEST_F(WorkflowTest, TimingStartIsEnabledAudioStartRuns)
{
    start(kFakeEmulatedModes);
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(1)->click();
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    ASSERT_TRUE(pageShown(window->pages.PNL_KVX3_Audio));
    EXPECT_TRUE(window->pages.BitBtn4->isEnabled());
    EXPECT_TRUE(window->pages.BitBtn4->toolTip().isEmpty());
    EXPECT_TRUE(window->pages.BitBtn5->isEnabled());
    EXPECT_TRUE(window->pages.BitBtn5->toolTip().isEmpty());
    EXPECT_EQ(window->pages.BitBtn5->text(), "Start Capture");
    // A real mouse click through the event system, unlike the direct handler call in
    // AudioStartReinitialisesUnlessKeepFpga.
    QTest::mouseClick(window->pages.BitBtn5, Qt::LeftButton);
    EXPECT_EQ(count("VKVX_ReInitDevice"), 1);
    EXPECT_EQ(count("VKVX_SelectConnector"), 1);
    ASSERT_NE(window->captureRun(), nullptr);
    EXPECT_TRUE(window->captureRun()->setup.audio);
    EXPECT_NE(window->audioWorker(), nullptr);
    // An audio run uses the audio worker only; no capture worker is created.
    EXPECT_EQ(window->captureWorker(), nullptr);
    EXPECT_FALSE(pageShown(window->pages.PNL_KVX3_Audio));
    EXPECT_TRUE(window->StopCapture1->isEnabled());
}

// Back from a mode the viewer does not support, then back to the device
// selection: the search can be run again.
TEST_F(WorkflowTest, RescanWorksAfterBackFromAnUnsupportedMode)
{
    start(kFakeUnsupportedMode);
    buttons(window->BTGR_Devices).at(0)->click();
    buttons(window->BTGR_Modes).at(0)->click();
    ASSERT_TRUE(waitFor([&] { return window->PNL_NotSupported->isVisible(); }));
    window->BTN_Back->click();
    window->BTN_BackToDeviceSelector->click();
    EXPECT_TRUE(window->BTN_RescanDevices->isVisible());
    EXPECT_TRUE(window->BTN_RescanDevices->isEnabled());
    // Search count before the rescan, so the check after it needs only "greater".
    const int32_t searches = count("VKVX_EnumDevices");
    QTest::mouseClick(window->BTN_RescanDevices, Qt::LeftButton);
    // The search is over when the button is enabled again and the deferred steps have stopped.
    ASSERT_TRUE(waitFor([&] { return window->BTN_RescanDevices->isEnabled() && !window->InitTimer->isActive(); }));
    EXPECT_GT(count("VKVX_EnumDevices"), searches);
    EXPECT_EQ(captions(window->BTGR_Devices), QStringList{"KVX Plugin [X001]"});
}

TEST_F(WorkflowTest, ClosingReleasesTheDeviceAndTheLibrary)
{
    start(kFakeSingleMode);
    buttons(window->BTGR_Devices).at(0)->click();
    ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
    // Closing the window with a device open closes the device and cleans up the library in that
    // order of need.
    window->close();
    EXPECT_EQ(count("VKVX_CloseDevice"), 1);
    EXPECT_EQ(count("VKVX_CleanUp"), 1);  // matches the one initialisation
    EXPECT_FALSE(kvx::ApiLibraryLoaded());
    window.reset();
    // Destroying the window after close does not clean up a second time.
    EXPECT_EQ(count("VKVX_CleanUp"), 1);
}

TEST_F(WorkflowTest, UnacceptableLibraryEndsTheProgram)
{
    // No start(): the window is built on a library version it refuses, so there is no search to
    // wait for.
    window = std::make_unique<kvx::TForm1>(QString(), VIEWER_FAKE_V21);
    EXPECT_FALSE(window->apiReady());
    EXPECT_EQ(dialogs.errors, QStringList{"Failed to open VKVX API, Error code: -3"});
}

TEST_F(WorkflowTest, MaximiseTwiceAndBorderlessMode)
{
    start(kFakeNoDevices);
    kvx::TForm1& w = *window;
    // Maximize toggles: its caption becomes "Restore down" while the window is maximised.
    w.Maximize1->trigger();
    EXPECT_EQ(w.Maximize1->text(), "Restore down");
    EXPECT_TRUE(w.isMaximized());
    w.Maximize1->trigger();
    EXPECT_EQ(w.Maximize1->text(), "Maximize");
    EXPECT_FALSE(w.isMaximized());

    // Borderless mode hides the menu and status bars and makes the window frameless. A second
    // trigger undoes all three.
    w.BorderlessMode1->trigger();
    EXPECT_TRUE(w.BorderlessMode1->isChecked());
    EXPECT_FALSE(w.statusBar()->isVisible());
    EXPECT_FALSE(w.menuBar()->isVisible());
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    w.BorderlessMode1->trigger();
    EXPECT_TRUE(w.statusBar()->isVisible());
    EXPECT_TRUE(w.menuBar()->isVisible());
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(WorkflowTest, DraggingTheClientAreaMovesTheWindow)
{
    start(kFakeNoDevices);
    QWidget* client = window->centralWidget();
    const QPoint before = window->pos();
    // Builds each mouse event with a local position mapped from the global one and delivers it
    // synchronously to the client area.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, client->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(client, &e);
    };
    const QPoint start = client->mapToGlobal(QPoint(5, 5));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Moving by (30, 20) with the left button held moves the window by the same offset.
    send(QEvent::MouseMove, start + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), before + QPoint(30, 20));
    // Other buttons do not drag.
    send(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, start + QPoint(50, 50), Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, start + QPoint(50, 50), Qt::RightButton, Qt::NoButton);
    // The position is still the one from the left-button drag.
    EXPECT_EQ(window->pos(), before + QPoint(30, 20));
}

}  // namespace
