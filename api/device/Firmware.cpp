/*
 * Answers firmware questions by device type code: how many operation modes and board revisions a
 * type has, which carried firmware record serves a mode and revision, and the built-in mode
 * descriptions. The four hardware types each have three modes. LVDS and MLC share one set, VX1
 * chooses by revision 0 or 1, and USB3_MM has mode descriptions but no firmware records, so
 * callers fall back to plugins for it.
 */
#include "device/Firmware.h"

#include <cstring>

#include "ftdi/firmware/CarriedFirmware.h"
#include "log/Log.h"
#include "Version.h"

namespace vkvx::firmware {

namespace {

bool isHardware(uint32_t type)
{
    return type == VKVX_TYPE_USB_LVDS || type == VKVX_TYPE_USB_VX1 || type == VKVX_TYPE_USB_MLC ||
           type == VKVX_TYPE_USB3_MM;
}

// A firmware record over the carried blobs: the instrument family's chain
// description and the identifier's configuration image.
VKVX_FIRMWARE_IMAGE image(const char* id, const CarriedBlob& chain)
{
    VKVX_FIRMWARE_IMAGE f{};
    // The terminator is not copied. f was zero-initialised, so the bytes after the id stay zero.
    std::memcpy(f.Id, id, std::strlen(id));
    f.Cdf = chain.data;
    f.CdfSize = chain.size;
    // An id without a carried image leaves Image null and ImageSize 0.
    if (const CarriedBlob* blob = carriedImage(id)) {
        f.Image = blob->data;
        f.ImageSize = blob->size;
    }
    return f;
}

// Built on first use, so that the records never depend on the order in
// which the library's static data is initialised.
struct FirmwareTable {
    VKVX_FIRMWARE_IMAGE lvds[3];
    VKVX_FIRMWARE_IMAGE vx1Rev0[3];
    VKVX_FIRMWARE_IMAGE vx1Rev1[3];
};

const FirmwareTable& table()
{
    static const FirmwareTable t = {
        {image("LA01", kCarriedLvdsChain), image("MB01", kCarriedLvdsChain), image("MC01", kCarriedLvdsChain)},
        {image("VA01", kCarriedVx1Chain), image("VG01", kCarriedVx1Chain), image("VM01", kCarriedVx1Chain)},
        {image("VB01", kCarriedVx1Chain), image("VGB1", kCarriedVx1Chain), image("VM01", kCarriedVx1Chain)},
    };
    return t;
}

VKVX_OPERATION_MODE mode(uint32_t id, const char* name, uint16_t fwMajor, uint16_t fwMinor, uint16_t type)
{
    VKVX_OPERATION_MODE m{};
    m.ModeId = id;
    // Copying at most size - 1 characters into a zeroed record keeps the name terminated. A longer
    // name is cut short.
    std::strncpy(m.Name, name, sizeof m.Name - 1);
    m.FirmwareMajor = fwMajor;
    m.FirmwareMinor = fwMinor;
    // The software version comes from the API's own version constants, not from the device.
    m.SoftwareMajor = kApiMajor;
    m.SoftwareMinor = kApiMinor;
    m.ModeType = type;
    return m;
}

const VKVX_OPERATION_MODE kLvdsModes[3] = {
    mode(0, "LVDS Basic Video Capture", 1, 3, 1),
    mode(1, "miniLVDS Basic Video Capture", 1, 2, 3),
    mode(2, "miniLVDS Basic Video Capture (PLL)", 1, 3, 3),
};
const VKVX_OPERATION_MODE kVx1Rev0Modes[3] = {
    mode(0, "Basic Video Capture", 1, 12, 1),
    mode(1, "Internal pattern generator", 1, 6, 1),
    mode(2, "Timing Measurement", 1, 0, 2),
};
const VKVX_OPERATION_MODE kVx1Rev1Modes[3] = {
    mode(0, "Basic Video Capture", 1, 3, 1),
    mode(1, "Internal pattern generator", 1, 1, 1),
    mode(2, "Timing Measurement", 1, 0, 2),
};
const VKVX_OPERATION_MODE kUsb3Modes[3] = {
    mode(0, "Video and Audio Capture", 1, 0, 1),
    mode(1, "Audio Capture", 1, 0, 5),
    mode(2, "Video Source", 1, 0, 7),
};

}  // namespace

int32_t modeCount(uint32_t type) { return isHardware(type) ? 3 : 0; }

int32_t revisions(uint32_t type)
{
    VKVX_LOG(log::Trace, "GetRevisions %x", type);
    if (type == VKVX_TYPE_USB_LVDS || type == VKVX_TYPE_USB_VX1 || type == VKVX_TYPE_USB_MLC) {
        return 2;
    }
    return type == VKVX_TYPE_USB3_MM ? 1 : 0;
}

const VKVX_FIRMWARE_IMAGE* get(uint32_t type, int32_t mode, int32_t revision)
{
    // A mode outside 0 to 2 for hardware types, or any mode for other types, gets no record.
    if (mode < 0 || mode >= modeCount(type)) {
        return nullptr;
    }
    if (type == VKVX_TYPE_USB_LVDS || type == VKVX_TYPE_USB_MLC) {
        return &table().lvds[mode];
    }
    if (type == VKVX_TYPE_USB_VX1) {
        if (revision == 0) {
            return &table().vx1Rev0[mode];
        }
        // Any VX1 revision other than 0 or 1 has no record.
        return revision == 1 ? &table().vx1Rev1[mode] : nullptr;
    }
    if (type == VKVX_TYPE_USB3_MM) {
        // The warning is logged and null is returned, so ProgramFirmware looks to plugins instead.
        VKVX_LOG(log::Warning, "VKVX_Firmware::GetFirmware should not be called for USB3_MM_DEVICE_ID");
    }
    return nullptr;
}

bool applicable(uint32_t type, const char id[8])
{
    if (!isHardware(type)) {
        return false;
    }
    // Only the first four bytes are compared, and only the LVDS-family ids match. For every
    // hardware type, the type code matters only for passing the hardware check.
    return std::memcmp(id, "LA01", 4) == 0 || std::memcmp(id, "MB01", 4) == 0 || std::memcmp(id, "MC01", 4) == 0;
}

const VKVX_OPERATION_MODE* builtInMode(uint32_t type, int32_t mode, int32_t revision)
{
    if (mode < 0 || mode >= modeCount(type)) {
        return nullptr;
    }
    if (type == VKVX_TYPE_USB_LVDS || type == VKVX_TYPE_USB_MLC) {
        return &kLvdsModes[mode];
    }
    if (type == VKVX_TYPE_USB_VX1) {
        if (revision == 0) {
            return &kVx1Rev0Modes[mode];
        }
        return revision == 1 ? &kVx1Rev1Modes[mode] : nullptr;
    }
    // Only USB3_MM reaches here with a valid mode. Other types were already rejected by the range
    // check.
    return type == VKVX_TYPE_USB3_MM ? &kUsb3Modes[mode] : nullptr;
}

}  // namespace vkvx::firmware
