// Folders on the file system: listing (plugins) and creation (data folder);
// files that must be regular files (plugins, settings).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vkvx::platform {

// The files of folder whose names end in suffix, as folder + "/" + name, in
// ascending order; empty when the folder cannot be read.
std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix);

// Creates one folder (mode 0755); true when it exists afterwards.
bool makeFolder(const std::string& path);

// True when something (of any kind, a symbolic link too) is at path.
bool pathExists(const std::string& path);

// True when path names a regular file (symbolic links followed); false for a
// named pipe, a device, a folder, or a path that does not exist.
bool isRegularFile(const std::string& path);

// Reads at most maxBytes of the regular file at path into text.  The file is
// opened without blocking and refused unless it is a regular file, so that a
// named pipe or a device in its place never holds the caller up.  False (text
// empty) when the file is missing, not a regular file, or cannot be read.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& text);

}  // namespace vkvx::platform
