// The in-use lock of an instrument: an exclusive, non-blocking flock on a lock
// file named after the serial number in a per-user runtime folder
// ($XDG_RUNTIME_DIR/vkvx/, else vkvx-<uid>/ in $TMPDIR, or in /tmp when
// TMPDIR is unset or not absolute).  It is held while the device is open,
// excludes a second open in this or any other process, and the kernel
// releases it when the holding process ends.
//
// The folder is created with mode 0700.  One that is not a folder of its own
// (a symbolic link or another kind of file), that belongs to another user,
// or that group or others may write into is refused with a message naming
// it: another local user could otherwise hold or redirect the locks.  Lock
// files are never opened through a symbolic link.
#pragma once

#include <string>

namespace vkvx {

class InUseLock {
public:
    // Why take() gave no lock.
    enum class Refusal {
        None,
        InUse,   // another holder has the lock
        Folder,  // the lock folder or the lock file is not usable (reported on standard error)
    };

    // Takes the lock for serial; nullptr when the device is in use or the
    // lock cannot be made, with the reason in *why when given.
    static InUseLock* take(const char* serial, Refusal* why = nullptr);
    // True unless another holder has the lock for serial now; takes and
    // releases it.  A lock folder that is refused does not count as in use:
    // the open that follows reports it.
    static bool probe(const char* serial);
    // The lock file path for serial (characters outside [A-Za-z0-9._-] are
    // escaped as %XX so that a serial can never name another path); empty
    // when the lock folder is refused.
    static std::string pathFor(const char* serial);

    ~InUseLock();
    InUseLock(const InUseLock&) = delete;
    InUseLock& operator=(const InUseLock&) = delete;

private:
    explicit InUseLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace vkvx
