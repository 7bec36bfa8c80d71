/*
 * Thin POSIX wrappers for folders and files. listFolder scans one folder with readdir and returns
 * sorted full paths; makeFolder, pathExists and isRegularFile each answer from a single mkdir,
 * lstat or stat call. readRegularFile opens the file first and checks its type with fstat on that
 * descriptor, so the check and the read concern the same file. It then reads in a loop that
 * retries interrupted reads and stops at end of file or at maxBytes.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vkvx::platform {

std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return files;
    }
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The name must be strictly longer than suffix, so an entry named exactly suffix is
        // skipped. An empty suffix keeps every entry, . and .. included, and entries of any type
        // are kept.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            files.push_back(folder + "/" + name);
        }
    }
    closedir(dir);
    // Byte-wise string order, so the order readdir returned never shows through.
    std::sort(files.begin(), files.end());
    return files;
}

// EEXIST counts as success whatever kind of entry holds the name. mkdir creates one level only, so
// the parent must already exist.
bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool pathExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // Room for the file as it is now (one byte more to see it end), grown
    // when it grows meanwhile; never more than maxBytes.
    const size_t expected = st.st_size >= 0 ? static_cast<size_t>(st.st_size) : 0;
    std::string buffer(expected < maxBytes ? expected + 1 : maxBytes, '\0');
    size_t done = 0;
    // With maxBytes 0 nothing is read and the call still returns true with text empty. A file
    // longer than maxBytes is cut there without an error.
    while (done < maxBytes) {
        if (done == buffer.size()) {
            // Example: a 10-byte file with maxBytes 100 starts with 11 bytes. If it has grown and
            // the buffer fills, it becomes 23, then 47, then 95 while under 50, and from 95 it
            // jumps to maxBytes, 100.
            buffer.resize(buffer.size() < maxBytes / 2 ? buffer.size() * 2 + 1 : maxBytes);
        }
        const ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    buffer.resize(done);
    text = std::move(buffer);
    return true;
}

}  // namespace vkvx::platform
