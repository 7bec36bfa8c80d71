// Exports of the USB 3 device family: each verifies the device's class at run
// time after the handle lookup.
#include "Wrapper.h"

using namespace vkvx;

namespace {

// Status the macro-generated exports give for a device of another class, so such a handle answers
// the same as an invalid one.
constexpr int32_t kOtherClass = VKVX_ERROR_INVALID_HANDLE;

// The memory-block family takes the memory lock instead of the API lock.
template <class F>
int32_t withUsb3MemoryLock(VKVX_HANDLE h, F&& op) noexcept
{
    // The lock is a local of the lambda, so it is released whether the operation returns or
    // throws.
    return guarded([&]() -> int32_t {
        MemoryLock lock;
        // dynamic_cast gives null for a null lookup and for any device that is not a USB3_MM, and
        // both answer VKVX_ERROR_INVALID_HANDLE. withUsb3 instead takes the other-class status
        // from its caller.
        auto* usb3 = dynamic_cast<USB3_MM*>(lookupDevice(h));
        if (!usb3) {
            return VKVX_ERROR_INVALID_HANDLE;
        }
        return op(*usb3);
    });
}

}  // namespace

// Each use defines an exported function whose parameter list must name the handle h, because the
// body passes h to withUsb3. call is an expression over d, the USB3_MM the handle resolves to, and
// its int32_t value is returned. The lambda captures by reference, so call may use any parameter.
#define USB3_EXPORT(name, params, call)                                               \
    VKVX_API int32_t name params                                                      \
    {                                                                                 \
        VKVX_REQUIRE_INIT();                                                          \
        return withUsb3(h, kOtherClass, [&](USB3_MM& d) -> int32_t { return call; }); \
    }

extern "C" {

// Some exports are fixed forms of another operation. VKVX_DP_ReadEDID reads block 0 with a 50 ms
// timeout, and VKVX_DP_WriteEDID writes block 0. VKVX_DTest_Run runs with no input, and
// VKVX_DP_GetCurrentCRC reads one record. VKVX_CRC_Read ignores its second argument.
// VKVX_ReInitDevice passes any nonzero flag on as true.
USB3_EXPORT(VKVX_WriteData, (VKVX_HANDLE h, int32_t address, const void* data, int32_t length),
            d.WriteData(address, data, length))
USB3_EXPORT(VKVX_ReInitDevice, (VKVX_HANDLE h, int32_t image, int32_t flag), d.ReInit(image, flag != 0))
USB3_EXPORT(VKVX_GetConnectorState, (VKVX_HANDLE h, int32_t connector, VKVX_CONNECTOR_STATE* state),
            d.GetConnectorState(connector, state))
USB3_EXPORT(VKVX_DP_GetMainLinkStatus, (VKVX_HANDLE h, int32_t connector, VKVX_LINK_STATUS* status),
            d.GetMainLinkStatus(connector, status))
USB3_EXPORT(VKVX_DP_GetMainLinkSetup, (VKVX_HANDLE h, int32_t connector, VKVX_LINK_SETUP* setup),
            d.GetMainLinkSetup(connector, setup))
USB3_EXPORT(VKVX_DP_SetMainLinkSetup, (VKVX_HANDLE h, int32_t connector, const VKVX_LINK_SETUP* setup),
            d.SetMainLinkSetup(connector, setup))
USB3_EXPORT(VKVX_DP_GetHPDStatus, (VKVX_HANDLE h, int32_t connector), d.GetHPDStatus(connector))
USB3_EXPORT(VKVX_DP_SetHPDStatus, (VKVX_HANDLE h, int32_t connector, uint32_t state),
            d.SetHPDStatus(connector, state))
USB3_EXPORT(VKVX_DP_ReadDPCD, (VKVX_HANDLE h, int32_t connector, uint32_t address, int32_t count, uint8_t* data),
            d.ReadDPCD(connector, address, count, data))
USB3_EXPORT(VKVX_DP_WriteDPCD,
            (VKVX_HANDLE h, int32_t connector, uint32_t address, int32_t count, const uint8_t* data),
            d.WriteDPCD(connector, address, count, data))
USB3_EXPORT(VKVX_DP_ReadEDIDex,
            (VKVX_HANDLE h, int32_t connector, uint32_t block, int32_t timeout_ms, int32_t count, uint8_t* data),
            d.ReadEDID(connector, block, timeout_ms, count, data))
USB3_EXPORT(VKVX_DP_WriteEDIDex,
            (VKVX_HANDLE h, int32_t connector, uint32_t block, int32_t count, const uint8_t* data),
            d.WriteEDID(connector, block, count, data))
USB3_EXPORT(VKVX_DP_ReadEDID, (VKVX_HANDLE h, int32_t connector, int32_t count, uint8_t* data),
            d.ReadEDID(connector, 0, 50, count, data))
USB3_EXPORT(VKVX_DP_WriteEDID, (VKVX_HANDLE h, int32_t connector, int32_t count, const uint8_t* data),
            d.WriteEDID(connector, 0, count, data))
USB3_EXPORT(VKVX_DP_SetCaptureState, (VKVX_HANDLE h, int32_t connector, int32_t feature, int32_t enable),
            d.SetDPCaptureState(connector, feature, enable))
USB3_EXPORT(VKVX_DP_GetCaptureState, (VKVX_HANDLE h, int32_t connector, int32_t feature, int32_t* state),
            d.GetDPCaptureState(connector, feature, state))
USB3_EXPORT(VKVX_DP_ReadCaptureData,
            (VKVX_HANDLE h, int32_t connector, int32_t kind, int32_t length, void* data),
            d.ReadCaptureData(connector, kind, length, data))
USB3_EXPORT(VKVX_DP_GetCurrentTiming, (VKVX_HANDLE h, int32_t connector, VKVX_DP_TIMING* timings),
            d.GetCurrentTiming(connector, timings))
USB3_EXPORT(VKVX_DP_SetCurrentTiming,
            (VKVX_HANDLE h, int32_t connector, const VKVX_DP_TIMING* timing, uint32_t frame_rate),
            d.SetCurrentTiming(connector, timing, frame_rate))
USB3_EXPORT(VKVX_GetCurrentCRC, (VKVX_HANDLE h, int32_t connector, VKVX_CRC_RECORD* records, int32_t count),
            d.GetDPCurrentCrc(connector, records, count))
USB3_EXPORT(VKVX_DP_GetCurrentCRC, (VKVX_HANDLE h, int32_t connector, VKVX_CRC_RECORD* record),
            d.GetDPCurrentCrc(connector, record, 1))
USB3_EXPORT(VKVX_TPG_SelectPattern, (VKVX_HANDLE h, int32_t connector, int32_t stream, int32_t pattern),
            d.TPG_SelectPattern(connector, stream, pattern))
USB3_EXPORT(VKVX_TPG_SetPatternParameters,
            (VKVX_HANDLE h, int32_t connector, int32_t stream, uint32_t a, uint32_t b, uint32_t c),
            d.TPG_SetPatternParameters(connector, stream, a, b, c))
USB3_EXPORT(VKVX_DTest_Enumerate, (VKVX_HANDLE h, uint32_t* tests, int32_t capacity),
            d.DTest_Enumerate(tests, capacity))
USB3_EXPORT(VKVX_DTest_GetName, (VKVX_HANDLE h, int32_t test, char* name, int32_t length),
            d.DTest_GetName(test, name, length))
USB3_EXPORT(VKVX_DTest_GetPort, (VKVX_HANDLE h, int32_t test), d.DTest_GetPort(test))
USB3_EXPORT(VKVX_DTest_GetConfig, (VKVX_HANDLE h, int32_t test, void* buffer, int32_t* size),
            d.DTest_GetConfig(test, buffer, size))
USB3_EXPORT(VKVX_DTest_RunEx,
            (VKVX_HANDLE h, int32_t test, const void* config, int32_t config_size, const void* input,
             int32_t input_size),
            d.DTest_RunEx(test, config, config_size, input, input_size))
USB3_EXPORT(VKVX_DTest_Run, (VKVX_HANDLE h, int32_t test, const void* config, int32_t config_size),
            d.DTest_RunEx(test, config, config_size, nullptr, 0))
USB3_EXPORT(VKVX_DTest_Stop, (VKVX_HANDLE h), d.DTest_Stop())
USB3_EXPORT(VKVX_DTest_Reset, (VKVX_HANDLE h), d.DTest_Reset())
USB3_EXPORT(VKVX_DTest_GetStatus, (VKVX_HANDLE h), d.DTest_GetStatus())
USB3_EXPORT(VKVX_DTest_ReadLog, (VKVX_HANDLE h, void* buffer, int32_t size), d.DTest_ReadLog(buffer, size))
USB3_EXPORT(VKVX_DTest_ReadData, (VKVX_HANDLE h, void* buffer, int32_t size), d.DTest_ReadData(buffer, size))
USB3_EXPORT(VKVX_CRC_Configure,
            (VKVX_HANDLE h, const uint32_t* config, VKVX_CRC_RECORD* records, int32_t count),
            d.CRC_Configure(config, records, count))
USB3_EXPORT(VKVX_CRC_Read, (VKVX_HANDLE h, void*, VKVX_CRC_RECORD* records, int32_t count),
            d.CRC_Read(records, count))
USB3_EXPORT(VKVX_CRC_Stop, (VKVX_HANDLE h), d.CRC_Stop())
USB3_EXPORT(VKVX_ARC_Control, (VKVX_HANDLE h, int32_t connector, int32_t value18, int32_t value19),
            d.ARC_Control(connector, value18, value19))
USB3_EXPORT(VKVX_IF_Read, (VKVX_HANDLE h, int32_t connector, int32_t type, uint8_t* buffer, int32_t size),
            d.IF_Read(connector, type, buffer, size))
USB3_EXPORT(VKVX_PDC_Read, (VKVX_HANDLE h, int32_t reg, uint32_t* data, int32_t count),
            d.PDC_Read(reg, data, count))
USB3_EXPORT(VKVX_PDC_Write, (VKVX_HANDLE h, int32_t reg, const uint32_t* data, int32_t count),
            d.PDC_Write(reg, data, count))

// The bitmap exports refuse a missing bitmap, or one too small for even one
// word, before the lock; the device operation checks the 32 bytes a bitmap
// needs and names the size it refuses.
VKVX_API int32_t VKVX_IF_Available(VKVX_HANDLE h, int32_t connector, uint8_t* bitmap, int32_t length)
{
    VKVX_REQUIRE_INIT();
    // These checks run before the handle lookup, so a null bitmap or a length of 0 to 3 answers
    // VKVX_ERROR_INVALID_PARAMETER even for an unknown handle or a device of another class.
    if (!bitmap || length < 4) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // The lambda captures connector, bitmap and length by reference, and withUsb3 runs it only for
    // a USB3_MM device.
    return withUsb3(h, kOtherClass, [&](USB3_MM& d) { return d.IF_Available(connector, bitmap, length); });
}

VKVX_API int32_t VKVX_IF_Updated(VKVX_HANDLE h, int32_t connector, uint8_t* bitmap, int32_t length)
{
    VKVX_REQUIRE_INIT();
    // Same checks in the same order as VKVX_IF_Available, with IF_Updated as the device operation.
    if (!bitmap || length < 4) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    return withUsb3(h, kOtherClass, [&](USB3_MM& d) { return d.IF_Updated(connector, bitmap, length); });
}

// These four answer -6, not -12, for a device of another class.
VKVX_API int32_t VKVX_GetCombinedVersion(VKVX_HANDLE h, uint32_t* version)
{
    VKVX_REQUIRE_INIT();
    // A null output is refused before any handle lookup.
    if (!version) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // With VKVX_ERROR_NOT_SUPPORTED as the other-class status, a valid handle of another class
    // answers differently here than in the macro exports, where it looks like an invalid handle.
    return withUsb3(h, VKVX_ERROR_NOT_SUPPORTED, [&](USB3_MM& d) -> int32_t {
        uint16_t major = 0, minor = 0, build = 0;
        // A false result leaves *version unchanged.
        if (!d.GetFirmwareVersion(&major, &minor, &build, -1, nullptr)) {
            return VKVX_ERROR_FIRMWARE_UPDATE_REQUIRED;
        }
        *version = static_cast<uint32_t>(major) * 65536u + static_cast<uint32_t>(minor) * 256u + build;
        // The value stored above is major·65536 + minor·256 + build. For example, 3.2.17 gives
        // 0x030211 = 197137, and a build above 255 carries into the minor byte.
        return 0;
    });
}

VKVX_API int32_t VKVX_GetDiagnosticInfo(VKVX_HANDLE h, char* text, int32_t length)
{
    VKVX_REQUIRE_INIT();
    // text and length go to GetDiagnosticInfo without any check here.
    return withUsb3(h, VKVX_ERROR_NOT_SUPPORTED, [&](USB3_MM& d) { return d.GetDiagnosticInfo(text, length); });
}

VKVX_API int32_t VKVX_USB_COM_Check(VKVX_HANDLE h)
{
    VKVX_REQUIRE_INIT();
    return withUsb3(h, VKVX_ERROR_NOT_SUPPORTED, [&](USB3_MM& d) { return d.USB_COM_Check(); });
}

VKVX_API int32_t VKVX_SetTerminalSink(VKVX_HANDLE h, VKVX_TERMINAL_SINK sink)
{
    VKVX_REQUIRE_INIT();
    // The sink is passed on as given; this export only routes it to a USB3_MM device.
    return withUsb3(h, VKVX_ERROR_NOT_SUPPORTED, [&](USB3_MM& d) { return d.SetTerminalSink(sink); });
}

VKVX_API int32_t VKVX_Mem_Layout(VKVX_HANDLE h, void* layout, int32_t length)
{
    VKVX_REQUIRE_INIT();
    // Unlike the exports above, these check only the handle and class, inside withUsb3MemoryLock,
    // and answer VKVX_ERROR_INVALID_HANDLE for another class.
    return withUsb3MemoryLock(h, [&](USB3_MM& d) { return d.Mem_Layout(layout, length); });
}

VKVX_API int32_t VKVX_Mem_Total(VKVX_HANDLE h)
{
    VKVX_REQUIRE_INIT();
    return withUsb3MemoryLock(h, [&](USB3_MM& d) { return d.Mem_Total(); });
}

VKVX_API int32_t VKVX_Mem_Load(VKVX_HANDLE h, int32_t block, const void* data, int32_t length)
{
    VKVX_REQUIRE_INIT();
    // block, data and length reach Mem_Load unchecked while the memory lock is held.
    return withUsb3MemoryLock(h, [&](USB3_MM& d) { return d.Mem_Load(block, data, length); });
}

}  // extern "C"
