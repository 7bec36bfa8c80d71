// The viewer inside vkvx-umockdev: the library it loads takes its production
// path (libusb, libftdi1) to the emulated device nodes of the scenario
// (tests/umockdev/compare.json), and the device search lists the simulated
// USB 3 instrument beside the emulated one.  Run without the launcher it has
// nothing to look at and is skipped.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdlib>
#include <memory>

#include "MainWindow.h"
#include "ViewerTestSupport.h"

namespace {

[[maybe_unused]] void* const g_pinned = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NODELETE);

TEST(ViewerUnderEmulatedNodes, SearchFindsTheInstrumentsThroughTheRealBackends)
{
    if (!std::getenv("UMOCKDEV_DIR")) GTEST_SKIP() << "not run inside vkvx-umockdev";
    ASSERT_EQ(std::getenv("VKVX_SIMULATION"), nullptr);
    kvxtest::ensureApplication();
    kvxtest::DialogRecorder dialogs;
    auto window = std::make_unique<kvx::TForm1>();
    ASSERT_TRUE(window->apiReady()) << dialogs.errors.join("; ").toStdString();
    window->show();
    QStringList captions;
    ASSERT_TRUE(kvxtest::waitFor(
        [&] {
            captions.clear();
            for (QPushButton* b :
                 window->BTGR_Devices->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                captions << b->text();
            }
            return captions.size() >= 3;
        },
        30000))
        << captions.join(" | ").toStdString();
    EXPECT_EQ(captions.filter("[CMPA000000000001]").size(), 1) << captions.join(" | ").toStdString();
    EXPECT_EQ(captions.filter("[CMPB000000000002]").size(), 1) << captions.join(" | ").toStdString();
    EXPECT_EQ(captions.filter("SW Emulated device [EMU001]").size(), 1) << captions.join(" | ").toStdString();
    window.reset();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("; ").toStdString();
}

}  // namespace
