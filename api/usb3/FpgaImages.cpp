// The FPGA images of the USB 3 instruments: the image header that the image
// control module presents, the operation modes and versions taken from it,
// and the image switch.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

// Blocks the calling thread; the image switch below depends on these pauses to give the device
// time between selecting an image and being read again.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One row per known image code. code is the value imageCode extracts from a header entry. modeId
// is what callers receive; 0xFFFFFFFF is the same value GetOperationModes uses for "no mode". name
// and type are copied into the caller's record.
struct ModeDef {
    uint32_t code;
    uint32_t modeId;
    const char* name;
    uint16_t type;
};
// Each code appears once, so the lookup in GetOperationModes fills a record from at most one row.
// A code missing from the table leaves ModeId at 0xFFFFFFFF with an empty name.
const ModeDef kModes[] = {
    {2, 0, "HDMI, DisplayPort (SST) Reference Sink", 6},
    {3, 1, "DisplayPort Reference Source (MST - 2 streams, HDCP 2.2)", 7},
    {4, 3, "DisplayPort Reference Sink (SST, HDCP 2.2)", 6},
    {5, 4, "HDMI Reference Sink (HDCP 2.2)", 6},
    {6, 0xFFFFFFFFu, "DisplayPort Reference Source (MST \x96 4 streams)", 7},
    {7, 0xFFFFFFFFu, "DisplayPort Reference Sink (MST \x96 4 streams)", 6},
    {8, 2, "HDMI Reference Source (HDCP 2.2)", 7},
    {9, 5, "USB-C, DP Alt Mode Reference Sink", 6},
    {10, 7, "USB-C, DP Alt Mode Reference Source", 7},
    {11, 6, "DisplayPort Reference Source (SST, HDCP 2.2)", 7},
};
// Image code of each mode id.
const uint32_t kCodeOfMode[8] = {2, 3, 8, 4, 5, 9, 11, 10};

// Selectors from this value on ask for an image's soft-processor version.
constexpr int32_t kSoftProcessorSelector = 0x10000;

// Builds a 4-bit code from two 2-bit fields: bits 22-23 become bits 2-3, and bits 10-11 become
// bits 0-1. Example: entry 0x00800800 has bits 23 and 11 set, giving (2<<2)|2 = 10.
uint32_t imageCode(uint32_t entry) { return ((entry >> 22) & 3u) << 2 | ((entry >> 10) & 3u); }

}  // namespace

// Reads the image count, then one register whose value is discarded, then 64 bytes (16 words) of
// header from the FIFO. Any failed read returns 0, so callers cannot tell a failure from a device
// that reports no images. Callers compare the returned count with the header's entries.
uint32_t USB3_MM::LoadCumulativeFPGAHeader(uint32_t header[16])
{
    uint32_t count = 0, ignored = 0;
    if (ReadRegister(int32_t(IMAGE_CONTROL_BASE + IMAGE_COUNT), &count, 1) != 0) return 0;
    if (ReadRegister(int32_t(IMAGE_CONTROL_BASE + IMAGE_HEADER_PRELUDE), &ignored, 1) != 0) return 0;
    uint32_t len = 64;
    if (ReadFifo(int32_t(IMAGE_CONTROL_BASE + IMAGE_HEADER_FIFO), header, &len) != 0) return 0;
    // len is in bytes. For example, a 48-byte answer has its last 16 bytes (words 12 to 15)
    // zeroed, so unread entries are seen as 0.
    if (len < 64) std::memset(reinterpret_cast<uint8_t*>(header) + len, 0, 64 - len);
    return count;
}

// Returns the number of modes even when modes is null, so a caller can size its array with a null
// first call. At most capacity records are written. One model reports a single fixed mode without
// touching the device.
int32_t USB3_MM::GetOperationModes(VKVX_OPERATION_MODE* modes, int32_t capacity)
{
    if (isModel("KVX-Q10", true)) {
        if (modes && capacity >= 1) {
            std::memset(&modes[0], 0, sizeof modes[0]);
            modes[0].ModeId = 8;
            std::strcpy(modes[0].Name, "DisplayPort Source and Sink");
            modes[0].ModeType = 8;
        }
        return 1;
    }
    uint32_t header[16] = {};
    // Without an open device, count is 0 and nothing is written.
    uint32_t count = hasDevice() ? LoadCumulativeFPGAHeader(header) : 0;
    if (modes) {
        // Comparing in 64 bits keeps a negative capacity from becoming a huge unsigned bound;
        // capacity -1 writes nothing.
        for (uint32_t i = 0; i < count && int64_t(i) < capacity; ++i) {
            // Every record counted is written: one without a usable header
            // entry says "no mode" (ModeId 0xFFFFFFFF, no name) rather than
            // leaving the caller's memory as it was.
            VKVX_OPERATION_MODE& m = modes[i];
            std::memset(&m, 0, sizeof m);
            m.ModeId = 0xFFFFFFFFu;
            // Entries exist for images 0 to 11 only.
            if ((i & 15) >= count || header[0] < 15 || i >= 12) continue;
            // Entries start at header word 4; GetFirmwareVersion takes the overall version from
            // word 1.
            uint32_t entry = header[4 + i];
            uint32_t code = imageCode(entry);
            for (const ModeDef& d : kModes) {
                if (d.code == code) {
                    m.ModeId = d.modeId;
                    std::strcpy(m.Name, d.name);
                    m.ModeType = d.type;
                }
            }
            // On one model, image code 2 gets a longer name; ModeId and type stay as the table
            // gave them.
            if (code == 2 && isModel("KVX-P11", true)) {
                std::strcpy(m.Name, "HDMI, DisplayPort (SST), SPDIF Reference Sink");
            }
            // Firmware major is bits 20-21 and minor bits 16-19; software major is bits 8-9 and
            // minor bits 4-7. Example: entry 0x00350120 gives firmware 3.5 and software 1.2.
            m.FirmwareMajor = uint16_t((entry >> 20) & 3);
            m.FirmwareMinor = uint16_t((entry >> 16) & 15);
            m.SoftwareMajor = uint16_t((entry >> 8) & 3);
            m.SoftwareMinor = uint16_t((entry >> 4) & 15);
            VKVX_LOG(log::Info, "USB3_MM::GetOperationModes FPGA code : %08X code %d %s [%i]", entry, int(code),
                     m.Name, int(m.ModeId));
        }
    }
    // count is returned even when it exceeds capacity or the 12 entries that can carry a mode.
    return int32_t(count);
}

// A negative image asks for the overall version and also refreshes the cached header under
// headerMutex_. A non-negative image reads only that cache, as stored by the last negative call,
// and never the device.
bool USB3_MM::GetFirmwareVersion(uint16_t* major, uint16_t* minor, uint16_t* build, int32_t image, uint16_t* code)
{
    if (!hasDevice()) {
        VKVX_LOG(log::Warning, "USB3_MM::GetFirmwareVersion Null device");
        return false;
    }
    if (image < 0) {
        uint32_t header[16] = {};
        // The header is read without the lock; only the copy into the cache is locked, so a reader
        // sees either the old header or the new one.
        uint32_t count = LoadCumulativeFPGAHeader(header);
        {
            std::lock_guard<std::mutex> lock(headerMutex_);
            std::memcpy(header_, header, sizeof header);
            headerCount_ = count;
        }
        uint32_t v = 0;
        // With no header (count 0, which includes a failed read), the version comes from
        // DSB_FPGA_VER; otherwise from header word 1. Either way it is split as major bits 16-23,
        // minor 8-15 and build 0-7, so 0x00020A03 gives 2.10.3.
        if (count == 0) {
            if (ReadRegister(int32_t(DSB_FPGA_VER), &v, 1) != 0) return false;
            VKVX_LOG(log::Info, "GetFirmwareVersion() DSB_FPGA_VER : %08X", v);
        } else {
            v = header[1];
        }
        if (major) *major = uint16_t((v >> 16) & 0xFF);
        if (minor) *minor = uint16_t((v >> 8) & 0xFF);
        if (build) *build = uint16_t(v & 0xFF);
        return true;
    }
    std::lock_guard<std::mutex> lock(headerMutex_);
    // Only the low 4 bits select the entry. Image 0x10003 therefore addresses entry 3, while its
    // high bits choose the soft-processor fields.
    uint32_t i = uint32_t(image) & 15;
    if (i >= headerCount_ || header_[0] < 15 || i >= 12) return false;
    uint32_t entry = header_[4 + i];
    uint32_t c = imageCode(entry);
    // Soft-processor version uses bits 8-9, 4-7 and 0-3; the FPGA version below uses bits 20-21,
    // 16-19 and 12-15.
    if (image >= kSoftProcessorSelector) {
        if (major) *major = uint16_t((entry >> 8) & 3);
        if (minor) *minor = uint16_t((entry >> 4) & 15);
        if (build) *build = uint16_t(entry & 15);
    } else {
        if (major) *major = uint16_t((entry >> 20) & 3);
        if (minor) *minor = uint16_t((entry >> 16) & 15);
        if (build) *build = uint16_t((entry >> 12) & 15);
    }
    VKVX_LOG(log::Info, "GetFirmwareVersion() FPGA code : %08X code %d", entry, int(c));
    // code receives the image code, the same value that is matched against kModes.
    if (code) *code = uint16_t(c);
    return true;
}

// flag is passed on as force. Any failure of the switch is reported as VKVX_ERROR_FIRMWARE_UPLOAD
// whatever the underlying code; a failure of reconfiguration or connector setup is reported as
// VKVX_ERROR_NOT_INITIALIZED.
int32_t USB3_MM::ReInit(int32_t image, bool flag)
{
    if (reInitImage(image, flag) < 0) {
        return VKVX_ERROR_FIRMWARE_UPLOAD;
    }
    uint32_t version = 0;
    if (!Autoconfigure(false) || !InitConnectors(&version)) {
        return VKVX_ERROR_NOT_INITIALIZED;
    }
    return 0;
}

// For each image control module: reads its image count and current selection, and skips the module
// if it already shows the requested index (unless force). Otherwise it writes the header index of
// the requested image and polls until the module reports it, making up to three writes. Ends by
// loading the test catalogue.
int32_t USB3_MM::reInitImage(int32_t image, bool force)
{
    if (!channels_.ready()) return VKVX_ERROR_NOT_INITIALIZED;
    int32_t last = 0;
    // A copy: every confirmed switch reads the directory again.
    std::vector<DIR_ENTRY> modules = directory_.imageControls();
    // An empty list falls back to the default module, so at least one module is tried.
    if (modules.empty()) {
        modules.push_back(ModuleDirectory::defaultImageControl());
    }
    // The index of image in the header (the image itself when the header
    // does not list it); the device reports the index it loaded.
    auto indexFor = [&](bool log) -> uint32_t {
        // Called twice per module, silently for the skip test and with logging before the write;
        // each call reads the header again.
        uint32_t header[16] = {};
        uint32_t n = LoadCumulativeFPGAHeader(header);
        uint32_t index = uint32_t(image);
        if (n == 0) {
            if (log) VKVX_LOG(log::Warning, "LoadCumulativeFPGAHeader failed, image may not be selected correctly.");
        } else if (image >= 0 && image < 8) {
            for (uint32_t i = 0; i < n && i < 12; ++i) {
                if (imageCode(header[4 + i]) == kCodeOfMode[image]) {
                    index = i;
                    if (log)
                        VKVX_LOG(log::Info, "found FPGA code : %d requested image %d will use index %d",
                                 int(kCodeOfMode[image]), int(image), int(i));
                    break;
                }
            }
        } else if (log) {
            VKVX_LOG(log::Info, "Not expected image : %d", int(image));
        }
        return index;
    };
    for (size_t k = 0; k < modules.size(); ++k) {
        uint32_t b = modules[k].base();
        uint32_t count = 0, current = 0;
        if (ReadRegister(int32_t(b + IMAGE_COUNT), &count, 1) != 0) {
            VKVX_LOG(log::Warning, "ReInit: FPGA %d cannot read from %04X error %d", int(k), b + IMAGE_COUNT,
                     VKVX_ERROR_USB_IO);
            return VKVX_ERROR_USB_IO;
        }
        if (ReadRegister(int32_t(b + IMAGE_SELECT), &current, 1) != 0) {
            VKVX_LOG(log::Warning, "ReInit: FPGA %d cannot read from %04X error %d", int(k), b + IMAGE_SELECT,
                     VKVX_ERROR_USB_IO);
            return VKVX_ERROR_USB_IO;
        }
        VKVX_LOG(log::Info, "DSB %d image %i of %d", int(k), int(current), int(count));
        // With force false, a module already showing the requested index is left alone and the
        // next one is checked.
        if (!force && current == indexFor(false)) {
            continue;
        }
        uint32_t state = 0;
        if ((last = ReadRegister(int32_t(FPGA_STATE), &state, 1)) != 0) return last;
        // A clear bit 0 of FPGA_STATE leads to the version check. A single-image FPGA cannot
        // switch, so image 0 counts as success and any other image as unsupported; either result
        // ends the call without loading the test catalogue.
        if (!(state & 1)) {
            uint32_t ver = 0;
            if ((last = ReadRegister(int32_t(DSB_FPGA_VER), &ver, 1)) != 0) {
                VKVX_LOG(log::Warning, "ReInit: Failed to read DSB_FPGA_VER %d", last);
                return last;
            }
            if (ver == DSB_FPGA_VER_SINGLE_IMAGE) {
                return image == 0 ? 0 : VKVX_ERROR_MODE_NOT_SUPPORTED;
            }
        }
        sleepMs(250);
        uint32_t index = indexFor(true);
        // An index at or past the module's image count cannot be selected; for example, count 4
        // and index 5 return VKVX_ERROR_INVALID_PARAMETER.
        if (index >= count) {
            VKVX_LOG(log::Info, "ReInit: FPGA %d image count %d - cannot select %d / %d", int(k), int(count),
                     int(image), int(index));
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        // Up to three writes. After each write the code waits 2 s, then retries the readback every
        // 1.5 s for about 6 s while the device does not answer. An attempt succeeds only when the
        // readback shows the written index and the directory is read again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            uint32_t value = index;
            // Success is judged by the readback below, not by the result of this write.
            WriteRegister(int32_t(b + IMAGE_SELECT), &value, 1);
            sleepMs(2000);
            auto first = std::chrono::steady_clock::now();
            uint32_t shown = 0;
            bool read = false;
            for (;;) {
                last = ReadRegister(int32_t(b + IMAGE_SELECT), &shown, 1);
                if (last == 0) {
                    read = true;
                    break;
                }
                VKVX_LOG(log::Warning, "ReInit: FPGA %d error reading from %04X error %d", int(k), b + IMAGE_SELECT,
                         last);
                if (std::chrono::steady_clock::now() - first > std::chrono::milliseconds(6000)) {
                    VKVX_LOG(log::Warning, "timeout %i on loading FPGA image: %d instead of %d", attempt, int(shown),
                             int(image));
                    break;
                }
                sleepMs(1500);
            }
            if (read && shown == index && Autoconfigure(false)) {
                break;
            }
            // After three unsuccessful attempts, the loop moves on to the next module without
            // returning an error.
            sleepMs(1000);
        }
    }
    // last holds the result of the most recent state or readback read. A negative value, such as a
    // readback that timed out on the final attempt, ends the call; otherwise the test catalogue
    // decides the result.
    if (last < 0) return last;
    return loadTestCatalogue();
}

// Always refuses; image changes go through ReInit.
int32_t USB3_MM::UploadFirmware()
{
    VKVX_LOG(log::Error, "USB3_MM::UploadFirmware should not be used");
    return VKVX_ERROR_NOT_SUPPORTED;
}
