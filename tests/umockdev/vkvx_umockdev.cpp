// vkvx-umockdev SCENARIO -- PROGRAM [ARGS...]
//
// Runs PROGRAM against the simulated instruments of a scenario file through
// the real backends (libusb-1.0 for the USB 3 instruments, libftdi1 for the
// FTDI ones), as on a bench: this process builds a umockdev testbed with one
// emulated USB device node per instrument and answers the usbfs requests of
// those nodes from the simulator; PROGRAM runs with the umockdev preload
// library and the testbed's folder (UMOCKDEV_DIR) and WITHOUT
// VKVX_SIMULATION, so the library takes its production path.  The requests
// of PROGRAM travel to this process over umockdev's socket.
//
// The exit status is PROGRAM's (128 + the signal when a signal ended it;
// 127 when it cannot be started; 2 for a usage error or a scenario that
// cannot be brought up).  LD_PRELOAD entries already set stay, with
// AddressSanitizer's runtime kept first, as it must be; a launcher built
// with AddressSanitizer (a sanitizer build of the project, whose programs
// are instrumented too) puts its own runtime first.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FtdiHarness.h"
#include "UsbHarness.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

namespace {

volatile sig_atomic_t g_child = 0;

// The AddressSanitizer runtime this launcher runs with, if any.
std::string asanRuntime()
{
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname) return info.dli_fname;
#endif
    return {};
}

void forward(int sig)
{
    if (g_child > 0) kill(pid_t(g_child), sig);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: vkvx-umockdev SCENARIO -- PROGRAM [ARGS...]\n"
                 "Runs PROGRAM against the simulated instruments of the scenario file SCENARIO through the\n"
                 "real USB backends (libusb, libftdi1) over emulated device nodes (umockdev).\n");
    return 2;
}

// LD_PRELOAD for the program: the sanitizer runtimes already asked for
// first, then the umockdev preload, then the rest.
std::string preloadFor(const char* existing)
{
    std::vector<std::string> first, rest;
    std::string list = existing ? existing : "";
    const std::string asan = asanRuntime();
    if (!asan.empty() && list.find("libasan") == std::string::npos) list = asan + " " + list;
    for (char& c : list)
        if (c == ':') c = ' ';
    std::istringstream in(list);
    for (std::string entry; in >> entry;) {
        if (entry.find("libumockdev-preload") != std::string::npos) continue;
        (entry.find("libasan") != std::string::npos || entry.find("libtsan") != std::string::npos ? first : rest)
            .push_back(entry);
    }
    first.push_back("libumockdev-preload.so.0");
    first.insert(first.end(), rest.begin(), rest.end());
    std::string out;
    for (const std::string& e : first) out += (out.empty() ? "" : ":") + e;
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) return usage();
    const char* scenarioPath = argv[1];
    std::ifstream file(scenarioPath);
    if (!file) {
        std::fprintf(stderr, "vkvx-umockdev: cannot read %s: %s\n", scenarioPath, std::strerror(errno));
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();

    // The testbed sets UMOCKDEV_DIR in this process's environment, which the
    // program inherits.
    UMockdevTestbed* testbed = umockdev_testbed_new();
    std::string error;
    auto usb3 = vkvx::umock::UsbHarness::create(text.str(), &error, testbed, 1);
    if (!usb3) {
        std::fprintf(stderr, "vkvx-umockdev: %s: %s\n", scenarioPath, error.c_str());
        g_object_unref(testbed);
        return 2;
    }
    auto ftdi = vkvx::umock::FtdiHarness::create(testbed, text.str(), 1 + usb3->size(), &error);
    if (!ftdi) {
        std::fprintf(stderr, "vkvx-umockdev: %s: %s\n", scenarioPath, error.c_str());
        usb3.reset();
        g_object_unref(testbed);
        return 2;
    }
    // The program's environment, made before the fork (the child only
    // execs: this process has threads).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VKVX_SIMULATION=", 16) == 0 || std::strncmp(*e, "LD_PRELOAD=", 11) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("LD_PRELOAD=" + preloadFor(std::getenv("LD_PRELOAD")));
    // The emulated machine has no sound cards.  ALSA's own configuration
    // probes all 32 card numbers (two device nodes each) whenever a program
    // touches sound, and umockdev 0.17's preload gives up after 50 failed
    // opens of device nodes; so, unless the caller chose a configuration,
    // the program gets one whose default sound device is ALSA's null device
    // and which probes no card.
    if (!std::getenv("ALSA_CONFIG_PATH")) {
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string conf = std::string(root) + "/alsa.conf";
        g_free(root);
        std::ofstream out(conf);
        out << "# vkvx-umockdev: no sound cards under emulated device nodes\n"
               "pcm.!default { type null }\n"
               "pcm.null { type null }\n";
        if (out) env.push_back("ALSA_CONFIG_PATH=" + conf);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cannot = std::string("vkvx-umockdev: cannot start ") + argv[3] + "\n";

    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "vkvx-umockdev: cannot start %s: %s\n", argv[3], std::strerror(errno));
        return 127;
    }
    if (child == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        execvpe(argv[3], argv + 3, envp.data());
        if (write(2, cannot.data(), cannot.size()) < 0) _exit(127);
        _exit(127);
    }
    g_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    ftdi.reset();
    usb3.reset();
    g_object_unref(testbed);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
