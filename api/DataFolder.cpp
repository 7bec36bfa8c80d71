/*
 * Builds the path of a data file from a base folder chosen by environment variables, the
 * subfolders Vantrel/KVX created under it, and the name vkvx_<stem>.<extension>. The result points
 * into one static buffer, so each call overwrites the path returned by the previous one.
 */
#include "DataFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Files.h"

namespace vkvx {

namespace {

// Shared data uses VKVX_SHARED_DATA_DIR, else /var/lib. Local data tries VKVX_LOCAL_DATA_DIR, then
// XDG_DATA_HOME only if it is absolute, then HOME plus /.local/share (HOME=/home/u gives
// /home/u/.local/share), and else returns empty.
std::string baseFolder(bool shared)
{
    if (shared) {
        const char* dir = std::getenv("VKVX_SHARED_DATA_DIR");
        return dir && *dir ? dir : "/var/lib";
    }
    if (const char* dir = std::getenv("VKVX_LOCAL_DATA_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* dir = std::getenv("XDG_DATA_HOME"); dir && *dir == '/') {
        return dir;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/share";
    }
    return {};
}

}  // namespace

const char* dataFilePath(const char* stem, const char* extension, bool shared)
{
    static char buffer[1024];
    std::string folder = baseFolder(shared);
    // With no base folder the bare file name is returned, which resolves against the process's
    // current directory.
    if (folder.empty()) {
        std::snprintf(buffer, sizeof buffer, "vkvx_%s.%s", stem, extension);
        return buffer;
    }
    folder += "/Vantrel";
    // The result is ignored because the folder may already exist.
    platform::makeFolder(folder);
    folder += "/KVX";
    if (!platform::makeFolder(folder) && errno == ENOENT) {
        folder = "/KVX";
    }
    // snprintf cuts any path longer than 1023 characters.
    std::snprintf(buffer, sizeof buffer, "%s/vkvx_%s.%s", folder.c_str(), stem, extension);
    return buffer;
}

}  // namespace vkvx
