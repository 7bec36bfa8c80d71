// Folders on the file system: listing (plugins) and creation (data folder).
#pragma once

#include <string>
#include <vector>

namespace vkvx::platform {

// The files of folder whose names end in suffix, as folder + "/" + name, in
// ascending order; empty when the folder cannot be read.
std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix);

// Creates one folder (mode 0755); true when it exists afterwards.
bool makeFolder(const std::string& path);

}  // namespace vkvx::platform
