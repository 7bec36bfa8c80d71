// The module directory of a USB 3 instrument: the entries read from the
// directory root, sorted by module type into the lists that the rest of the
// class works from (data storage boards, sinks, sources, front ends, output
// pattern generators, image control modules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb3/Registers.h"

namespace vkvx::usb3 {

class RegisterChannels;

// A module directory entry: four words read as one 16-byte FIFO read.
struct DIR_ENTRY {
    uint32_t word[4] = {};
    uint32_t type() const { return word[1]; }
    uint32_t base() const { return word[2]; }
};

class ModuleDirectory {
public:
    // Empties the lists and reads the directory from DIR_ROOT into them
    // (reduced: the image control list only).  An unreadable root leaves the
    // lists empty and succeeds; an entry that cannot be read, or a directory
    // shorter than the root announces, fails.  Either way the image control
    // list ends with at least the default module.  Blocks for the register
    // reads (one per entry) on the main channel.
    bool read(RegisterChannels& channels, bool reduced);

    // The image control module at its default place: {0, DsbFpgaControl,
    // IMAGE_CONTROL_BASE, 1}.
    static DIR_ENTRY defaultImageControl();

    // Base of the data storage board in use; 0 when there is none.
    uint32_t dsbBase() const { return dsbIndex_ < dsbs_.size() ? dsbs_[dsbIndex_].base() : 0; }

    const std::vector<DIR_ENTRY>& dsbs() const { return dsbs_; }
    const std::vector<DIR_ENTRY>& sinks() const { return sinks_; }
    const std::vector<DIR_ENTRY>& sources() const { return sources_; }
    const std::vector<DIR_ENTRY>& frontEnds() const { return frontEnds_; }
    const std::vector<DIR_ENTRY>& outputPatterns() const { return outputPatterns_; }
    const std::vector<DIR_ENTRY>& imageControls() const { return imageControls_; }

private:
    std::vector<DIR_ENTRY> dsbs_, sinks_, sources_, frontEnds_, outputPatterns_, imageControls_;
    size_t dsbIndex_ = 0;  // the board in use within dsbs_; always the first
};

}  // namespace vkvx::usb3
