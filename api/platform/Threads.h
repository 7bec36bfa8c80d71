// Thread-level operating-system calls: thread names (seen in debuggers and
// `top -H`) and keeping SIGPIPE of a broken connection away from the process.
#pragma once

#include <signal.h>

namespace vkvx::platform {

// Names the calling thread (at most 15 characters are kept).
void nameThisThread(const char* name);

// Blocks SIGPIPE in the calling thread while it lives; on destruction drops a
// SIGPIPE raised meanwhile (unless it was blocked before) and restores the
// thread's signal mask.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t saved_;
};

}  // namespace vkvx::platform
