// The main window on a private Xvfb server, read back from the X server
// itself (the root window's pixels): what each preview renderer leaves of the
// menu bar, the status bar, the preview and the device selector during a
// capture, after zooming and after closing the device; and the choice of the
// preview renderer on the server's OpenGL.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "FakeApi.h"
#include "GfxDisplay.h"
#include "MainWindow.h"
#include "ViewerTestSupport.h"
#include "XServer.h"

namespace {

using kvxtest::waitFor;

QString g_skip;  // why the server could not be used

class ScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static XServer server;
        if (QApplication::instance()) {
            return;
        }
        std::string why;
        if (!server.startScreen(why, "1600x1200x24")) {
            g_skip = QString::fromStdString(why);
            return;
        }
        const QString display = QString::fromStdString(server.name());
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        kvxtest::ensureApplication();
    }
    void SetUp() override
    {
        if (!g_skip.isEmpty()) {
            GTEST_SKIP() << g_skip.toStdString();
        }
        kvxtest::freshSettings();
        fake_ = dlopen(VIEWER_FAKE_API, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
        fn<FakeApi_Reset_fn>("FakeApi_Reset")(kFakeSingleMode);
    }
    void TearDown() override
    {
        window.reset();
        kvx::setRendererChoice(kvx::kRendererAny);
        qunsetenv("KVX_VIEWER_RENDERER");
        if (fake_) {
            dlclose(fake_);
        }
    }
    template <typename F>
    F fn(const char* name)
    {
        return reinterpret_cast<F>(dlsym(fake_, name));
    }

    // The window at the top left of the screen, the MLC device opened on its
    // LVDS page, a real-time run started and its first picture drawn.
    void startRun()
    {
        window = std::make_unique<kvx::TForm1>(QString(), VIEWER_FAKE_API);
        ASSERT_TRUE(window->apiReady());
        window->setGeometry(0, 0, 1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitFor([&] { return !deviceButtons().isEmpty(); }));
        deviceButtons().at(0)->click();
        ASSERT_TRUE(waitFor([&] { return window->deviceHandle() != nullptr; }));
        window->pages.BitBtn7->click();
        ASSERT_NE(window->captureWorker(), nullptr);
        ASSERT_TRUE(waitFor([&] {
            kvx::GFX_Display* r = window->captureWorker()->renderer();
            return (r && r->framesDrawn() > 0) || !dialogs.infos.isEmpty();
        }));
    }
    QList<QPushButton*> deviceButtons() const
    {
        return window->BTGR_Devices->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }

    void* fake_ = nullptr;
    kvxtest::DialogRecorder dialogs;
    std::unique_ptr<kvx::TForm1> window;
};

// What the X server shows where w is.
QImage onScreen(QWidget* w)
{
    QGuiApplication::sync();
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The share of w's pixels on the screen that differ from what w paints.
double mismatch(QWidget* w)
{
    const QImage shown = onScreen(w);
    const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != painted.size() || shown.isNull()) {
        return 1.0;
    }
    int64_t differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 24 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 24 ||
                std::abs(qBlue(a[x]) - qBlue(b[x])) > 24) {
                ++differing;
            }
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(shown.width()) * shown.height());
}

// Whether the screen comes to show w as w paints itself (at most 5% of its
// pixels otherwise); the last share differing is reported.
::testing::AssertionResult shownAsPainted(QWidget* w)
{
    double share = 1.0;
    waitFor([&] { return (share = mismatch(w)) < 0.05; }, 5000);
    if (share < 0.05) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << w->objectName().toStdString() << ": " << share * 100
                                         << "% of the pixels on the screen differ";
}

// Whether the screen comes to show the test library's picture in the
// preview: a red gradient, dark at the top.
::testing::AssertionResult gradientShown(QWidget* preview)
{
    QColor top, bottom;
    auto shown = [&] {
        const QImage img = onScreen(preview);
        top = img.pixelColor(img.width() / 2, 2);
        bottom = img.pixelColor(img.width() / 2, img.height() - 3);
        return top.red() < 40 && bottom.red() > 200 && bottom.green() < 30;
    };
    if (waitFor(shown, 5000)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "preview shows " << top.name().toStdString() << " at the top, "
                                         << bottom.name().toStdString() << " at the bottom";
}

TEST_F(ScreenTest, EveryRendererLeavesTheRestOfTheWindowPainted)
{
    for (const auto& [choice, kind] : {std::pair<int, const char*>{kvx::kRendererGL, "OpenGL"},
                                       std::pair<int, const char*>{kvx::kRendererRaster, "Raster"}}) {
        SCOPED_TRACE(kind);
        kvx::setRendererChoice(choice);
        fn<FakeApi_Reset_fn>("FakeApi_Reset")(kFakeSingleMode);
        fn<FakeApi_SetFrame_fn>("FakeApi_SetFrame")(1200, 700, 1, 0);
        dialogs.infos.clear();
        startRun();
        kvx::TForm1& w = *window;
        ASSERT_NE(w.captureWorker()->renderer(), nullptr) << "no " << kind << " renderer on this server";
        EXPECT_STREQ(w.captureWorker()->renderer()->kind(), kind);
        EXPECT_TRUE(shownAsPainted(w.menuBar()));
        EXPECT_TRUE(shownAsPainted(w.statusBar()));
        EXPECT_TRUE(gradientShown(w.PNL_Preview));

        // Zoom to 100% (larger) and 50% (the minimum size): nothing stale.
        for (QAction* zoom : {w.Zoom1001, w.Zoom501}) {
            SCOPED_TRACE(zoom->text().toStdString());
            const QSize before = w.size();
            zoom->trigger();
            ASSERT_TRUE(waitFor([&] { return w.size() != before; }));
            EXPECT_TRUE(shownAsPainted(w.menuBar()));
            EXPECT_TRUE(shownAsPainted(w.statusBar()));
            EXPECT_TRUE(gradientShown(w.PNL_Preview));
        }

        // Closed: the device selector is drawn again over the preview.
        w.CloseDevice1->trigger();
        ASSERT_TRUE(waitFor([&] { return w.BTN_RescanDevices->isEnabled() && !deviceButtons().isEmpty(); }));
        EXPECT_TRUE(shownAsPainted(w.PNL_DeviceSelector));
        EXPECT_TRUE(shownAsPainted(w.menuBar()));
        EXPECT_TRUE(shownAsPainted(w.statusBar()));
        EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join("|").toStdString();
        window.reset();
    }
}

// The server's OpenGL is Mesa's software rasteriser: by default the raster
// renderer draws; KVX_VIEWER_RENDERER forces either.
TEST_F(ScreenTest, SoftwareOpenGLGetsTheRasterRendererUnlessForced)
{
    const QString glRenderer = kvx::openGLRendererName();
    ASSERT_FALSE(glRenderer.isEmpty()) << "no OpenGL on this server";
    ASSERT_TRUE(kvx::isSoftwareOpenGL(glRenderer)) << glRenderer.toStdString();
    QWidget panel;
    (new QVBoxLayout(&panel))->setContentsMargins(0, 0, 0, 0);
    panel.resize(64, 48);
    panel.show();
    auto direct = [](const std::function<void()>& f) { f(); };
    for (const auto& [value, kind] : {std::pair<const char*, const char*>{nullptr, "Raster"},
                                      {"", "Raster"},
                                      {"opengl", "OpenGL"},
                                      {"OpenGL", "OpenGL"},
                                      {"raster", "Raster"},
                                      {"vulkan", "Raster"}}) {
        SCOPED_TRACE(value ? value : "(not set)");
        if (value) {
            qputenv(kvx::kRendererVariable, value);
        } else {
            qunsetenv(kvx::kRendererVariable);
        }
        int32_t status = 0;
        const std::unique_ptr<kvx::GFX_Display> renderer = kvx::createRenderer(64, 48, &panel, direct, &status);
        ASSERT_NE(renderer, nullptr) << status;
        EXPECT_STREQ(renderer->kind(), kind);
    }
}

}  // namespace
