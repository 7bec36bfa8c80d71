// Main link status, main link setup and hot-plug detect of the connectors of
// a USB 3 instrument, and the rule that turns a connector number into the base
// of its register block.  Every register is one word read or written on the
// main channel at an offset from that base.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

// The base of the first module of type in list (directory order); 0 when the
// instrument has none.
uint32_t firstModule(const std::vector<DIR_ENTRY>& list, ModuleType type)
{
    for (const DIR_ENTRY& e : list) {
        if (e.type() == uint32_t(type)) return e.base();
    }
    return 0;
}

// The last value read of each link register whose changes are logged.  Shared
// by every instrument and connector of the process: they only keep the log
// from repeating a value, so a change on one connector that another connector
// hides costs no more than a log line.
struct ChangeMemory {
    std::atomic<uint32_t> value{0xFFFFFFFFu};
    // True when v differs from the value read last; v becomes the last one.
    bool changed(uint32_t v) { return value.exchange(v, std::memory_order_relaxed) != v; }
};
ChangeMemory g_hdrxLinkStatus, g_hdtxSinkStatus, g_dpLaneCount, g_dpBitRate, g_dpLinkFlags;

bool isDisplayPort(uint32_t type) { return type == CONNECTOR_DP_IN || type == CONNECTOR_DP_OUT; }

uint8_t bitOf(uint32_t word, unsigned n) { return uint8_t((word >> n) & 1u); }

}  // namespace

uint32_t USB3_MM::getConnectorBase(int32_t connector)
{
    // The KVX-P30 and KVX-R20 (any variant of either) have their first
    // connector at the PD controller's block and no fourth or fifth one.
    const bool p30Family = isModel("KVX-P30", true) || isModel("KVX-R20", true);
    switch (connector) {
    case 0:
        return p30Family ? CONNECTOR_BASE_P30_FIRST : CONNECTOR_BASE_HDMI_SINK;
    case 1:
        return firstModule(directory_.sinks(), ModuleType::DprxSinkControl);
    case 2:
        return p30Family ? firstModule(directory_.sources(), ModuleType::DptxSourceControl)
                         : CONNECTOR_BASE_HDMI_SOURCE;
    case 3:
        return p30Family ? 0 : firstModule(directory_.sources(), ModuleType::DptxSourceControl);
    case 4:
        return p30Family ? 0 : firstModule(directory_.sinks(), ModuleType::InputTestPattern);
    default:
        VKVX_LOG(log::Warning, "USB3_MM::getConnectorBase wrong connector %d, must be in range 0..4", connector);
        return 0;
    }
}

// ---- main link status -------------------------------------------------------------

int32_t USB3_MM::GetMainLinkStatus(int32_t connector, VKVX_LINK_STATUS* status)
{
    if (!status) return VKVX_ERROR_INVALID_PARAMETER;
    if (connector < 0 || size_t(connector) >= connectors_.size()) {
        VKVX_LOG(log::Error, "USB3_MM::GetMainLinkStatus Invalid connector %d", connector);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t type = connectors_.entries()[size_t(connector)].type;
    if (!isDisplayPort(type) && type != CONNECTOR_HDMI_IN && type != CONNECTOR_HDMI_OUT) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;

    // The record is built aside and copied only when every read succeeded, so
    // a failed read leaves the caller's record as it was.
    VKVX_LINK_STATUS s;
    std::memset(&s, 0, sizeof s);

    if (type == CONNECTOR_HDMI_IN || type == CONNECTOR_HDMI_OUT) {
        const bool sink = type == CONNECTOR_HDMI_IN;
        const uint32_t address = base + (sink ? HDRX_LINK_STATUS : HDTX_SINK_STATUS);
        uint32_t v = 0;
        int32_t r = ReadRegister(int32_t(address), &v, 1);
        if (r != 0) {
            if (sink) {
                VKVX_LOG(log::Warning, "Failed to read HDRX_LINK_STATUS, error %04X", unsigned(r));
            } else {
                VKVX_LOG(log::Warning, "Failed to read HDTX_SINK_STATUS, error %04X", unsigned(r));
            }
            return r;
        }
        if (sink) {
            if (g_hdrxLinkStatus.changed(v)) {
                VKVX_LOG(log::Trace, "HDRX_LINK_STATUS %d from %04X", int(v), address);
            }
            // Each byte carries the masked bit itself, not 0 or 1.
            s.cr_done[0] = uint8_t(v & 0x01);
            s.symbol_locked[0] = uint8_t(v & 0x04);
            s.symbol_locked[1] = uint8_t(v & 0x10);
            s.symbol_locked[2] = uint8_t(v & 0x20);
            s.symbol_locked[3] = uint8_t(v & 0x40);
        } else {
            if (g_hdtxSinkStatus.changed(v)) {
                VKVX_LOG(log::Trace, "HDTX_SINK_STATUS %d from %04X", int(v), address);
            }
            s.link_flag1 = uint8_t(v & 0x01);
        }
        s.lane_count = 1;
        s.bit_rate = uint8_t(v & 0x02);
        *status = s;
        return 0;
    }

    // DisplayPort: six registers in this order; the first that fails ends it.
    // The lane count, bit rate and flags are logged when they change.
    struct Read {
        uint32_t offset;
        const char* name;      // in the failure message
        const char* change;    // in the change message (null: not logged)
        ChangeMemory* memory;
        uint32_t value;
    } reads[] = {
        {DP_LINK_STATUS, "DP_LINK_STATUS", nullptr, nullptr, 0},
        {DP_LT_VS, "DP_LT_VS", nullptr, nullptr, 0},
        {DP_LT_PE, "DP_LT_PE", nullptr, nullptr, 0},
        {DPRX_LT_LC, "DPRX_LT_LC", "Lane count", &g_dpLaneCount, 0},
        {DPRX_LT_BR, "DPRX_LT_BR", "Bit rate", &g_dpBitRate, 0},
        {DPRX_LINK_FLAGS, "DPRX_LINK_FLAGS", "Flags", &g_dpLinkFlags, 0},
    };
    for (Read& rd : reads) {
        const uint32_t address = base + rd.offset;
        int32_t r = ReadRegister(int32_t(address), &rd.value, 1);
        if (r != 0) {
            VKVX_LOG(log::Warning, "Failed to read %s, error %04X", rd.name, unsigned(r));
            return r;
        }
        if (rd.memory && rd.memory->changed(rd.value)) {
            VKVX_LOG(log::Trace, "%s %d from %04X", rd.change, int(rd.value), address);
        }
    }
    const uint32_t lanes = reads[0].value, vs = reads[1].value, pe = reads[2].value;
    const uint32_t laneCount = reads[3].value, bitRate = reads[4].value, flags = reads[5].value;
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t lane = lanes >> (8 * i);
        s.lane_active[i] = laneCount > i ? 1 : 0;
        s.cr_done[i] = (lane & DP_LANE_CR_DONE) ? 1 : 0;
        s.symbol_locked[i] = (lane & DP_LANE_SYMBOL_LOCKED) ? 1 : 0;
        s.eq_done[i] = (lane & DP_LANE_EQ_DONE) ? 1 : 0;
        s.voltage_swing[i] = uint8_t((vs >> (8 * i)) & 3u);
        s.pre_emphasis[i] = uint8_t((pe >> (8 * i)) & 3u);
    }
    s.lane_count = uint8_t(laneCount);
    s.link_flag0 = bitOf(flags, 0);
    s.link_flag1 = bitOf(flags, 1);
    s.link_flag2 = bitOf(flags, 2);
    s.bit_rate = uint8_t(bitRate);
    *status = s;
    return 0;
}

// ---- main link setup ------------------------------------------------------------------

int32_t USB3_MM::GetMainLinkSetup(int32_t connector, VKVX_LINK_SETUP* setup)
{
    if (!setup) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || connector < 0 || size_t(connector) >= connectors_.size()) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    uint32_t r1 = 0, r0 = 0, flags = 0;
    int32_t r = ReadRegister(int32_t(base + LINK_SETUP_1), &r1, 1);
    if (r == 0) r = ReadRegister(int32_t(base + LINK_SETUP_0), &r0, 1);
    if (r == 0) r = ReadRegister(int32_t(base + LINK_SETUP_FLAGS), &flags, 1);
    if (r != 0) return r;
    setup->setup1 = uint8_t(r1);
    setup->setup0 = uint8_t(r0);
    setup->flag0 = bitOf(flags, 0);
    setup->flag1 = bitOf(flags, 1);
    setup->flag2 = bitOf(flags, 2);
    return 0;
}

int32_t USB3_MM::SetMainLinkSetup(int32_t connector, const VKVX_LINK_SETUP* setup)
{
    if (!setup) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || connector < 0 || size_t(connector) >= connectors_.size()) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    uint32_t r1 = setup->setup1;
    uint32_t r0 = setup->setup0;
    uint32_t flags = (setup->flag2 ? 4u : 0u) | (setup->flag1 ? 2u : 0u) | (setup->flag0 ? 1u : 0u);
    int32_t r = WriteRegister(int32_t(base + LINK_SETUP_1), &r1, 1);
    if (r != 0) return r;
    r = WriteRegister(int32_t(base + LINK_SETUP_0), &r0, 1);
    if (r != 0) return r;
    return WriteRegister(int32_t(base + LINK_SETUP_FLAGS), &flags, 1);
}

// ---- hot-plug detect -----------------------------------------------------------------

int32_t USB3_MM::GetHPDStatus(int32_t connector)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || connector < 0 || size_t(connector) >= connectors_.size()) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t type = connectors_.entries()[size_t(connector)].type;
    uint32_t offset = 0;
    switch (type) {
    case CONNECTOR_DP_IN: offset = DPRX_HPD_STATE; break;
    case CONNECTOR_HDMI_IN: offset = HDRX_HPD; break;
    case CONNECTOR_DP_OUT:
    case CONNECTOR_HDMI_OUT: offset = SOURCE_SINK_HPD; break;
    default:
        VKVX_LOG(log::Error, "USB3_MM::GetHPDStatus not handled connector type %d", int(type));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    uint32_t v = 0;
    int32_t r = ReadRegister(int32_t(base + offset), &v, 1);
    if (r != 0) return r;
    if (v > uint32_t(INT32_MAX)) {
        // The result is the state itself; one that would read as a negative
        // status is not passed on as one.
        VKVX_LOG(log::Error, "USB3_MM::GetHPDStatus state %08X from %04X is no HPD state", v, base + offset);
        return VKVX_ERROR_HARDWARE_FAILURE;
    }
    return int32_t(v);
}

int32_t USB3_MM::SetHPDStatus(int32_t connector, uint32_t state)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || connector < 0 || size_t(connector) >= connectors_.size()) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // Only the device's sinks drive a hot-plug line.
    const uint32_t type = connectors_.entries()[size_t(connector)].type;
    uint32_t offset = 0;
    switch (type) {
    case CONNECTOR_DP_IN: offset = DPRX_HPD_CONTROL; break;
    case CONNECTOR_HDMI_IN: offset = HDRX_HPD; break;
    default:
        VKVX_LOG(log::Error, "USB3_MM::SetHPDStatus not handled connector type %d", int(type));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    return WriteRegister(int32_t(base + offset), &state, 1);
}
