/*
 * Reads the instrument's module directory through the main register channel and sorts its entries
 * into per-type lists. The root entry, one 16-byte FIFO read at DIR_ROOT, gives in word 2 the
 * address of the first entry and in word 3 the number of entries; the entries are then read from
 * consecutive addresses. Entries are sorted only after all of them have been read. On success the
 * image control list holds at least the default module, so image switching always has a module to
 * address.
 */
#include "usb3/ModuleDirectory.h"

#include "log/Log.h"
#include "usb3/RegisterChannels.h"
#include "vkvx/vkvx.h"

namespace vkvx::usb3 {

namespace {
// The most entries a directory can have: they follow the root entry at
// consecutive register addresses below 0x10000.
constexpr uint32_t kMaxDirectoryEntries = 0xFFFF - DIR_ROOT;
}  // namespace

// Uses the layout read from the device: word 1 is the type and word 2 the base address.
DIR_ENTRY ModuleDirectory::defaultImageControl()
{
    DIR_ENTRY e;
    e.word[0] = 0;
    e.word[1] = uint32_t(ModuleType::DsbFpgaControl);
    e.word[2] = IMAGE_CONTROL_BASE;
    e.word[3] = 1;
    return e;
}

bool ModuleDirectory::read(RegisterChannels& channels, bool reduced)
{
    // Clearing first means a failed read leaves every list empty rather than mixing old and new
    // entries.
    dsbs_.clear();
    sinks_.clear();
    sources_.clear();
    frontEnds_.clear();
    outputPatterns_.clear();
    imageControls_.clear();
    VKVX_LOG(log::Info, "USB3_MM::Autoconfigure");
    auto line = [](const DIR_ENTRY& e) {
        VKVX_LOG(log::Info, "%04X %04X %04X %04X:%s", e.word[2], e.word[0], e.word[3], e.word[1],
                 moduleTypeName(e.word[1]));
    };
    DIR_ENTRY root;
    uint32_t len = 16;
    int32_t r = channels.ReadFifo(int32_t(DIR_ROOT), root.word, &len);
    if (r == 0 && len == 16 && root.word[3] > kMaxDirectoryEntries) {
        // A count no directory can have (the entries follow the root in the
        // register space below 0x10000): refused rather than read for hours.
        line(root);
        VKVX_LOG(log::Error, "Autoconfigure: directory of %u entries refused (at most %u)", root.word[3],
                 kMaxDirectoryEntries);
        return false;
    }
    if (r == 0 && len == 16) {
        line(root);
        std::vector<DIR_ENTRY> entries;
        // A failed entry read returns with the lists still empty, since sorting happens only after
        // this loop.
        for (uint32_t i = 0; i < root.word[3]; ++i) {
            DIR_ENTRY e;
            // Each read asks for what the previous one returned.
            int32_t er = channels.ReadFifo(int32_t(root.word[2] + i), e.word, &len);
            if (er != 0) {
                VKVX_LOG(log::Error, "Autoconfigure: Failed to read FIFO from %04X", root.word[2] + i);
                return false;
            }
            if (len != 16) {
                break;  // a short entry ends the directory (counted below)
            }
            line(e);
            entries.push_back(e);
        }
        if (entries.size() < root.word[3]) {
            VKVX_LOG(log::Error, "Autoconfigure: Fatal error %d != %d", int(entries.size()), int(root.word[3]));
            return false;
        }
        // With reduced set, only image control modules are kept; entries of other or unknown types
        // are dropped.
        for (const DIR_ENTRY& e : entries) {
            switch (ModuleType(e.type())) {
            case ModuleType::DsbFpgaControl: imageControls_.push_back(e); break;
            case ModuleType::DataStorageBoard: if (!reduced) dsbs_.push_back(e); break;
            case ModuleType::DprxSinkControl:
            case ModuleType::HdmiSinkControl:
            case ModuleType::InputTestPattern: if (!reduced) sinks_.push_back(e); break;
            case ModuleType::DptxSourceControl:
            case ModuleType::HdmiSourceControl: if (!reduced) sources_.push_back(e); break;
            case ModuleType::FrontEndControl: if (!reduced) frontEnds_.push_back(e); break;
            case ModuleType::OutputTestPattern: if (!reduced) outputPatterns_.push_back(e); break;
            default: break;
            }
        }
    } else {
        // A failed root read is logged but is not an error: read still returns true, with only the
        // default image control module listed. A read that returned 0 but was short is logged as
        // VKVX_ERROR_USB_IO.
        VKVX_LOG(log::Info, "Reading root DIR_ENTRY, res %x", unsigned(r == 0 ? VKVX_ERROR_USB_IO : r));
    }
    // The board in use always restarts at the first one.
    dsbIndex_ = 0;
    if (imageControls_.empty()) {
        imageControls_.push_back(defaultImageControl());
    }
    return true;
}

}  // namespace vkvx::usb3
