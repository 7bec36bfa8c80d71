// Initialisation meets files that are not regular files: a named pipe in
// place of the log settings Log.conf or of a plugin library is passed over,
// and VKVX_Initialize returns instead of waiting for a writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "test_support.h"

namespace {

std::string tempDir()
{
    char templ[] = "/tmp/vkvx-init-XXXXXX";
    const char* d = mkdtemp(templ);
    return d ? d : "";
}

// VKVX_Initialize in another thread; false when it has not returned within
// a bound far beyond its normal time.  A call still blocked on the pipe is
// then freed by opening the pipe's writing end, so that the test ends.
bool initialisesWithoutWaiting(const std::string& fifo, int32_t& result)
{
    std::future<int32_t> done = std::async(std::launch::async, [] { return VKVX_Initialize(); });
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        result = done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        }
    }
    result = done.get();
    return false;
}

}  // namespace

TEST(InitFiles, NamedPipeInPlaceOfSettingsOrPluginIsPassedOver)
{
    struct Case {
        const char* what;
        const char* name;
    };
    const Case cases[] = {{"log settings", "Log.conf"}, {"plugin library", "pipe.so"}};
    const std::string configDir = std::getenv("VKVX_CONFIG_DIR") ? std::getenv("VKVX_CONFIG_DIR") : "";
    for (const Case& c : cases) {
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string fifo = dir + "/" + c.name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        setenv("VKVX_CONFIG_DIR", dir.c_str(), 1);
        setenv("VKVX_PLUGIN_DIR", dir.c_str(), 1);
        testing::internal::CaptureStderr();
        int32_t result = 0;
        const bool returned = initialisesWithoutWaiting(fifo, result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(returned) << c.what << ": VKVX_Initialize waited for a writer of " << fifo;
        EXPECT_EQ(result, 1) << c.what;
        // The library still works: the emulated instrument is listed.
        EXPECT_GE(VKVX_EnumDevices(nullptr, 0), 1) << c.what;
        EXPECT_EQ(VKVX_CleanUp(), 0) << c.what;
        if (std::string(c.name) == "pipe.so") {
            // A plugin that cannot be loaded is named on standard error.
            EXPECT_NE(err.find(fifo), std::string::npos) << err;
        }
        unlink(fifo.c_str());
        rmdir(dir.c_str());
    }
    setenv("VKVX_CONFIG_DIR", configDir.c_str(), 1);
    unsetenv("VKVX_PLUGIN_DIR");
}
