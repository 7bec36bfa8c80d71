// Enumeration, open and close, the in-use lock (in this and another
// process), device records, capabilities and operation modes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "test_support.h"

using namespace vkvx_test;

namespace {

// Runs the probe program in another process; returns what it printed.
std::string probe(const char* what)
{
    // The probe program's path comes from the environment; without it the test records a failure
    // and gets an empty string, which equals no expected answer.
    const char* exe = std::getenv("VKVX_OPEN_PROBE");
    if (!exe) {
        ADD_FAILURE() << "VKVX_OPEN_PROBE not set";
        return {};
    }
    std::string cmd = std::string(exe) + " " + what;
    // popen runs the command through the shell; only the first line of its output is read, at most
    // 63 characters, and line stays empty when nothing was printed.
    FILE* p = popen(cmd.c_str(), "r");
    char line[64] = {};
    if (!p || !fgets(line, sizeof line, p)) {
        line[0] = 0;
    }
    if (p) {
        pclose(p);
    }
    std::string s = line;
    // Strips the trailing newline, so that a printed "-34\n" compares equal to "-34".
    while (!s.empty() && (s.back() == '\n')) {
        s.pop_back();
    }
    return s;
}

// A probe process that holds EMU001 until it is told to crash.
struct Holder {
    // Stays -1 when the pipes could not be made.
    pid_t pid = -1;
    // The write end of the child's standard input; crash() writes to it and closes it.
    int toChild = -1;
    // The first chunk the child printed; the test expects "held\n".
    std::string first;
    Holder()
    {
        // The in pipe carries the parent's writes to the child's standard input; the out pipe
        // carries the child's standard output back.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child closes the pipe ends it does not use, so that its standard input reaches
            // end of file once the parent closes toChild.
            close(in[1]);
            close(out[0]);
            const char* exe = std::getenv("VKVX_OPEN_PROBE");
            execl(exe, exe, "crash", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the child's ends for the same reason.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        char buf[32] = {};
        // This read blocks until the child prints, so the constructor returns only after the child
        // has reported. A single read: output written in parts leaves only the first part in
        // first.
        ssize_t n = read(out[0], buf, sizeof buf - 1);
        first.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        close(out[0]);
    }
    // Writes a line to the child's standard input, closes it, then reaps the child and returns its
    // wait status; the test expects a status that shows the child was killed by a signal.
    int crash()
    {
        (void)!write(toChild, "x\n", 2);
        close(toChild);
        int st = 0;
        waitpid(pid, &st, 0);
        return st;
    }
};

}  // namespace

class Devices : public Library {};

TEST_F(Devices, EnumerationCountsTheEmulatedDevice)
{
    int32_t total = VKVX_EnumDevices(nullptr, 0);
    EXPECT_GE(total, 1);
    VKVX_DEVICE_INFO untouched;
    // The 0xA5 fill shows that a count of 0 writes nothing: DeviceType still reads 0xA5A5A5A5.
    std::memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(VKVX_EnumDevices(&untouched, 0), total);
    EXPECT_EQ(vkvx_test::value(untouched.DeviceType), 0xA5A5A5A5u);

    VKVX_DEVICE_INFO emu = emulatedInfo();
    EXPECT_EQ(vkvx_test::value(emu.DeviceType), VKVX_TYPE_USB_DUMMY);
    EXPECT_STREQ(emu.Description, "SW Emulated device");
    EXPECT_STREQ(emu.SerialNumber, "EMU001");
    EXPECT_EQ(vkvx_test::value(emu.Revision), 0);
    EXPECT_EQ(vkvx_test::value(emu.SlaveCount), 0);
    EXPECT_EQ(vkvx_test::value(emu.NextSlave), nullptr);
}

TEST_F(Devices, SecondOpenIsRefusedUntilClose)
{
    VKVX_DEVICE_INFO info = emulatedInfo();
    int32_t status = 0;
    VKVX_HANDLE a = VKVX_OpenDevice(&info, 0, &status);
    ASSERT_NE(a, nullptr);
    // Reset so that the expected in-use code comes from this second open.
    status = 0;
    EXPECT_EQ(VKVX_OpenDevice(&info, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_DEVICE_IN_USE);
    // EnumOperationModes on a record another handle holds is refused the same way.
    EXPECT_EQ(VKVX_EnumOperationModes(&info, nullptr, 0), VKVX_ERROR_DEVICE_IN_USE);
    // Another process is refused as well.
    EXPECT_EQ(probe("try"), "-34");
    ASSERT_EQ(VKVX_CloseDevice(a), 0);
    // Once the handle is closed, the other process opens the device and prints 0.
    EXPECT_EQ(probe("try"), "0");
    VKVX_HANDLE b = VKVX_OpenDevice(&info, 0, &status);
    ASSERT_NE(b, nullptr);
    // A successful open writes no status.
    status = 12345;
    VKVX_CloseDevice(b);
    b = VKVX_OpenDevice(&info, 0, &status);
    EXPECT_EQ(status, 12345);
    VKVX_CloseDevice(b);
}

TEST_F(Devices, LockOfACrashedProcessIsFreed)
{
    // Constructed only after the child has printed that it holds the device.
    Holder holder;
    ASSERT_EQ(holder.first, "held\n");
    VKVX_DEVICE_INFO info = emulatedInfo();
    int32_t status = 0;
    EXPECT_EQ(VKVX_OpenDevice(&info, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_DEVICE_IN_USE);
    // After the holder dies by a signal, this process must be able to open the device.
    int st = holder.crash();
    EXPECT_TRUE(WIFSIGNALED(st));
    VKVX_HANDLE h = VKVX_OpenDevice(&info, 0, &status);
    EXPECT_NE(h, nullptr) << status;
    VKVX_CloseDevice(h);
}

TEST_F(Devices, UnknownTypeLeavesNoLockBehind)
{
    VKVX_DEVICE_INFO info = emulatedInfo();
    VKVX_DEVICE_INFO unknown = info;
    // A type value no device has, so the open is refused.
    unknown.DeviceType = 0x12345678;
    int32_t status = 0;
    EXPECT_EQ(VKVX_OpenDevice(&unknown, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_DEVICE_NOT_RECOGNIZED);
    EXPECT_EQ(VKVX_EnumOperationModes(&unknown, nullptr, 0), VKVX_ERROR_DEVICE_NOT_RECOGNIZED);
    // The refused open left no lock behind: the real record opens.
    VKVX_HANDLE h = VKVX_OpenDevice(&info, 0, &status);
    EXPECT_NE(h, nullptr) << status;
    VKVX_CloseDevice(h);
    // A null record is refused with its own status.
    EXPECT_EQ(VKVX_OpenDevice(nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_INVALID_PARAMETER);
}

TEST_F(Devices, SerialNumbersNeverNameAnotherPath)
{
    // A serial with path characters locks its own file, not "../x".
    VKVX_DEVICE_INFO info = emulatedInfo();
    // A serial with path separators; the open succeeds and DeviceInfo returns the serial
    // unchanged.
    std::strcpy(info.SerialNumber, "../../evil/x");
    int32_t status = 0;
    VKVX_HANDLE h = VKVX_OpenDevice(&info, 0, &status);
    ASSERT_NE(h, nullptr) << status;
    VKVX_DEVICE_INFO out{};
    EXPECT_EQ(VKVX_DeviceInfo(h, &out), 0);
    EXPECT_STREQ(out.SerialNumber, "../../evil/x");
    EXPECT_STREQ(out.Description, "SW Emulated device");
    VKVX_CloseDevice(h);
    // A record whose text fields are not terminated is read within bounds.
    std::memset(info.SerialNumber, 'S', sizeof info.SerialNumber);
    std::memset(info.Description, 'D', sizeof info.Description);
    h = VKVX_OpenDevice(&info, 0, &status);
    ASSERT_NE(h, nullptr) << status;
    EXPECT_EQ(VKVX_DeviceInfo(h, &out), 0);
    // The copies come back terminated, at 16 and 64 characters.
    EXPECT_EQ(std::strlen(out.SerialNumber), 16u);
    EXPECT_EQ(std::strlen(out.Description), 64u);
    VKVX_CloseDevice(h);
}

// The lock folder without XDG_RUNTIME_DIR: vkvx-<uid> in a private TMPDIR.
// A folder that another user could have planted or can write into is
// refused: the open fails with -16 (never -34) and standard error names it.
class LockFolder : public Library {
protected:
    // Saves both variables and makes a fresh base directory under the old XDG_RUNTIME_DIR (or /tmp
    // when unset). It then unsets XDG_RUNTIME_DIR and points TMPDIR at base, so the folder
    // expected is base/vkvx-<uid>. Library::SetUp runs only after the environment is in place.
    void SetUp() override
    {
        saved_[0] = saveEnv("XDG_RUNTIME_DIR");
        saved_[1] = saveEnv("TMPDIR");
        // Built from the saved value, because XDG_RUNTIME_DIR is unset only below.
        std::string templ = (saved_[0].second.empty() ? std::string("/tmp") : saved_[0].second) + "/tmpdir-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        base = templ;
        folder = base + "/vkvx-" + std::to_string(static_cast<unsigned long>(getuid()));
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", base.c_str(), 1);
        Library::SetUp();
        info = emulatedInfo();
    }
    // Restores each saved variable; one that was empty or unset comes back unset. Then removes
    // base with everything a test planted in it.
    void TearDown() override
    {
        Library::TearDown();
        for (const auto& [name, value] : saved_) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::filesystem::remove_all(base);
    }
    // An unset variable is saved as an empty string.
    static std::pair<std::string, std::string> saveEnv(const char* name)
    {
        const char* v = std::getenv(name);
        return {name, v ? v : ""};
    }
    // Opens EMU001 and expects the refusal of the lock folder.
    void expectRefused(const char* what)
    {
        // Standard error is captured around both calls, so that the message naming the folder can
        // be checked.
        testing::internal::CaptureStderr();
        int32_t status = 0;
        VKVX_HANDLE h = VKVX_OpenDevice(&info, 0, &status);
        // Enumerating the modes needs the same lock folder, so it is refused with the same status.
        EXPECT_EQ(VKVX_EnumOperationModes(&info, nullptr, 0), VKVX_ERROR_OPEN_FAILED) << what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, nullptr) << what;
        EXPECT_EQ(status, VKVX_ERROR_OPEN_FAILED) << what;
        EXPECT_NE(err.find(folder), std::string::npos) << what << ": " << err;
        // Closes a handle that was wrongly granted, so that the next case does not find the device
        // held.
        if (h) {
            VKVX_CloseDevice(h);
        }
    }
    std::pair<std::string, std::string> saved_[2];
    std::string base, folder;
    VKVX_DEVICE_INFO info{};
};

TEST_F(LockFolder, MissingFolderIsCreatedPrivate)
{
    int32_t status = 0;
    VKVX_HANDLE h = VKVX_OpenDevice(&info, 0, &status);
    ASSERT_NE(h, nullptr) << status;
    // lstat, so that a link at the folder path is seen as a link and not followed.
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Exactly 0700 and owned by the effective user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Taken a second time it is accepted, and the lock works as ever.
    EXPECT_EQ(VKVX_OpenDevice(&info, 0, &status), nullptr);
    EXPECT_EQ(status, VKVX_ERROR_DEVICE_IN_USE);
    EXPECT_EQ(VKVX_CloseDevice(h), 0);
}

TEST_F(LockFolder, FolderOthersCouldControlIsRefused)
{
    struct Case {
        const char* what;
        // Puts the wrong kind of entry at the folder path; what labels the failure messages.
        void (*prepare)(const std::string& folder, const std::string& base);
    };
    const Case cases[] = {
        {"group-writable folder",
         [](const std::string& f, const std::string&) {
             mkdir(f.c_str(), 0700);
             // mkdir's mode is reduced by the umask, so chmod sets the bits exactly.
             chmod(f.c_str(), 0770);
         }},
        {"world-writable folder",
         [](const std::string& f, const std::string&) {
             mkdir(f.c_str(), 0700);
             chmod(f.c_str(), 01777);
         }},
        {"symbolic link to a private folder",
         [](const std::string& f, const std::string& b) {
             // The link's target is itself private, so only the link is at fault.
             mkdir((b + "/elsewhere").c_str(), 0700);
             (void)!symlink((b + "/elsewhere").c_str(), f.c_str());
         }},
        {"regular file", [](const std::string& f, const std::string&) { close(creat(f.c_str(), 0600)); }},
    };
    for (const Case& c : cases) {
        // Each case starts with nothing at the folder path or at elsewhere.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(base + "/elsewhere");
        c.prepare(folder, base);
        expectRefused(c.what);
    }
    // Nothing was created through the link.
    EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere/dev-EMU001.lock"));
}

TEST_F(LockFolder, LockFileIsNeverOpenedThroughALink)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string target = base + "/target";
    // The lock file name is a link to a target that does not exist; the refusal must not create
    // that target.
    ASSERT_EQ(symlink(target.c_str(), (folder + "/dev-EMU001.lock").c_str()), 0);
    expectRefused("linked lock file");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(LockFolder, FolderOfAnotherUserIsRefused)
{
    // Only root can give the folder to another uid.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user (uid 65534)";
    }
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    expectRefused("folder of uid 65534");
}

class OpenEmulated : public Emulated {};

TEST_F(OpenEmulated, CapabilitiesConnectorsAndModes)
{
    uint32_t caps[3] = {0, 0, 0};
    // The return stays 2 whatever the count; with a count of 1 only caps[0] is written, so caps[1]
    // stays 0.
    EXPECT_EQ(VKVX_GetDeviceCaps(h, caps, 1), 2);
    EXPECT_EQ(caps[0], 1u);
    EXPECT_EQ(caps[1], 0u);
    EXPECT_EQ(VKVX_GetDeviceCaps(h, caps, 3), 2);
    EXPECT_EQ(caps[1], 2u);
    EXPECT_EQ(caps[2], 0u);
    // A null array with a count still returns 2.
    EXPECT_EQ(VKVX_GetDeviceCaps(h, nullptr, 5), 2);

    uint32_t connectors[2] = {0, 0};
    EXPECT_EQ(VKVX_EnumConnectors(h, nullptr, 0), 1);
    EXPECT_EQ(VKVX_EnumConnectors(h, connectors, 2), 1);
    // One connector, 1024; selecting 7, which is not among them, still returns 0.
    EXPECT_EQ(connectors[0], 1024u);
    EXPECT_EQ(VKVX_SelectConnector(h, 7), 0);

    // EnumOperationModes takes a record and is refused while a handle holds the device, so the
    // handle is closed first and h cleared.
    VKVX_CloseDevice(h);
    h = nullptr;
    VKVX_OPERATION_MODE modes[2];
    // The 0xEE fill shows what is written: the first entry all zero bytes, the second untouched.
    std::memset(modes, 0xEE, sizeof modes);
    EXPECT_EQ(VKVX_EnumOperationModes(&info, nullptr, 0), 1);
    EXPECT_EQ(VKVX_EnumOperationModes(&info, modes, 2), 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&modes[0]);
    for (size_t i = 0; i < sizeof modes[0]; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&modes[1])[0], 0xEE);
    // A null array with a nonzero count is an invalid parameter.
    EXPECT_EQ(VKVX_EnumOperationModes(&info, nullptr, 1), VKVX_ERROR_INVALID_PARAMETER);
}
