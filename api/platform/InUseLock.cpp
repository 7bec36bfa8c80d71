/*
 * Takes the per-serial lock in three steps. openLockFolder picks and creates the per-user folder;
 * openChecked opens it without following links and checks its type, owner and mode on the
 * descriptor. take then opens the escaped lock file relative to that descriptor and tries a
 * non-blocking exclusive flock. The folder descriptor lives only inside a Folder for one call,
 * while the lock file descriptor moves into the returned InUseLock, whose destruction unlocks and
 * closes it. Folder or file refusals are shown through messageBox; a lock already held comes back
 * as InUse without a message.
 */
#include "platform/InUseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/MessageBox.h"

namespace vkvx {

namespace {

constexpr const char* kRefused = "VKVX lock folder refused";

// An open lock folder, or the reason it is refused.
struct Folder {
    std::string path;
    // -1 exactly when refusal holds a reason; the destructor closes a valid descriptor, so it
    // never outlives the call that made the Folder.
    int fd = -1;
    std::string refusal;

    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Opens dir, which mkdir has just created or found, without following a
// symbolic link, and checks that it is a folder of this user that nobody
// else may write into.
void openChecked(Folder& f)
{
    f.fd = open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        const int e = errno;
        struct stat link {};
        // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_DIRECTORY makes any other
        // non-folder fail with ENOTDIR; lstat then tells which of the two to name.
        if ((e == ELOOP || e == ENOTDIR) && lstat(f.path.c_str(), &link) == 0) {
            f.refusal = S_ISLNK(link.st_mode) ? "it is a symbolic link" : "it is not a folder";
        } else {
            f.refusal = std::string("it cannot be opened: ") + std::strerror(e);
        }
        return;
    }
    struct stat st {};
    char why[128] = {};
    // The checks run on the open descriptor, so they describe the very folder that openat later
    // works in, even if the path is changed afterwards.
    if (fstat(f.fd, &st) != 0) {
        std::snprintf(why, sizeof why, "its state cannot be read: %s", std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        std::snprintf(why, sizeof why, "it is not a folder");
    } else if (st.st_uid != geteuid()) {
        std::snprintf(why, sizeof why, "it belongs to uid %lu, not to this user (uid %lu)",
                      static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(geteuid()));
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Example: mode 0775 has group write and is refused, printed as 0775; 0700 and 0755 pass.
        std::snprintf(why, sizeof why, "group or others may write into it (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
    }
    // why stays empty only when every check passed. Otherwise the descriptor is dropped so that
    // callers see fd -1.
    if (why[0] != '\0') {
        f.refusal = why;
        close(f.fd);
        f.fd = -1;
    }
}

// $XDG_RUNTIME_DIR/vkvx, or vkvx-<uid> in $TMPDIR (else /tmp) when there is
// no usable runtime folder (unset, relative, or missing); created with mode
// 0700 when missing.
void openLockFolder(Folder& f)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder that mkdir made or found is final: if openChecked refuses it, the temporary
    // folder is not tried. Only an unusable variable or a failing mkdir leads there.
    if (runtime && runtime[0] == '/') {
        f.path = std::string(runtime) + "/vkvx";
        if (mkdir(f.path.c_str(), 0700) == 0 || errno == EEXIST) {
            openChecked(f);
            return;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    f.path = base + "/vkvx-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(f.path.c_str(), 0700) != 0 && errno != EEXIST) {
        f.refusal = std::string("it cannot be created: ") + std::strerror(errno);
        return;
    }
    openChecked(f);
}

void report(const std::string& path, const std::string& why)
{
    messageBox(kRefused, (path + ": " + why).c_str());
}

// Example: serial "A/b c" gives "dev-A%2Fb%20c.lock". '%' is escaped too, so two serials never
// share a name; a null or empty serial gives "dev-.lock".
std::string fileName(const char* serial)
{
    std::string name = "dev-";
    for (const char* p = serial; p && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return name + ".lock";
}

}  // namespace

// Creates and checks the folder just as take does, but opens no lock file. A refused folder yields
// an empty string without a message.
std::string InUseLock::pathFor(const char* serial)
{
    Folder folder;
    openLockFolder(folder);
    if (folder.fd < 0) {
        return {};
    }
    return folder.path + "/" + fileName(serial);
}

// The caller owns the returned lock and releases it by deleting it. Every failure except InUse is
// shown through messageBox before returning.
InUseLock* InUseLock::take(const char* serial, Refusal* why)
{
    auto refuse = [why](Refusal r) -> InUseLock* {
        if (why) {
            *why = r;
        }
        return nullptr;
    };
    Folder folder;
    openLockFolder(folder);
    if (folder.fd < 0) {
        report(folder.path, folder.refusal);
        return refuse(Refusal::Folder);
    }
    const std::string name = fileName(serial);
    // Opened relative to the checked folder, never through a link, and
    // without waiting on a named pipe planted in its place.
    int fd = openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0600);
    if (fd < 0) {
        const int e = errno;
        report(folder.path + "/" + name, e == ELOOP ? "the lock file is a symbolic link"
                                                    : std::string("the lock file cannot be opened: ") +
                                                          std::strerror(e));
        return refuse(Refusal::Folder);
    }
    struct stat st {};
    // fstat on the opened descriptor catches a folder or device at that name; O_NONBLOCK has
    // already kept a named pipe from stalling the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        report(folder.path + "/" + name, "the lock file is not a regular file");
        return refuse(Refusal::Folder);
    }
    // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK at once. This is the only failure
    // returned as InUse, and it is not shown to the user.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) {
            return refuse(Refusal::InUse);
        }
        report(folder.path + "/" + name, std::string("the lock file cannot be locked: ") + std::strerror(e));
        return refuse(Refusal::Folder);
    }
    if (why) {
        *why = Refusal::None;
    }
    return new InUseLock(fd);
}

bool InUseLock::probe(const char* serial)
{
    Refusal why = Refusal::None;
    // Deleting the lock releases it at once, and deleting null does nothing. Only InUse gives
    // false; take still shows folder refusals while probing.
    InUseLock* lock = take(serial, &why);
    delete lock;
    return why != Refusal::InUse;
}

InUseLock::~InUseLock()
{
    // The lock file itself stays on disk; only the flock and the descriptor go.
    flock(fd_, LOCK_UN);
    close(fd_);
}

}  // namespace vkvx
