/*
 * Builds and drives the viewer's main window: a preview panel that the capture worker draws into,
 * a device selector, configuration pages, a timing-measurement panel, an audio level panel and a
 * status bar. Once the window is first shown, device search and opening run as short steps chained
 * through InitTimer and InitTimerTag (count, fetch, open), each arming the next. Opening a device
 * picks a configuration page from product code, mode id and mode type; a start button or
 * StartCaptureWith then hands a CaptureRun to beginRun, which ends any running workers and starts
 * the capture and audio workers. Timer1 polls the workers once a second for the status bar, lost
 * connections and timing refreshes, while the worker... callbacks switch panels. releaseLibrary
 * closes the device and unloads the API library once, whether it is reached from closing or from
 * destruction.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ApiBinding.h"
#include "Dialogs.h"
#include "VersionNote.h"

namespace kvx {
namespace {

// Devices in the chain of the last run (slaves plus one), set by beginRun and read through
// chainDeviceCount; 1 until a run starts.
int g_chainDevices = 1;

// Compared against the low 16 bits of DeviceType to pick a page or refuse a device.
constexpr uint32_t kProductLvds = 0x7100;
constexpr uint32_t kProductVx1 = 0x7200;
constexpr uint32_t kProductMlc = 0x7300;
constexpr uint32_t kProductUsb3 = 0x7350;
constexpr uint32_t kProductDummy = 0x7400;

// The timing page: lane counts per device and colour depths of the page's
// choices, and the largest chain the grids take.
constexpr int32_t kTimingLanes[4] = {1, 2, 4, 8};
// Indexed by the page's radio item; an index out of range falls back to kTimingLanes[3] for lanes
// and kTimingDepths[2] for depth.
constexpr int32_t kTimingDepths[4] = {0, 1, 2, 3};
// A slave count at or above this bound is read as a single device.
constexpr int32_t kMaxChainDevices = 1024;

// A cell of a timing grid (column, row as a string grid counts them); cells
// beyond the grid are left out.
void setCell(QTableWidget* grid, int column, int row, const QString& text)
{
    // Out-of-range cells are ignored rather than growing the grid, so callers may write rows the
    // grid lacks.
    if (row < 0 || row >= grid->rowCount() || column < 0 || column >= grid->columnCount()) {
        return;
    }
    QTableWidgetItem* item = grid->item(row, column);
    // Items are created on first write; those in row 0 or column 0 are captions and get the button
    // background once, when they are created.
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        if (row == 0 || column == 0) {
            // Fixed cells: the captions.
            item->setBackground(grid->palette().button());
        }
        grid->setItem(row, column, item);
    }
    // Unchanged text is not set again, so the once-a-second refresh leaves unchanged items alone.
    if (item->text() != text) {
        item->setText(text);
    }
}

const QColor kNoSignalRed(0xFF, 0x00, 0x00);  // 0x0000FF as a BGR colour
const QColor kTriggerNavy(0x00, 0x00, 0x80);  // 0x800000 as a BGR colour

// How long the status bar names a file just saved.
constexpr int kSavedMessageMs = 5000;

// Only the caption label's text colour changes; the panel background keeps its palette.
void setPanelColour(CaptionPanel* panel, const QColor& colour)
{
    QPalette pal = panel->captionLabel()->palette();
    pal.setColor(QPalette::WindowText, colour);
    panel->captionLabel()->setPalette(pal);
}

QFrame* makeFrame(const QString& name, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    return f;
}

}  // namespace

int chainDeviceCount() { return g_chainDevices; }

QString gridCell(const QTableWidget* grid, int column, int row)
{
    // The column comes before the row, the reverse of QTableWidget::item; a null grid or a missing
    // cell gives an empty string.
    const QTableWidgetItem* item = grid ? grid->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

// The widgets are built before the library loads, so the error dialog has a parent; on failure
// apiReady_ stays false and FormShow never arms the device search.
TForm1::TForm1(const QString& commandLine, const char* apiLibrary, QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Form1");
    setWindowTitle("Vantrel KVX Viewer");
    buildWindow();
    buildMenus();

    // Construction: load the library before anything else touches it.
    const int32_t r = LoadApiLibrary(apiLibrary);
    if (r < 0) {
        dialogs().error(this, QString("Failed to open VKVX API, Error code: %1").arg(r));
        return;  // the program ends (see apiReady)
    }
    apiReady_ = true;
    BindExtendedEntries();  // missing extended entries answer -5
    // The whole command line is searched as text, so -keepfpga anywhere in it counts; keepFpga_
    // later stops an audio start from re-initialising the device.
    if (commandLine.contains("-keepfpga")) {
        dialogs().information(this, "Disabled FPGA reload");
        keepFpga_ = true;
    }
}

TForm1::~TForm1()
{
    // releaseLibrary returns at once when closeEvent already ran it, so the device is closed and
    // the library unloaded only once.
    releaseLibrary();
    keeper_.reset();  // FormDestroy: saves the window's persistent controls
}

void TForm1::buildWindow()
{
    setMinimumSize(600, 718);
    resize(1286, 1028);

    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    setCentralWidget(client);
    // The filter sends the client area's resizes, mouse drags and context-menu requests to
    // eventFilter.
    client->installEventFilter(this);
    client->setContextMenuPolicy(Qt::DefaultContextMenu);

    // Preview: the window the preview renderer draws into.
    PNL_Preview = makeFrame("PNL_Preview", client);
    PNL_Preview->setAutoFillBackground(true);
    QPalette dark = PNL_Preview->palette();
    dark.setColor(QPalette::Window, Qt::black);
    PNL_Preview->setPalette(dark);
    // The renderer's view fills it.  The panel stays a plain (non-native)
    // widget: the OpenGL view is composed into the top-level window's
    // picture, which a native child window beside it would break.
    (new QVBoxLayout(PNL_Preview))->setContentsMargins(0, 0, 0, 0);

    // No-signal panel with the reset button.
    PNL_NoSignal = new CaptionPanel("PNL_NoSignal", client);
    PNL_NoSignal->setAutoFillBackground(true);
    PNL_NoSignal->setCaption("No Signal");
    QFont big = PNL_NoSignal->captionLabel()->font();
    // Twice the default point size, bold.
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    PNL_NoSignal->captionLabel()->setFont(big);
    setPanelColour(PNL_NoSignal, kNoSignalRed);
    BTN_ResetCapture = new QPushButton("Reset Capture ...", PNL_NoSignal);
    BTN_ResetCapture->setObjectName("BTN_ResetCapture");
    BTN_ResetCapture->resize(160, 32);
    // The reset button shows only after a worker calls workerShowResetCapture.
    BTN_ResetCapture->hide();
    PNL_NoSignal->hide();
    connect(BTN_ResetCapture, &QPushButton::clicked, this, [this] { BTN_ResetCaptureClick(); });

    IMG_BlockedHDCP = new QLabel("Protected content", client);
    IMG_BlockedHDCP->setObjectName("IMG_BlockedHDCP");
    IMG_BlockedHDCP->hide();

    // Device selector.
    PNL_DeviceSelector = new CaptionPanel("PNL_DeviceSelector", client);
    PNL_DeviceSelector->setFrameShape(QFrame::StyledPanel);
    PNL_DeviceSelector->setAutoFillBackground(true);
    QFont captionFont = PNL_DeviceSelector->captionLabel()->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 1.2);
    PNL_DeviceSelector->captionLabel()->setFont(captionFont);
    auto* selector = static_cast<QVBoxLayout*>(PNL_DeviceSelector->layout());
    selector->setContentsMargins(16, 12, 16, 12);
    selector->setSpacing(8);

    PNL_Info = makeFrame("PNL_Info", PNL_DeviceSelector);
    auto* info = new QVBoxLayout(PNL_Info);
    info->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel("Vantrel KVX Viewer", PNL_Info);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    LBL_Version = new QLabel(PNL_Info);
    LBL_Version->setObjectName("LBL_Version");
    LBL_Version->setAlignment(Qt::AlignCenter);
    VantrelLink = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kMakerWebSite), PNL_Info);
    VantrelLink->setObjectName("VantrelLink");
    VantrelLink->setAlignment(Qt::AlignCenter);
    VantrelLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The label only reports the click; the link is opened with the desktop's default handler.
    connect(VantrelLink, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    info->addWidget(title);
    info->addWidget(LBL_Version);
    info->addWidget(VantrelLink);
    // Inserted at index 0 so the info block sits on top; the item pushed to index 1 then gets no
    // stretch.
    selector->insertWidget(0, PNL_Info);
    selector->setStretch(1, 0);

    // Builds a heading over a scrolling column and returns the panel; group receives the inner
    // widget that addButton fills, and its closing stretch keeps the buttons packed at the top.
    auto makeButtonPanel = [this](const QString& panelName, const QString& groupName, const QString& heading,
                                  QWidget*& group) {
        QFrame* panel = makeFrame(panelName, PNL_DeviceSelector);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(heading, panel);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        auto* scroll = new QScrollArea(panel);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        group = new QWidget;
        group->setObjectName(groupName);
        auto* buttons = new QVBoxLayout(group);
        buttons->setSpacing(6);
        buttons->addStretch(1);
        scroll->setWidget(group);
        column->addWidget(scroll, 1);
        return panel;
    };
    PNL_DeviceButtons = makeButtonPanel("PNL_DeviceButtons", "BTGR_Devices", "Devices", BTGR_Devices);
    PNL_ModeSelect = makeButtonPanel("PNL_ModeSelect", "BTGR_Modes", "Operation modes", BTGR_Modes);
    PNL_DeviceButtons->hide();
    PNL_ModeSelect->hide();
    // Stretch 4 lets the two lists take the selector's spare height.
    selector->addWidget(PNL_DeviceButtons, 4);
    selector->addWidget(PNL_ModeSelect, 4);

    auto* bottom = new QHBoxLayout;
    BTN_RescanDevices = new QPushButton("Re-scan devices", PNL_DeviceSelector);
    BTN_RescanDevices->setObjectName("BTN_RescanDevices");
    BTN_BackToDeviceSelector = new QPushButton("Back to device selection", PNL_DeviceSelector);
    BTN_BackToDeviceSelector->setObjectName("BTN_BackToDeviceSelector");
    BTN_BackToDeviceSelector->hide();
    for (QPushButton* b : {BTN_RescanDevices, BTN_BackToDeviceSelector}) {
        b->setMinimumHeight(32);
        b->setMinimumWidth(180);
    }
    bottom->addStretch(1);
    bottom->addWidget(BTN_RescanDevices);
    bottom->addWidget(BTN_BackToDeviceSelector);
    bottom->addStretch(1);
    selector->addLayout(bottom);
    connect(BTN_RescanDevices, &QPushButton::clicked, this, [this] { BTN_RescanDevicesClick(); });
    connect(BTN_BackToDeviceSelector, &QPushButton::clicked, this, [this] { BTN_BackToDeviceSelectorClick(); });

    // Not-supported panel.
    PNL_NotSupported = new CaptionPanel("PNL_NotSupported", client);
    PNL_NotSupported->setFrameShape(QFrame::StyledPanel);
    PNL_NotSupported->setAutoFillBackground(true);
    PNL_NotSupported->setCaption("This operation mode is not supported by KVX Viewer.");
    BTN_Back = new QPushButton("Back", PNL_NotSupported);
    BTN_Back->setObjectName("BTN_Back");
    BTN_Back->setMinimumWidth(120);
    auto* backRow = new QHBoxLayout;
    backRow->addStretch(1);
    backRow->addWidget(BTN_Back);
    backRow->addStretch(1);
    static_cast<QVBoxLayout*>(PNL_NotSupported->layout())->addLayout(backRow);
    PNL_NotSupported->resize(420, 160);
    PNL_NotSupported->hide();
    connect(BTN_Back, &QPushButton::clicked, this, [this] { BTN_BackClick(); });

    // Configuration pages: button-style tabs, all tabs hidden.
    PG_Controls = new QTabWidget(client);
    PG_Controls->setObjectName("PG_Controls");
    // Pages are switched only by showPage, so the tab bar never shows.
    PG_Controls->tabBar()->hide();
    PG_Controls->setDocumentMode(true);
    buildConfigPages(PG_Controls, pages);
    for (QWidget* tab : {pages.TAB_MLC, pages.TAB_LVDS, pages.TAB_Vx1_Gen, pages.TAB_Vx1, pages.TAB_Time,
                         pages.TAB_KVX3_Audio}) {
        tab->installEventFilter(this);  // re-centre the page's panel
    }
    PG_Controls->hide();
    // Each start button is passed as the starter; its Tag property picks the run setup in
    // StartCapture.
    for (QPushButton* start : {pages.BitBtn1, pages.BitBtn2, pages.BitBtn3, pages.BitBtn5, pages.BitBtn7}) {
        connect(start, &QPushButton::clicked, this, [this, start] { StartCapture(start); });
    }
    connect(pages.BitBtn4, &QPushButton::clicked, this, [this] { StartTimeMeasurement(); });
    connect(pages.RG_Vx1_ExtTriggerA, &RadioGroup::clicked, this, [this] { RG_Vx1_ExtTriggerAClick(); });
    connect(pages.RG_Vx1_ExtTriggerB, &RadioGroup::clicked, this, [this] { RG_Vx1_ExtTriggerBClick(); });
    connect(pages.RG_MLC_Capture, &RadioGroup::clicked, this, [this] { RG_MLC_CaptureClick(); });
    connect(pages.RG_KVX3_Audio_Inputs, &RadioGroup::clicked, this, [this] { RG_KVX3_Audio_InputsClick(); });
    connect(pages.BTN_KVX3_Audio_Devs_Refresh, &QPushButton::clicked, this,
            [this] { BTN_KVX3_Audio_Devs_RefreshClick(); });
    connect(pages.LB_KVX3_Audio_Devs, &QListWidget::itemClicked, this, [this] { LB_KVX3_Audio_DevsClick(); });

    // Timing data and audio level panels (filled by the timing and audio
    // workers).
    buildTimingPanel(client);
    PNL_Volume = new CaptionPanel("PNL_Volume", client);
    PNL_Volume->resize(420, 170);
    {
        auto* row = new QHBoxLayout;
        IMG_Speaker = new QLabel(PNL_Volume);
        IMG_Speaker->setObjectName("IMG_Speaker");
        IMG_Speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
        IMG_Wave = new QLabel(PNL_Volume);
        IMG_Wave->setObjectName("IMG_Wave");
        IMG_Wave->setFixedSize(228, 110);
        auto* side = new QVBoxLayout;
        LBL_RecordingTime = new QLabel("...", PNL_Volume);
        LBL_RecordingTime->setObjectName("LBL_RecordingTime");
        SCR_Volume = new QScrollBar(Qt::Vertical, PNL_Volume);
        SCR_Volume->setObjectName("SCR_Volume");
        // The top of the bar is loud: SCR_VolumeChange maps position 0 to full volume and 100 to
        // silence.
        SCR_Volume->setRange(0, 100);
        // 75 starts the bar at a quarter of full volume, 65535 x 0.25 rounded to 16384 per
        // channel.
        SCR_Volume->setValue(75);
        BTN_Record = new QPushButton("Record", PNL_Volume);
        BTN_Record->setObjectName("BTN_Record");
        BTN_Record->setToolTip("Save audio to a file");
        side->addWidget(LBL_RecordingTime);
        side->addWidget(BTN_Record);
        side->addStretch(1);
        row->addWidget(IMG_Speaker);
        row->addWidget(IMG_Wave);
        row->addWidget(SCR_Volume);
        row->addLayout(side);
        static_cast<QVBoxLayout*>(PNL_Volume->layout())->addLayout(row);
        connect(SCR_Volume, &QScrollBar::valueChanged, this, [this] { SCR_VolumeChange(); });
        connect(BTN_Record, &QPushButton::clicked, this, [this] { BTN_RecordClick(); });
    }
    PNL_Volume->hide();

    // Status bar.
    const int widths[4] = {70, 150, 250, 150};
    const char* texts[4] = {"", "Device:", "Resolution:", "Idle"};
    statusBar()->setObjectName("StatusBar1");
    for (int i = 0; i < 4; ++i) {
        StatusPanel[i] = new QLabel(texts[i], statusBar());
        StatusPanel[i]->setObjectName(QString("StatusBar1_Panel%1").arg(i));
        StatusPanel[i]->setFrameShape(QFrame::StyledPanel);
        // The first three panels keep fixed widths; only the last one stretches.
        if (i < 3) {
            StatusPanel[i]->setFixedWidth(widths[i]);
            statusBar()->addWidget(StatusPanel[i]);
        } else {
            // The last panel takes what is left, so that nothing is cut at
            // the window's minimum width.
            StatusPanel[i]->setMinimumWidth(100);
            StatusPanel[i]->resize(widths[i], StatusPanel[i]->height());
            statusBar()->addWidget(StatusPanel[i], 1);
        }
    }

    // Timers.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Timer1Timer runs every second from construction on, also while no device is open.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
    InitTimer = new QTimer(this);
    InitTimer->setObjectName("InitTimer");
    // Acts as a one-shot step timer: armInitTimer starts it and InitTimerTimer stops it before the
    // step runs, so each step runs once, 10 ms later, after the event loop has had a chance to
    // repaint the caption set just before.
    InitTimer->setInterval(10);
    connect(InitTimer, &QTimer::timeout, this, [this] { InitTimerTimer(); });

    Form2 = new TForm2(this);
    AboutForm = new TAboutForm(this);
    OptionsForm = new TOptionsForm(this);
    // Tags are assigned after the dialogs exist, so the window filter in assignTags can tell their
    // controls apart from the window's own.
    assignTags();
}

void TForm1::assignTags()
{
    // Persistent controls of the window (Tags 100 to 1000).
    setProperty("Tag", 100);
    // Controls are found by object name; a name that matches nothing is skipped without notice.
    const QStringList tag100 = {
        "RG_MLC_Lanes", "RG_MLC_ColorDepth", "RG_MLC_Capture", "CHK_MLC_Invert1", "CHK_MLC_Invert2",
        "CHK_MLC_Invert3", "CHK_MLC_Invert4", "CHK_MLC_Invert5", "CHK_MLC_Invert6", "CHK_MLC_InvertClock",
        "RG_LVDS_Lanes", "RG_LVDS_ColorDepth", "RG_LVDS_Mapping", "RG_Vx1_LanesB", "RG_Vx1_ColDepthB",
        "RG_Vx1_LanesA", "RG_Vx1_ColDepthA", "RG_Vx1_Sections", "RG_Vx1_Mapping", "RG_Vx1_LanesC",
        "RG_Vx1_ColDepthC", "RG_KVX3_Audio_Inputs"};
    const QStringList tag110 = {"RG_CaptureModeC", "RadioGroup1", "RG_CaptureModeB",
                                "RG_CaptureModeA", "RG_Vx1_MeasurementMode", "RadioGroup2"};
    const QStringList tag120 = {"EDT_MLC_NumPairs", "EDT_MLC_BytesPerLine", "EDT_MLC_LinesPerFrame",
                                "EDT_MLC_LineOffset", "EDT_MLC_ResetPair", "EDT_MLC_NumSections", "CHK_NoFSync",
                                "CHK_UseSyncDelay", "CHK_LsyncNoForceLend", "CHK_BUsesSyncA", "CHK_NoLSync",
                                "CMB_MLC_FrameEdge", "CMB_MLC_LineEdge"};
    // findChildren also finds objects of the same name inside the dialogs, which are children of
    // this window; walking up the parents stops at the first window, so only objects whose nearest
    // window is this one get the tag.
    auto tag = [this](const QString& name, int value) {
        // Only the window's own controls (not those of its dialogs).
        for (QObject* o : findChildren<QObject*>(name)) {
            QObject* p = o;
            while (p && p != this && !(p->isWidgetType() && static_cast<QWidget*>(p)->isWindow())) {
                p = p->parent();
            }
            if (p == this) {
                o->setProperty("Tag", value);
            }
        }
    };
    for (const QString& n : tag100) {
        tag(n, 100);
    }
    // Map1 to Map16 are tagged by number.
    for (int i = 1; i <= 16; ++i) {
        tag(QString("Map%1").arg(i), 100);
    }
    tag("EDT_KVX3_AudioBuffer", 105);
    for (const QString& n : tag110) {
        tag(n, 110);
    }
    for (const QString& n : tag120) {
        tag(n, 120);
    }
}

void TForm1::buildMenus()
{
    // A null handler leaves the action unconnected, as for Exit1, which is connected to close
    // separately.
    auto action = [this](const char* name, const QString& caption, void (TForm1::*handler)(),
                         const QKeySequence& shortcut = QKeySequence()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        if (!shortcut.isEmpty()) {
            a->setShortcut(shortcut);
        }
        if (handler) {
            connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        }
        addAction(a);  // short cuts work whatever menu holds the item
        return a;
    };
    menuBar()->setObjectName("MainMenu1");
    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("File1");
    StopCapture1 = action("StopCapture1", "Stop Capture", &TForm1::StopCapture1Click);
    CloseDevice1 = action("CloseDevice1", "Close Device", &TForm1::CloseDevice1Click);
    // Snapshots and sequences are served by the capture worker, which enables
    // these items while it runs.
    Savesnapshot1 = action("Savesnapshot1", "Save snapshot", &TForm1::Savesnapshot1Click, QKeySequence("Ctrl+S"));
    Savevideosequence1 = action("Savevideosequence1", "Save video sequence", &TForm1::Savevideosequence1Click);
    Exit1 = action("Exit1", "Exit", nullptr, QKeySequence("Alt+F4"));
    connect(Exit1, &QAction::triggered, this, &QWidget::close);
    StopCapture1->setEnabled(false);
    CloseDevice1->setEnabled(false);
    Savesnapshot1->setEnabled(false);
    Savevideosequence1->setEnabled(false);
    file->addAction(StopCapture1);
    file->addSeparator();
    file->addAction(CloseDevice1);
    file->addSeparator();
    file->addAction(Savesnapshot1);
    file->addAction(Savevideosequence1);
    file->addSeparator();
    file->addAction(Exit1);

    QMenu* tools = menuBar()->addMenu("Tools");
    tools->setObjectName("Tools");
    Options = action("Options", "Options", &TForm1::OptionsClick);
    Reset1 = action("Reset1", "Reset", &TForm1::Reset1Click);
    tools->addAction(Options);
    tools->addAction(Reset1);

    QMenu* help = menuBar()->addMenu("Help");
    help->setObjectName("Help1");
    About1 = action("About1", "About", &TForm1::About1Click);
    help->addAction(About1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Zoom251 = action("Zoom251", "Zoom 25%", &TForm1::Zoom251Click, QKeySequence("Alt+1"));
    Zoom501 = action("Zoom501", "Zoom 50%", &TForm1::Zoom501Click, QKeySequence("Alt+2"));
    Zoom1001 = action("Zoom1001", "Zoom 100%", &TForm1::Zoom1001Click, QKeySequence("Alt+3"));
    BorderlessMode1 = action("BorderlessMode1", "Borderless Mode", &TForm1::BorderlessMode1Click);
    BorderlessMode1->setCheckable(true);
    BorderlessMode1->setChecked(false);
    Maximize1 = action("Maximize1", "Maximize", &TForm1::Maximize1Click);
    PopupMenu1->addAction(Zoom251);
    PopupMenu1->addAction(Zoom501);
    PopupMenu1->addAction(Zoom1001);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(BorderlessMode1);
    PopupMenu1->addAction(Maximize1);
}

QString TForm1::statusPanelText(int panel) const
{
    // A panel index outside 0 to 3 gives an empty string.
    return panel >= 0 && panel < 4 ? StatusPanel[panel]->text() : QString();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // showEvent fires again after hiding and showing, for example when BorderlessMode1Click
    // re-shows the window; FormShow runs only the first time.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TForm1::FormShow()
{
    try {
        // A failing Autoconfig only reports its message; keeper_ then stays empty.
        keeper_ = std::make_unique<Autoconfig>(this, true, kViewerIniType, kViewerSettingsKey, 1000, 100);
    } catch (const AutoconfigError& e) {
        dialogs().error(this, QString::fromUtf8(e.what()));
    }
    const ApiVersion v = ApiLibraryVersion();
    AboutForm->setLibraryVersion(v.major, v.minor, v.build);

    PG_Controls->hide();
    PNL_Volume->hide();
    IMG_BlockedHDCP->move(5, 5);
    prepareTimingGrids();
    // Called once so the MLC edits' enabled state matches the capture group's current item.
    RG_MLC_CaptureClick();

    // The program's own version, from the version note of its file.
    vkvx::VersionNumbers own;
    // On Linux /proc/self/exe is the running program's file; without a readable note the version
    // labels keep their texts.
    if (vkvx::readVersionNote("/proc/self/exe", own)) {
        appVersion_ = QString::asprintf("%d.%d [R%d]", own.major, own.minor, own.build);
        LBL_Version->setText("V" + appVersion_);
        StatusPanel[0]->setText("V" + appVersion_);
        AboutForm->setApplicationVersion(appVersion_);
    }

    // Fills the audio output list before any device is opened.
    BTN_KVX3_Audio_Devs_RefreshClick();
    FormResize();
    if (apiReady_) {
        armInitTimer(1);  // the device search begins 10 ms later
    }
}

void TForm1::armInitTimer(int tag)
{
    // The tag is read when the timer fires, so arming again before then replaces the pending step.
    InitTimerTag = tag;
    InitTimer->start();
}

void TForm1::InitTimerTimer()
{
    InitTimer->stop();
    // Tag 1 counts devices, 2 fetches them, 3 opens the chosen one; any other tag does nothing.
    switch (InitTimerTag) {
    case 1:
        searchCount();
        break;
    case 2:
        searchFetch();
        break;
    case 3:
        openStep();
        break;
    default:
        break;
    }
}

void TForm1::BTN_RescanDevicesClick()
{
    // The old buttons are removed at once, so none can be clicked with a stale index during the
    // search; Re-scan stays disabled until searchFailed or searchFetch.
    clearButtons(BTGR_Devices);
    PNL_DeviceSelector->setCaption("Please wait -- Searching devices ..");
    deviceName_ = "-";
    armInitTimer(1);
    BTN_RescanDevices->setEnabled(false);
}

void TForm1::searchFailed()
{
    // Re-enables the Re-scan button that BTN_RescanDevicesClick disabled.
    PNL_DeviceSelector->setCaption("No devices found.");
    BTN_RescanDevices->setEnabled(true);
}

void TForm1::searchCount()
{
    devices_.clear();
    devicesCapacity_ = 0;
    // The call without a buffer returns the device count; zero ends with "No devices found", and a
    // negative count also shows its error code.
    const int32_t n = kvx::VKVX_EnumDevices(nullptr, 0);
    if (n <= 0) {
        if (n < 0) {
            dialogs().error(this, QString("Device enumeration failed, Error code: %1").arg(n));
        }
        searchFailed();
        return;
    }
    devicesCapacity_ = static_cast<size_t>(n);
    PNL_DeviceSelector->setCaption("Please wait -- Searching devices ....");
    // Fetching in a later step instead of now lets the "...." caption be painted first.
    armInitTimer(2);
}

void TForm1::searchFetch()
{
    devices_.assign(devicesCapacity_, VKVX_DEVICE_INFO{});
    const int32_t m = kvx::VKVX_EnumDevices(devices_.data(), static_cast<int32_t>(devicesCapacity_));
    if (m <= 0) {
        devices_.clear();
        if (m < 0) {
            dialogs().error(this, QString("Device enumeration failed, Error code: %1").arg(m));
        }
        searchFailed();
        return;
    }
    // If the second call reports more devices than the buffer holds, only the buffer's entries are
    // kept: a count of 2 and an answer of 3 keep 2.
    devices_.resize(std::min(devicesCapacity_, static_cast<size_t>(m)));
    PNL_DeviceSelector->setCaption(QString());
    buildDeviceButtons();
    PNL_DeviceButtons->show();
    BTN_RescanDevices->setEnabled(true);
}

void TForm1::clearButtons(QWidget* group)
{
    // Only the group's direct button children are deleted; the layout's closing stretch is not a
    // widget and stays.
    for (QPushButton* b : group->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete b;
    }
}

QPushButton* TForm1::addButton(QWidget* group, const QString& caption, int index, bool devices)
{
    auto* b = new QPushButton(caption, group);
    b->setObjectName(QString("%1_Button%2").arg(group->objectName()).arg(index));
    b->setMinimumHeight(40);
    auto* column = static_cast<QVBoxLayout*>(group->layout());
    column->insertWidget(column->count() - 1, b);  // before the closing stretch
    // The index is captured by value; the click handlers check it again against the current list.
    connect(b, &QPushButton::clicked, this, [this, index, devices] {
        if (devices) {
            BTGR_DevicesButtonClicked(index);
        } else {
            BTGR_ModesButtonClicked(index);
        }
    });
    return b;
}

void TForm1::buildDeviceButtons()
{
    // Rebuilt from devices_ each time, and the About dialog's device list with it.
    clearButtons(BTGR_Devices);
    AboutForm->resetInfo();
    for (size_t i = 0; i < devices_.size(); ++i) {
        const VKVX_DEVICE_INFO& d = devices_[i];
        const QString description = recordText(d.Description, sizeof d.Description);
        // Revision 255 gets an error and no button, but the loop index still names the button, so
        // each button keeps its own devices_ index.
        if (d.Revision == 255) {
            dialogs().error(this, QString("The device '%1' is not responding.").arg(description));
            continue;
        }
        AboutForm->addDevice(d);
        QString caption = description + " [" + recordText(d.SerialNumber, sizeof d.SerialNumber) + "]";
        // Devices with slaves show their count, as " +2".
        if (d.SlaveCount != 0) {
            caption += QString(" +%1").arg(d.SlaveCount);
        }
        addButton(BTGR_Devices, caption, static_cast<int>(i), true);
    }
}

void TForm1::BTGR_DevicesButtonClicked(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= devices_.size()) {
        return;
    }
    const VKVX_DEVICE_INFO& d = devices_[static_cast<size_t>(index)];
    // These devices are refused before the selector changes.
    if ((d.DeviceType & 0xFFFF) == kProductUsb3) {
        dialogs().error(this, "Please use KVX Console for KVX-Pxx devices.");
        return;
    }
    PNL_DeviceButtons->hide();
    BTN_RescanDevices->hide();
    BTN_BackToDeviceSelector->show();
    PNL_ModeSelect->hide();
    chosen_ = index;
    deviceName_ = recordText(d.Description, sizeof d.Description);
    // The call without a buffer counts the modes.
    const int32_t n = kvx::VKVX_EnumOperationModes(&d, nullptr, 0);
    if (n < 0) {
        dialogs().error(this, QString("Operation mode enumeration failed, Error code: %1").arg(n));
        PNL_DeviceButtons->show();
        BTN_RescanDevices->setEnabled(true);
        return;
    }
    // A single mode skips the mode list and opens as mode id 0, type 0; with no modes nothing more
    // happens and only the back button is left.
    if (n == 1) {
        openWithMode(0, 0);
        return;
    }
    if (n > 1) {
        modes_.assign(static_cast<size_t>(n), VKVX_OPERATION_MODE{});
        const int32_t m = kvx::VKVX_EnumOperationModes(&d, modes_.data(), n);
        if (m < 0) {
            dialogs().error(this, QString("Operation mode enumeration failed, Error code: %1").arg(m));
            PNL_DeviceButtons->show();
            BTN_BackToDeviceSelector->hide();
            BTN_RescanDevices->show();
            modes_.clear();
            haveModes_ = false;
            return;
        }
        // As with devices, a larger answer keeps only the entries of the buffer.
        modes_.resize(std::min(static_cast<size_t>(n), static_cast<size_t>(m)));
        haveModes_ = true;
        clearButtons(BTGR_Modes);
        for (size_t i = 0; i < modes_.size(); ++i) {
            const VKVX_OPERATION_MODE& mode = modes_[i];
            // Captions read like "Name (FW 1.2, SW 3.4)"; the name goes through Latin-1 for
            // asprintf's %s.
            addButton(BTGR_Modes,
                      QString::asprintf("%s (FW %d.%d, SW %d.%d)", recordText(mode.Name, sizeof mode.Name).toLatin1().constData(),
                                        mode.FirmwareMajor, mode.FirmwareMinor, mode.SoftwareMajor, mode.SoftwareMinor),
                      static_cast<int>(i), false);
        }
        PNL_ModeSelect->show();
    }
}

void TForm1::BTGR_ModesButtonClicked(int index)
{
    // haveModes_ guards against a click after the back button has cleared modes_.
    if (!haveModes_ || index < 0 || static_cast<size_t>(index) >= modes_.size()) {
        return;
    }
    openWithMode(modes_[static_cast<size_t>(index)].ModeId, modes_[static_cast<size_t>(index)].ModeType);
}

void TForm1::openWithMode(uint32_t modeId, uint32_t modeType)
{
    // Stored for openStep, which runs 10 ms later as InitTimer step 3.
    modeId_ = modeId;
    modeType_ = modeType;
    PNL_ModeSelect->hide();
    BTN_RescanDevices->setEnabled(false);
    PNL_DeviceSelector->setCaption("Please wait -- Opening device ..");
    armInitTimer(3);
    BTN_KVX3_Audio_Devs_RefreshClick();
}

QFrame* TForm1::pageFor(uint32_t productCode, uint32_t modeId, uint32_t modeType) const
{
    // Mode ids of 3 and above are chosen by mode type alone, whatever the product; below 3 the
    // product and id pick the page, for example kProductVx1 with mode 1 gives PNL_Vx1_Gen and with
    // mode 2 PNL_Time_Params.
    if (modeId >= 3) {
        switch (modeType) {
        case 1:
            return pages.PNL_Vx1_Gen;
        case 2:
            return pages.PNL_Time_Params;
        case 3:
            return pages.PNL_MLC;
        default:
            // Mode types without a page of their own (audio capture, video
            // source, ...) are not supported by the viewer.
            return PNL_NotSupported;
        }
    }
    switch (productCode) {
    case kProductLvds:
        return modeId == 1 ? pages.PNL_MLC : pages.PNL_LVDS;
    case kProductVx1:
        return modeId == 0 ? pages.PNL_Vx1 : modeId == 1 ? pages.PNL_Vx1_Gen : pages.PNL_Time_Params;
    case kProductMlc:
        return modeId == 0 ? pages.PNL_LVDS : pages.PNL_MLC;
    case kProductDummy:
        return modeId == 0 ? nullptr : modeId == 1 ? pages.PNL_KVX3_Audio : pages.PNL_Time_Params;
    default:
        // No page: openStep opens the device and starts a capture at once.
        return nullptr;
    }
}

void TForm1::relabelLaneGroups()
{
    // chosen_ has been checked by openStep, the only caller shown.
    const int32_t slaves = devices_[static_cast<size_t>(chosen_)].SlaveCount;
    // Example: a SlaveCount of 1 gives 2 devices for each of the four lane items.
    const int devices = slaves >= 0 && slaves < 1024 ? slaves + 1 : 1;  // a bad count labels single devices
    QStringList items;
    for (int k = 0; k < 4; ++k) {
        items << QString::fromStdString(laneItemText(k, devices));
    }
    for (RadioGroup* g : {pages.RG_Vx1_LanesA, pages.RG_Vx1_LanesB, pages.RG_Vx1_LanesC}) {
        g->setItems(items);
    }
}

void TForm1::openStep()
{
    if (chosen_ < 0 || static_cast<size_t>(chosen_) >= devices_.size()) {
        return;
    }
    const VKVX_DEVICE_INFO& d = devices_[static_cast<size_t>(chosen_)];
    const uint32_t product = d.DeviceType & 0xFFFF;
    if (product == kProductVx1) {
        relabelLaneGroups();
    }
    QFrame* page = pageFor(product, modeId_, modeType_);
    // Returns before VKVX_OpenDevice, so no handle is held; Re-scan stays disabled from
    // openWithMode until the back-to-selector button re-enables it.
    if (page == PNL_NotSupported) {
        PNL_NotSupported->show();
        PNL_DeviceSelector->hide();
        PNL_DeviceSelector->setCaption(QString());
        FormResize();
        return;  // the device is not opened
    }
    int32_t status = 0;
    // On failure status is turned into the text of the error dialog.
    VKVX_HANDLE h = kvx::VKVX_OpenDevice(&d, static_cast<int32_t>(modeId_), &status);
    if (!h) {
        dialogs().error(this, "Device open failed:\r\n" + QString::fromStdString(ApiStatusText(status)));
        PNL_DeviceButtons->show();
        BTN_RescanDevices->setEnabled(true);
        return;
    }
    handle_ = h;
    CloseDevice1->setEnabled(true);
    page_ = page;
    PNL_DeviceSelector->hide();
    if (page_) {
        showPage(page_);
    } else {
        // Without a page the capture starts with no starter, so no page's settings are read and
        // Stop Capture stays disabled.
        StartCapture(nullptr);
    }
}

void TForm1::showPage(QFrame* panel)
{
    // A page's parent is its tab sheet; a panel placed elsewhere shows a message instead.
    QWidget* tab = panel->parentWidget();
    if (!tab || PG_Controls->indexOf(tab) < 0) {
        dialogs().information(this, "Unknown tab " + panel->objectName());
        return;
    }
    PG_Controls->setCurrentWidget(tab);
    PG_Controls->show();
    FormResize();
}

void TForm1::BTN_BackToDeviceSelectorClick()
{
    PNL_DeviceSelector->show();
    PNL_DeviceButtons->show();
    PNL_ModeSelect->hide();
    BTN_BackToDeviceSelector->hide();
    BTN_RescanDevices->show();
    // A mode chosen on the way here (one the viewer does not support) left
    // the button disabled while the device was being opened.
    BTN_RescanDevices->setEnabled(true);
    deviceName_ = "-";
    modes_.clear();
    haveModes_ = false;
}

void TForm1::BTN_BackClick()
{
    // Shows the mode list again so another mode can be chosen; the device buttons stay hidden.
    PNL_NotSupported->hide();
    PNL_DeviceSelector->show();
    PNL_ModeSelect->show();
}

void TForm1::StartCapture(QWidget* starter)
{
    auto run = std::make_unique<CaptureRun>();
    run->starter = starter;
    run->handle = handle_;
    starter_ = starter;
    if (starter) {
        // The starter's Tag picks which page is read; an unknown Tag leaves the setup as
        // CaptureRun made it.
        switch (starter->property("Tag").toInt()) {
        case kTagVx1:
            run->setup = buildVx1Run(readVx1Page(pages));
            // The trigger handler runs again so the no-signal caption and colour match the page's
            // trigger choice for this run.
            RG_Vx1_ExtTriggerAClick();
            break;
        case kTagVx1Generic:
            run->setup = buildVx1GenericRun(readVx1GenericPage(pages));
            RG_Vx1_ExtTriggerBClick();
            break;
        case kTagLvds:
            run->setup = buildLvdsRun(readLvdsPage(pages));
            break;
        case kTagMlc:
            run->setup = buildMlcRun(readMlcPage(pages));
            break;
        case kTagAudio:
            // -keepfpga skips re-initialising the device before an audio run.
            if (!keepFpga_) {
                kvx::VKVX_ReInitDevice(handle_, 0, 0);  // result not used
            }
            kvx::VKVX_SelectConnector(handle_, 0);
            run->setup = buildAudioRun(readAudioPage(pages));
            break;
        default:
            break;
        }
    }

    beginRun(std::move(run));
}

void TForm1::StartCaptureWith(const RunSetup& setup)
{
    auto run = std::make_unique<CaptureRun>();
    run->setup = setup;
    run->handle = handle_;
    // No starter, so Stop Capture stays disabled and Reset Capture calls StartCapture with no
    // starter.
    starter_ = nullptr;
    beginRun(std::move(run));
}

void TForm1::beginRun(std::unique_ptr<CaptureRun> run)
{
    // The starter decides whether Stop Capture is enabled for this run.
    QWidget* starter = run->starter;
    // The Options dialog's controls to their stored values (not shown).
    OptionsForm->FormShow();
    OptionsForm->FormHide();
    // Common part, for every start.
    PNL_Time_Data->hide();
    PG_Controls->hide();
    PNL_DeviceSelector->hide();
    PNL_NoSignal->show();
    PNL_NoSignal->raise();
    CloseDevice1->setEnabled(true);
    StopCapture1->setEnabled(starter != nullptr);
    BTN_ResetCapture->hide();
    FormResize();
    // Paints the no-signal panel at once, before the workers start.
    repaint();
    const VKVX_DEVICE_INFO* d =
        chosen_ >= 0 && static_cast<size_t>(chosen_) < devices_.size() ? &devices_[static_cast<size_t>(chosen_)] : nullptr;
    // A SlaveCount of 0 gives one device.
    g_chainDevices = d ? d->SlaveCount + 1 : 1;
    run->deviceType = d ? d->DeviceType : 0;
    run->preview = PNL_Preview;
    // At most one capture worker and one audio worker: a run started again
    // (reset) ends the old ones first.
    worker_.reset();
    timingWorker_.reset();
    audioWorker_.reset();
    protected_ = false;
    // A setup may ask for video, audio, both or neither; with neither no worker runs and Timer1
    // shows Idle.
    if (run->setup.video) {
        worker_ = std::make_unique<CaptureWorkerClass>(handle_, run->setup.laneMap, run->colourConversion,
                                                       run->setup.sections, run->setup.customLaneMap,
                                                       run->setup.options, run->preview, run->deviceType, this);
        worker_->setBuffered(run->setup.buffered);
        worker_->setPauseOnError(run->setup.pauseOnError);
        worker_->setFileFormat(captureFileFormat());
        worker_->setSaveFolder(captureSaveFolder());
        worker_->start();
    }
    if (run->setup.audio) {
        // Row 0 of the output list is "Default Audio", so the worker gets -1 for it and 0 onwards
        // for the listed sound cards.
        audioWorker_ = std::make_unique<AudioWorkerClass>(handle_, IMG_Wave->width(), run->setup.options,
                                                          pages.LB_KVX3_Audio_Devs->currentRow() - 1,
                                                          run->deviceType, this);
        audioWorker_->setSync(pages.CB_Sync->isChecked());
        audioWorker_->setSaveFolder(captureSaveFolder());
        // Sends the scroll bar's current volume to the new worker before it starts.
        SCR_VolumeChange();
        audioWorker_->start();
    }
    run_ = std::move(run);
}

// Restarts with the last starter, reading its page's settings as they are now.
void TForm1::BTN_ResetCaptureClick() { StartCapture(starter_); }

void TForm1::endRun()
{
    // The workers go before run_, so no worker outlives the run it was started for.
    worker_.reset();  // joins the worker's thread
    timingWorker_.reset();
    audioWorker_.reset();
    run_.reset();
    // A protected-content layout is undone so the preview fills the client area again.
    if (protected_) {
        protected_ = false;
        FormResize();
    }
}

// The item index of the Options dialog's file-format group, passed on unchecked.
int32_t TForm1::captureFileFormat() const { return OptionsForm->RGR_FileFormat->itemIndex(); }

QString TForm1::captureSaveFolder() const { return OptionsForm->saveFolder(); }

void TForm1::OptionsClick()
{
    // Nothing changes unless the dialog ends with OK.
    if (OptionsForm->exec() != QDialog::Accepted) {
        return;
    }
    TimingTestConfig config;
    config.laneParameters = OptionsForm->CHK_LaneEnable->isChecked() ? OptionsForm->EDT_Lane_Parameters->text() : QString();
    config.timeParameters = OptionsForm->CHK_TimeEnable->isChecked() ? OptionsForm->EDT_Time_Parameters->text() : QString();
    // Strict decimal conversion: a bad text stops here, nothing changes.
    for (QLineEdit* e : {OptionsForm->EDT_Time_Duration, OptionsForm->EDT_Time_WarmUp}) {
        bool ok = false;
        // Base 10 after trimming: " 30 " gives 30, while "0x1E" or an empty text is refused.
        const int v = e->text().trimmed().toInt(&ok, 10);
        if (!ok) {
            dialogs().error(this, QString("'%1' is not a valid integer value").arg(e->text()));
            return;
        }
        (e == OptionsForm->EDT_Time_Duration ? config.duration : config.warmUp) = v;
    }
    timingTests = config;
    configureTimingTests(config.laneParameters, config.timeParameters, config.warmUp, config.duration, this);
    if (timingWorker_) {
        // No file format: the timing worker saves no frames.
        timingWorker_->setSaveFolder(OptionsForm->saveFolder());
        timingWorker_->setPauseOnError(OptionsForm->CB_StopOnError->isChecked());
    }
    if (audioWorker_) {
        audioWorker_->setSaveFolder(OptionsForm->saveFolder());
    }
    if (worker_) {
        worker_->setSaveFolder(OptionsForm->saveFolder());
        worker_->setPauseOnError(OptionsForm->CB_StopOnError->isChecked());
        const int format = OptionsForm->RGR_FileFormat->itemIndex();
        // Only indexes 0 to 2 reach the capture worker; any other keeps the worker's format.
        if (format >= 0 && format <= 2) {
            worker_->setFileFormat(format);
        }
    }
}

void TForm1::StopCapture1Click()
{
    // Returns to the open device's page; the device stays open so the run can be started again.
    PNL_Time_Data->hide();
    PNL_DeviceSelector->hide();
    if (page_) {
        showPage(page_);
    }
    PNL_NoSignal->hide();
    CloseDevice1->setEnabled(true);
    StopCapture1->setEnabled(false);
    endRun();
    IMG_BlockedHDCP->hide();
}

void TForm1::CloseDevice1Click()
{
    // The run ends before the handle is closed, so no worker uses a closed handle.
    endRun();
    if (handle_) {
        kvx::VKVX_CloseDevice(handle_);  // result not checked
    }
    handle_ = nullptr;
    page_ = nullptr;
    PNL_DeviceSelector->show();
    PNL_NoSignal->hide();
    BTN_BackToDeviceSelector->hide();
    BTN_RescanDevices->show();
    deviceName_ = "-";
    CloseDevice1->setEnabled(false);
    StopCapture1->setEnabled(false);
    IMG_BlockedHDCP->hide();
    PNL_Time_Data->hide();
    PG_Controls->hide();
    FormResize();
    repaint();
    // Clears the device buttons and arms a fresh search.
    BTN_RescanDevicesClick();
}

void TForm1::triggerClick(RadioGroup* trigger, RadioGroup* captureMode)
{
    // Any trigger item other than 0 means an external trigger: the caption turns navy and the
    // capture-mode group is disabled.
    if (trigger->itemIndex() != 0) {
        PNL_NoSignal->setCaption("Waiting for External Trigger");
        setPanelColour(PNL_NoSignal, kTriggerNavy);
    } else {
        PNL_NoSignal->setCaption("No Signal");
        setPanelColour(PNL_NoSignal, kNoSignalRed);
    }
    captureMode->setEnabled(trigger->itemIndex() == 0);
}

void TForm1::RG_Vx1_ExtTriggerAClick() { triggerClick(pages.RG_Vx1_ExtTriggerA, pages.RG_CaptureModeA); }
void TForm1::RG_Vx1_ExtTriggerBClick() { triggerClick(pages.RG_Vx1_ExtTriggerB, pages.RG_CaptureModeB); }

void TForm1::RG_MLC_CaptureClick()
{
    // Item 1 is frame capture; only then do line offset and lines per frame apply.
    const bool frame = pages.RG_MLC_Capture->itemIndex() == 1;
    pages.EDT_MLC_LineOffset->setEnabled(frame);
    pages.EDT_MLC_LinesPerFrame->setEnabled(frame);
}

void TForm1::RG_KVX3_Audio_InputsClick()
{
    // Room for 16 connectors.
    uint32_t connectors[16] = {};
    kvx::VKVX_EnumConnectors(handle_, connectors, 16);  // result not used
}

void TForm1::BTN_KVX3_Audio_Devs_RefreshClick()
{
    // "Default Audio" plays through ALSA's default output, the others
    // through the sound cards in their order.
    pages.LB_KVX3_Audio_Devs->clear();
    pages.LB_KVX3_Audio_Devs->addItem("Default Audio");
    pages.LB_KVX3_Audio_Devs->addItems(soundOutputDevices());
    pages.LB_KVX3_Audio_Devs->setCurrentRow(0);
    LB_KVX3_Audio_DevsClick();
}

void TForm1::LB_KVX3_Audio_DevsClick()
{
    // What the default output accepts, whatever entry is selected.
    pages.LB_KVX3_Audio_Caps->clear();
    // The caps list does not depend on the entry selected in the device list.
    pages.LB_KVX3_Audio_Caps->addItems(defaultOutputFormats());
}

void TForm1::SCR_VolumeChange()
{
    // Without an audio worker the bar only moves; beginRun sends its position when a worker
    // starts.
    if (!audioWorker_) {
        return;
    }
    const int maximum = SCR_Volume->maximum();
    // Position 0 gives 1.0 and 65535, position 100 gives 0, position 25 gives 49151; the same
    // level goes into the low and high 16 bits.
    const double v = maximum > 0 ? static_cast<double>(maximum - SCR_Volume->value()) / maximum : 0.0;
    const auto channel = static_cast<uint32_t>(std::lround(v * 65535));
    audioWorker_->setVolume(channel | (channel << 16));
}

void TForm1::BTN_RecordClick()
{
    if (!audioWorker_) {
        return;
    }
    Form2->PGC_Type->setCurrentWidget(Form2->TAB_Audio);
    if (Form2->exec() != QDialog::Accepted || !audioWorker_) {
        return;
    }
    audioWorker_->requestRecording(Form2->milliseconds());
}

void TForm1::workerAudioPanel(bool shown, int leftVolume)
{
    if (!shown) {
        PNL_Volume->hide();
        IMG_Wave->hide();
        return;
    }
    PNL_Volume->show();
    PNL_Volume->raise();
    IMG_Wave->show();
    const int maximum = SCR_Volume->maximum();
    // The inverse of SCR_VolumeChange: leftVolume 65535 puts the bar at 0 and 0 at the maximum, so
    // 16384 gives about 75.
    const auto position = static_cast<int>(std::lround((1.0 - leftVolume / 65535.0) * maximum));
    const QSignalBlocker quiet(SCR_Volume);  // the volume stays as it is
    SCR_Volume->setValue(position);
    FormResize();
}

void TForm1::drawAudioLevels()
{
    AudioWorkerClass::LevelPicture picture;
    // Called only from Timer1Timer when an audio worker runs without a capture worker; without a
    // picture the box is filled red.
    const bool have = audioWorker_->levelPicture(&picture);
    QPixmap pixmap(IMG_Wave->size());
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    painter.setBrush(have ? QColor(Qt::white) : QColor(255, 0, 0));
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    if (have && picture.channels > 0 && picture.width > 0) {
        const int C = picture.channels;
        const int P = picture.width;
        // Channels share the height in bands of b pixels, each sample drawn as a vertical line
        // from its band's centre; a height of 110 and 2 channels give bands of 55 with centres at
        // 27.5 and 82.5, and a sample of 32768 rises 25 pixels.
        const int b = pixmap.height() / C;
        // step spreads the points over the width; 228 pixels and 114 points put them 2 pixels
        // apart.
        const double step = static_cast<double>(pixmap.width()) / P;
        painter.setPen(Qt::black);
        for (int c = 0; c < C; ++c) {
            const double centre = (c + 0.5) * b;
            for (int i = 0; i < P; ++i) {
                // Samples are interleaved: point i of channel c is at i x C + c.
                const int s = picture.samples[static_cast<size_t>(i) * C + c];
                const int x = static_cast<int>(std::lround(i * step));
                painter.drawLine(x, static_cast<int>(std::lround(centre)), x,
                                 static_cast<int>(std::lround(centre - s * (b - 5) / 65536.0)));
            }
        }
    }
    painter.end();
    IMG_Wave->setPixmap(pixmap);
    const int32_t left = audioWorker_->recordingTimeLeft();
    // While a recording runs the label counts down, for example 2500 ms left shows "-2.500 s", and
    // Record stays disabled.
    if (left > 0) {
        LBL_RecordingTime->setText(QString::asprintf("-%0.3f s", left / 1000.0));
        BTN_Record->setEnabled(false);
    } else {
        LBL_RecordingTime->setText("...");
        BTN_Record->setEnabled(true);
    }
}

void TForm1::Reset1Click()
{
    if (handle_) {
        kvx::VKVX_SetOption(handle_, 35, 1);  // result not used
    }
}

void TForm1::About1Click() { AboutForm->exec(); }

void TForm1::Timer1Timer()
{
    // The device name is refreshed on every tick, also while idle.
    StatusPanel[1]->setText("Device: " + deviceName_);
    // The capture worker's place: a capture worker or a timing worker.
    WorkerClass* capture = worker_ ? static_cast<WorkerClass*>(worker_.get()) : timingWorker_.get();
    if (!capture && !audioWorker_) {
        StatusPanel[2]->setText("Resolution");
        StatusPanel[3]->setText("Idle");
        return;
    }
    // A lost connection closes the device, which ends the workers and starts a new search.
    if ((capture && capture->connectionLost()) || (audioWorker_ && audioWorker_->connectionLost())) {
        StatusPanel[2]->setText("Resolution");
        StatusPanel[3]->setText("Connection Lost");
        CloseDevice1Click();
        return;
    }
    if (capture) {
        StatusPanel[2]->setText(capture->resolutionText());
        StatusPanel[3]->setText(capture->statusText());
        // Values are evaluated only while the timing worker runs unpaused; Pause refreshes once
        // without evaluation.
        if (timingWorker_ && !timingWorker_->paused()) {
            refreshTimingPage(true);
        }
        return;
    }
    // Only an audio worker runs: its texts and level picture fill the status.
    StatusPanel[2]->setText(audioWorker_->resolutionText());
    StatusPanel[3]->setText(audioWorker_->statusText());
    drawAudioLevels();
}

void TForm1::zoom(int divisor)
{
    if (!worker_) {
        return;
    }
    // showNormal first, since a maximised window would not take the new size.
    showNormal();
    const auto [cw, ch] =
        zoomClientSize(worker_->frameWidth(), worker_->frameHeight(), statusBar()->isVisible() ? statusBar()->height() : 0,
                       divisor);
    // The client area of the window: the central widget and the status bar.
    const int other = height() - centralWidget()->height() - (statusBar()->isVisible() ? statusBar()->height() : 0);
    // Adds what lies around the central widget: the window's extra width, and the height that is
    // neither central widget nor status bar.
    resize(cw + (width() - centralWidget()->width()), ch + other);
}

void TForm1::Savesnapshot1Click()
{
    if (worker_) {
        worker_->requestSnapshot();
    }
}

void TForm1::Savevideosequence1Click()
{
    if (!worker_) {
        return;
    }
    Form2->PGC_Type->setCurrentWidget(Form2->TAB_Video);
    const bool audioWorker = audioWorker_ != nullptr;
    // The buffered option is hidden and counted as off while an audio worker runs.
    Form2->CB_CaptureBuffered->setVisible(!audioWorker);
    if (Form2->exec() != QDialog::Accepted || !worker_) {
        return;
    }
    worker_->requestSequence(Form2->frames(), !audioWorker && Form2->CB_CaptureBuffered->isChecked());
}

void TForm1::workerShowNoSignal()
{
    PNL_NoSignal->show();
    PNL_NoSignal->raise();
}

void TForm1::workerHideNoSignal() { PNL_NoSignal->hide(); }

void TForm1::workerShowResetCapture()
{
    BTN_ResetCapture->show();
    BTN_ResetCapture->raise();
}

void TForm1::workerWaitingForTrigger() { PNL_NoSignal->setCaption("Waiting for External Trigger"); }

void TForm1::workerProtectedDisplay(bool protectedState)
{
    // Protected content disables saving and makes FormResize shrink the preview to 800 x 600 in
    // the middle.
    protected_ = protectedState;
    Savesnapshot1->setEnabled(!protectedState);
    Savevideosequence1->setEnabled(!protectedState);
    IMG_BlockedHDCP->setVisible(protectedState);
    FormResize();
}

void TForm1::workerSaveItems(bool snapshot, bool sequence)
{
    // The capture worker turns the save items on and off as it runs.
    Savesnapshot1->setEnabled(snapshot);
    Savevideosequence1->setEnabled(sequence);
}

void TForm1::workerMessage(const QString& text) { dialogs().information(this, text); }

void TForm1::workerFileSaved(const QString& file)
{
    statusBar()->showMessage("Saved " + file, kSavedMessageMs);
}

void TForm1::workerSaveFailed(const QString& file, int32_t status)
{
    dialogs().error(this, QString("Failed to save %1:\r\n%2").arg(file, QString::fromStdString(ApiStatusText(status))));
}

void TForm1::BorderlessMode1Click()
{
    const bool borderless = BorderlessMode1->isChecked();
    statusBar()->setVisible(!borderless);
    menuBar()->setVisible(!borderless);
    const bool wasVisible = isVisible();
    // Changing window flags hides the window, so it is shown again when it was visible; showEvent
    // then skips FormShow.
    setWindowFlag(Qt::FramelessWindowHint, borderless);
    if (wasVisible) {
        show();
    }
}

void TForm1::Maximize1Click()
{
    const QString caption = Maximize1->text();
    // Both the plain and the mnemonic captions count; any other text leaves the window as it is.
    if (caption == "Maximize" || caption == "M&aximize") {
        showMaximized();
        Maximize1->setText("Restore down");
    } else if (caption == "Restore down" || caption == "&Restore down") {
        showNormal();
        Maximize1->setText("Maximize");
    }
}

void TForm1::centre(QWidget* w, int height)
{
    QWidget* parent = w->parentWidget();
    if (!parent) {
        return;
    }
    // Centred across the parent's width but within the height given; a 1000-wide parent and a
    // 420-wide panel give x = 290.
    w->move(parent->width() / 2 - w->width() / 2, height / 2 - w->height() / 2);
}

void TForm1::FormResize()
{
    QWidget* client = centralWidget();
    const QRect area = client->rect();  // the status bar lies outside the client widget
    if (protected_) {
        // Protected content: a fixed 800 x 600 preview in the middle.
        PNL_Preview->setGeometry(area.width() / 2 - 400, area.height() / 2 - 300, 800, 600);
    } else {
        PNL_Preview->setGeometry(area);
    }
    PNL_NoSignal->setGeometry(area);
    PNL_Time_Data->setGeometry(area);
    spreadTimingColumns();
    BTN_ResetCapture->move(area.width() / 2 - BTN_ResetCapture->width() / 2, area.height() / 2 + 70);

    // The device selector and the pages take what they need, at most the
    // client area, and are centred in it.
    const QSize selector = PNL_DeviceSelector->sizeHint().expandedTo(QSize(520, 600));
    PNL_DeviceSelector->resize(std::min(selector.width(), area.width() - 8),
                               std::min(selector.height(), area.height() - 8));
    QSize pageSize(0, 0);
    // Every page is sized to its hint, and only the one on the current tab decides the page
    // control's size, plus 8.
    for (QFrame* panel : pages.panels()) {
        panel->resize(panel->sizeHint());
        if (panel->parentWidget() == PG_Controls->currentWidget()) {
            pageSize = panel->size();  // the page control fits the page shown
        }
    }
    PG_Controls->resize(std::min(pageSize.width() + 8, area.width()), std::min(pageSize.height() + 8, area.height()));
    PG_Controls->move(area.width() / 2 - PG_Controls->width() / 2, area.height() / 2 - PG_Controls->height() / 2);
    for (QWidget* w : {static_cast<QWidget*>(PNL_NotSupported), static_cast<QWidget*>(PNL_DeviceSelector),
                       static_cast<QWidget*>(PNL_Volume)}) {
        centre(w, area.height());
    }
    // Each page is centred in its own tab sheet.
    for (QFrame* panel : pages.panels()) {
        QWidget* tab = panel->parentWidget();
        panel->move(std::max(0, tab->width() / 2 - panel->width() / 2),
                    std::max(0, tab->height() / 2 - panel->height() / 2));
    }
    // Raised last, so the protected-content note stays above the panels that other calls raise.
    IMG_BlockedHDCP->raise();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Only the context menu is consumed; every other event still reaches the base class.
    if (watched == centralWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
            FormResize();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            dragEvent(event);
            break;
        case QEvent::ContextMenu:
            PopupMenu1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default:
            break;
        }
    } else if (event->type() == QEvent::Resize) {
        // Only the sheets made by buildTimingPanel carry the timingSheet property.
        if (watched->property("timingSheet").toBool()) {
            spreadTimingColumns();
        }
        for (QFrame* panel : pages.panels()) {
            if (panel->parentWidget() == watched) {
                QWidget* tab = panel->parentWidget();
                panel->move(std::max(0, tab->width() / 2 - panel->width() / 2),
                            std::max(0, tab->height() / 2 - panel->height() / 2));
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::dragEvent(QEvent* event)
{
    // A left-button drag anywhere on the client area moves the whole window; grabMouse keeps the
    // moves coming once the cursor leaves the widget.
    auto* m = static_cast<QMouseEvent*>(event);
    const QPoint global = m->globalPosition().toPoint();
    if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
        centralWidget()->grabMouse();
        dragging_ = true;
        dragPos_ = global;
    } else if (event->type() == QEvent::MouseMove && dragging_) {
        // The change since the last event is added, so a mouse move of 10 pixels to the right
        // moves the window 10 pixels to the right.
        move(pos() + (global - dragPos_));
        dragPos_ = global;
    } else if (event->type() == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton && dragging_) {
        centralWidget()->releaseMouse();
        dragging_ = false;
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    releaseLibrary();
    event->accept();
}

void TForm1::releaseLibrary()
{
    // released_ makes the second call, from the destructor after a close, do nothing.
    if (released_) {
        return;
    }
    released_ = true;
    endRun();
    if (handle_) {
        kvx::VKVX_CloseDevice(handle_);
        handle_ = nullptr;
    }
    // One clean-up matches the one initialisation of LoadApiLibrary, and
    // UnloadApiLibrary makes it while the library is marked loaded.  A
    // clean-up of the window's own before it would be a second one: it drives
    // the library's reference count below zero, UnloadApiLibrary then gets -1
    // and the library is never freed.
    UnloadApiLibrary();
}

// ---- timing measurement ---------------------------------------------------

void TForm1::buildTimingPanel(QWidget* client)
{
    PNL_Time_Data = new CaptionPanel("PNL_Time_Data", client);
    PNL_Time_Data->setCaption("Timing Measurement");
    PNL_Time_Data->setAutoFillBackground(true);
    auto* column = static_cast<QVBoxLayout*>(PNL_Time_Data->layout());
    column->setStretch(0, 0);
    BTN_Pause = new QPushButton("Pause", PNL_Time_Data);
    BTN_Pause->setObjectName("BTN_Pause");
    BTN_Pause->setMinimumWidth(120);
    auto* row = new QHBoxLayout;
    row->addWidget(BTN_Pause);
    row->addStretch(1);
    column->addLayout(row);
    PAGE_Timing_Data = new QTabWidget(PNL_Time_Data);
    PAGE_Timing_Data->setObjectName("PAGE_Timing_Data");
    column->addWidget(PAGE_Timing_Data, 1);

    // Each sheet's Tag selects what refreshTimingPage writes into it: 0 time stamp, 1 clock, 2
    // frame, 3 content, 99 raw; General and Time Stamp share 0.
    auto sheet = [this](const char* name, const QString& caption, int tag) {
        auto* w = new QWidget;
        w->setObjectName(name);
        w->setProperty("Tag", tag);  // what the refresh fills
        w->setProperty("timingSheet", true);
        (new QVBoxLayout(w))->setContentsMargins(0, 0, 0, 0);
        PAGE_Timing_Data->addTab(w, caption);
        w->installEventFilter(this);  // re-spread the grid's columns
        return w;
    };
    auto grid = [](QWidget* sheetWidget, const char* name, int rows) {
        // Grids start with a caption column and one lane; StartTimeMeasurement sets one column per
        // lane, and each row count is the captions plus a header row.
        auto* g = new QTableWidget(rows, 2, sheetWidget);
        g->setObjectName(name);
        g->horizontalHeader()->hide();
        g->verticalHeader()->hide();
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
        g->setSelectionMode(QAbstractItemView::NoSelection);
        sheetWidget->layout()->addWidget(g);
        return g;
    };
    TAB_TimingGeneral = sheet("TAB_TimingGeneral", "General", 0);
    PNL_TimingStatus = new CaptionPanel("PNL_TimingStatus", TAB_TimingGeneral);
    PNL_TimingStatus->setCaption("Status");
    TAB_TimingGeneral->layout()->addWidget(PNL_TimingStatus);
    TAB_TimingTimeStamp = sheet("TAB_TimingTimeStamp", "Time Stamp", 0);
    GRD_TimingTimeStamp = grid(TAB_TimingTimeStamp, "GRD_TimingTimeStamp", 6);
    TAB_Timing_Clock = sheet("TAB_Timing_Clock", "Clock", 1);
    GRD_TimingClock = grid(TAB_Timing_Clock, "GRD_TimingClock", 2);
    TAB_Timing_Frame = sheet("TAB_Timing_Frame", "Frame", 2);
    GRD_TimingFrame = grid(TAB_Timing_Frame, "GRD_TimingFrame", 14);
    TAB_Timing_Content = sheet("TAB_Timing_Content", "Content", 3);
    GRD_TimingContent = grid(TAB_Timing_Content, "GRD_TimingContent", 14);
    TAB_Timing_Raw = sheet("TAB_Timing_Raw", "Raw", 99);
    // 58 rows hold a header and raw ids 0 to 56.
    GRD_TimingData = grid(TAB_Timing_Raw, "GRD_TimingData", 58);

    connect(BTN_Pause, &QPushButton::clicked, this, [this] { BTN_PauseClick(); });
    connect(PAGE_Timing_Data, &QTabWidget::currentChanged, this, [this] { PAGE_Timing_DataChange(); });
    PNL_Time_Data->hide();
}

QList<QTableWidget*> TForm1::timingGrids() const
{
    return {GRD_TimingTimeStamp, GRD_TimingClock, GRD_TimingFrame, GRD_TimingContent, GRD_TimingData};
}

void TForm1::prepareTimingGrids()
{
    const QStringList timeStamp = {"CLK Error", "Input Error", "3D video", "3D left", "Packet timestamp"};
    QStringList frame = {"VS High (min, max)",      "VS Low (min, max)",      "HS High (min, max)",
                         "HS Low (min, max)",       "DE High (min, max)",     "DE Low HBlank (min, max)",
                         "DE Low VBlank (min, max)"};
    // The derived rows follow the seven min/max rows, from row 8 on, as refreshTimingPage writes
    // them.
    for (int32_t id = kTimingDerivedFirst; id <= kTimingDerivedLast; ++id) {
        frame << timingDerivedCaption(id);
    }
    const QStringList content = {"Red min, max",    "Green min, max",  "Blue min, max",    "CRC Red",
                                 "CRC Green",       "CRC Blue",        "CRC Count Red",    "CRC Count Green",
                                 "CRC Count Blue",  "CRC Count Total", "CRC Count Frames", "Bit Activity RGB",
                                 "Grabbed RGB"};
    auto captions = [](QTableWidget* grid, const QStringList& rows) {
        setCell(grid, 0, 0, QString());
        for (int r = 0; r < rows.size(); ++r) {
            setCell(grid, 0, r + 1, rows[r]);
        }
    };
    captions(GRD_TimingTimeStamp, timeStamp);
    captions(GRD_TimingClock, {"HTOTAL_SYSCLK"});
    captions(GRD_TimingFrame, frame);
    captions(GRD_TimingContent, content);
    setCell(GRD_TimingData, 0, 0, "Tag");
    for (int r = 1; r < GRD_TimingData->rowCount(); ++r) {
        // Raw rows are captioned "n) key" for id n = row - 1.
        setCell(GRD_TimingData, 0, r, QString::number(r - 1) + ") " + timingKey(r - 1));
    }
    for (QTableWidget* grid : timingGrids()) {
        grid->resizeColumnToContents(0);
        // 16 pixels are added after fitting the captions.
        grid->setColumnWidth(0, grid->columnWidth(0) + 16);
    }
    spreadTimingColumns();
}

void TForm1::spreadTimingColumns()
{
    if (!GRD_TimingData) {
        return;
    }
    // Lanes come from the raw grid, which StartTimeMeasurement gives the same column count as the
    // others.
    const int lanes = GRD_TimingData->columnCount() - 1;
    if (lanes <= 0) {
        return;
    }
    for (QTableWidget* grid : timingGrids()) {
        // m leaves room for the raw grid's scroll bar; the grid's own frame
        // lies inside its sheet.
        const int m = grid == GRD_TimingData ? 40 : 0;
        const int client = grid->parentWidget()->width() - 2 * grid->frameWidth();
        // A 900-pixel sheet, a 1-pixel frame, a 200-pixel caption column and 4 lanes give the raw
        // grid (900 - 2 - 200 - 40) / 4 = 164.
        const int width = (client - grid->columnWidth(0) - m) / lanes;
        for (int c = 1; c < grid->columnCount(); ++c) {
            grid->setColumnWidth(c, std::max(width, 16));  // a narrow window scrolls
        }
    }
}

void TForm1::timingDataMissing(const QString& text)
{
    dialogs().error(this, text);
    // Without timing values there is nothing to measure: the device is
    // closed again (so that it can be chosen anew) and the device selection
    // is shown, the page hidden.
    endRun();
    if (handle_) {
        kvx::VKVX_CloseDevice(handle_);  // result not checked
    }
    handle_ = nullptr;
    page_ = nullptr;
    CloseDevice1->setEnabled(false);
    StopCapture1->setEnabled(false);
    PG_Controls->hide();
    BTN_RescanDevices->setEnabled(true);
    // Reuses the back button's reset of the selector, which also re-enables Re-scan.
    BTN_BackToDeviceSelectorClick();
    FormResize();
}

void TForm1::StartTimeMeasurement()
{
    // The timing settings; asked for until OK has been pressed once.
    OptionsForm->PGE_Control->setCurrentWidget(OptionsForm->SHT_Timing);
    // Once OK has been pressed the dialog is not shown again; cancelling it the first time starts
    // nothing.
    if (!OptionsForm->okPressed() && OptionsForm->exec() != QDialog::Accepted) {
        return;
    }
    const int laneIndex = pages.RG_Vx1_LanesC->itemIndex();
    const int depthIndex = pages.RG_Vx1_ColDepthC->itemIndex();
    const int32_t lanes = kTimingLanes[laneIndex >= 0 && laneIndex < 4 ? laneIndex : 3];
    const int32_t depth = kTimingDepths[depthIndex >= 0 && depthIndex < 4 ? depthIndex : 2];
    // The same depth value goes to options 3 and 7; these pairs are also handed to the timing
    // worker.
    const OptionList options = {{6, lanes}, {3, depth}, {7, depth}, {14, 0}};
    for (const auto& [id, value] : options) {
        kvx::VKVX_SetOption(handle_, id, value);  // results not used
    }
    // The call without a buffer counts the values per lane.
    const int32_t P = kvx::VKVX_GetVideoTimingData(handle_, 0, nullptr, 0);
    if (P <= 0) {
        timingDataMissing(QString("Failed to get timing data, Error code: %1").arg(P));
        return;
    }
    if (P > kMaxTimingParameters) {
        timingDataMissing(QString("Failed to get timing data: %1 values per lane (at most %2)")
                              .arg(P)
                              .arg(kMaxTimingParameters));
        return;
    }
    const VKVX_DEVICE_INFO* d =
        chosen_ >= 0 && static_cast<size_t>(chosen_) < devices_.size() ? &devices_[static_cast<size_t>(chosen_)] : nullptr;
    const int32_t slaves = d ? d->SlaveCount : 0;
    const int32_t D = slaves >= 0 && slaves < kMaxChainDevices ? slaves + 1 : 1;  // a bad count: one device
    // Columns are lanes times devices: 4 lanes on a chain of 2 give 8 columns.
    const int32_t C = lanes * D;
    {
        std::vector<VKVX_TIMING_DATA> scratch(static_cast<size_t>(P));
        kvx::VKVX_GetVideoTimingData(handle_, 0, scratch.data(), P);  // not used
    }

    // One column per lane, the values of an earlier measurement cleared.
    for (QTableWidget* grid : timingGrids()) {
        grid->setColumnCount(C + 1);
        for (int c = 1; c <= C; ++c) {
            QString header = "Lane " + QString::number(c);
            if (D > 1) {
                // With 4 lanes, "Lane 5/2" is column 5 on device (5 - 1) / 4 + 1 = 2.
                header += "/" + QString::number((c - 1) / lanes + 1);
            }
            setCell(grid, c, 0, header);
            // Only existing items are cleared; column 0's captions stay.
            for (int r = 1; r < grid->rowCount(); ++r) {
                if (QTableWidgetItem* item = grid->item(r, c)) {
                    item->setText(QString());
                }
            }
        }
    }
    PNL_TimingStatus->setCaption("Status");
    BTN_Pause->setText("Pause");
    PG_Controls->hide();
    PNL_DeviceSelector->hide();
    PNL_Time_Data->show();
    PNL_Time_Data->raise();
    CloseDevice1->setEnabled(true);
    StopCapture1->setEnabled(true);
    BTN_ResetCapture->hide();
    FormResize();
    repaint();
    spreadTimingColumns();

    worker_.reset();  // joins a capture worker still running
    timingWorker_.reset();
    run_.reset();
    timingWorker_ = std::make_unique<TimingWorkerClass>(handle_, P, options, D, d ? d->DeviceType : 0, this);
    timingWorker_->setSaveFolder(captureSaveFolder());

    // The test settings as the Options dialog holds them; a test whose
    // "Enable" box is cleared gets no parameters.
    int32_t warmUp = 0;
    int32_t duration = 0;
    for (QLineEdit* e : {OptionsForm->EDT_Time_WarmUp, OptionsForm->EDT_Time_Duration}) {
        // The pointer passed picks whether warmUp or duration receives the edit's value.
        if (!parseTimingInteger(e->text().trimmed(), e == OptionsForm->EDT_Time_WarmUp ? &warmUp : &duration)) {
            // The tests keep the settings they had.
            dialogs().error(this, QString("'%1' is not a valid integer value").arg(e->text()));
            return;
        }
    }
    const QString laneText = OptionsForm->CHK_LaneEnable->isChecked() ? OptionsForm->EDT_Lane_Parameters->text() : QString();
    const QString timeText = OptionsForm->CHK_TimeEnable->isChecked() ? OptionsForm->EDT_Time_Parameters->text() : QString();
    timingTests.laneParameters = laneText;
    timingTests.timeParameters = timeText;
    timingTests.warmUp = warmUp;
    timingTests.duration = duration;
    configureTimingTests(laneText, timeText, warmUp, duration, this);
}

void TForm1::BTN_PauseClick()
{
    if (!timingWorker_) {
        return;
    }
    // togglePause returns the new state; on pause the current sheet is refreshed once without
    // evaluation.
    const bool paused = timingWorker_->togglePause();
    BTN_Pause->setText(paused ? "Resume" : "Pause");
    if (paused) {
        PAGE_Timing_DataChange();
    }
}

void TForm1::PAGE_Timing_DataChange() { refreshTimingPage(false); }

void TForm1::refreshTimingPage(bool evaluate)
{
    if (!timingWorker_) {
        return;
    }
    // Fills only the visible sheet, from the worker's table while its lock is held; with evaluate
    // one evaluation step also runs under that lock.
    TimingWorkerClass& t = *timingWorker_;
    const QWidget* sheetWidget = PAGE_Timing_Data->currentWidget();
    const int tag = sheetWidget ? sheetWidget->property("Tag").toInt() : 0;
    bool wrongTag = false;
    {
        const auto lock = t.lockTable();
        // C is bounded by the grid's lane columns, so a worker with more channels only fills the
        // columns present.
        const int32_t C = std::min(t.channels(), GRD_TimingData->columnCount() - 1);
        auto v = [&t](int32_t c, int32_t id) { return static_cast<uint32_t>(t.value(c, id)); };
        auto text = [&v](int32_t c, int32_t id) { return timingValueText(id, v(c, id)); };
        // minMax reads three consecutive ids starting at a.
        auto minMax = [&v](int32_t c, int32_t a) { return timingMinMaxText(v(c, a), v(c, a + 1), v(c, a + 2)); };
        for (int32_t c = 0; c < C && !wrongTag; ++c) {
            const int col = c + 1;
            switch (tag) {
            case 0:
                for (int r = 1; r <= 4; ++r) {
                    setCell(GRD_TimingTimeStamp, col, r, "False");
                }
                // The low 23 bits of id 0 fill the packet-timestamp row; rows 1 to 4 are always
                // "False".
                setCell(GRD_TimingTimeStamp, col, 5, QString::number(v(c, 0) & 0x7FFFFFu));
                break;
            case 1:
                setCell(GRD_TimingClock, col, 1, minMax(c, 1));
                break;
            case 2:
                for (int r = 1; r <= 7; ++r) {
                    // Frame row r reads ids 5 + 3(r - 1): row 1 uses 5 to 7, row 7 uses 23 to 25.
                    setCell(GRD_TimingFrame, col, r, minMax(c, 5 + 3 * (r - 1)));
                }
                for (int32_t id = kTimingDerivedFirst; id <= kTimingDerivedLast; ++id) {
                    setCell(GRD_TimingFrame, col, 8 + (id - kTimingDerivedFirst), text(c, id));
                }
                break;
            case 3: {
                for (int r = 1; r <= 3; ++r) {
                    // Content rows 1 to 3 come from ids 54 to 56.
                    setCell(GRD_TimingContent, col, r, timingPairText(v(c, 53 + r)));
                }
                for (int32_t id = 42; id <= 49; ++id) {
                    // Ids 42 to 49 fill rows 4 to 11, and ids 50 and 51 share row 12.
                    setCell(GRD_TimingContent, col, 4 + (id - 42), text(c, id));
                }
                setCell(GRD_TimingContent, col, 12, text(c, 50) + " " + text(c, 51));
                const uint32_t rg = v(c, 52);
                const uint32_t b = v(c, 53);
                // Row 13 shows bits 16 to 21 and 0 to 5 of id 52, then bits 0 to 5 of id 53, so
                // 0x00050003 and 0x7 give "5 3 7"; bit 31 set in either gives "---".
                setCell(GRD_TimingContent, col, 13,
                        ((rg | b) & 0x80000000u) ? QString("---")
                                                 : QString("%1 %2 %3").arg((rg >> 16) & 0x3Fu).arg(rg & 0x3Fu).arg(b & 0x3Fu));
                break;
            }
            case 99: {
                // Rows for the ids the grid has; further values have none.
                const int32_t shown = std::min(t.parameters(), GRD_TimingData->rowCount() - 1);
                for (int32_t i = 0; i < shown; ++i) {
                    setCell(GRD_TimingData, col, i + 1, text(c, i));
                }
                break;
            }
            default:
                // An unknown tag stops the loop; its error waits until the lock is released.
                wrongTag = true;
                break;
            }
        }
        PNL_TimingStatus->setCaption(t.resultText());
        if (evaluate) {
            t.evaluationStep();
        }
    }
    if (wrongTag) {
        // Shown once the table is free again: the dialog's own event loop
        // may run this refresh once more.
        dialogs().error(this, "wrong tag: " + QString::number(tag));
    }
}

}  // namespace kvx
