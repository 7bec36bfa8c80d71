/*
 * Names threads with pthread_setname_np and guards a scope against SIGPIPE. The constructor blocks
 * SIGPIPE in this thread and saves the old mask; the destructor restores that mask.
 */
#include "platform/Threads.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vkvx::platform {

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

SigpipeGuard::SigpipeGuard()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
}

SigpipeGuard::~SigpipeGuard()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE left pending would be delivered once the old mask unblocks it, so a sigtimedwait
    // with zero time-out consumes it first.
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&saved_, SIGPIPE) != 1) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace vkvx::platform
