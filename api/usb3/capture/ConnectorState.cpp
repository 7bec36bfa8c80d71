// The capture video inputs (CVI) of a USB 3 instrument's connectors: the
// status check that capture relies on, the interlace query, the timing data,
// the connector state and the two address queries.  A connector's CVI
// registers lie at offsets (ConnectorEntry::sts, frate) from its DSB base.
#include <cstdint>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

// The result of an address query: addresses that do not fit a non-negative
// status are refused rather than read as an error code.
int32_t addressResult(uint32_t address)
{
    return address > uint32_t(INT32_MAX) ? VKVX_ERROR_HARDWARE_FAILURE : int32_t(address);
}

}  // namespace

int32_t USB3_MM::CheckCviStatus(int32_t connector)
{
    if (connector < 0 || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    const ConnectorEntry& c = connectors_.entries()[size_t(connector)];
    if (c.dsb == 0) {
        VKVX_LOG(log::Warning, "USB3_MM::CheckCviStatus no dsb for connector %d with STAT %04X", connector, c.sts);
        return VKVX_ERROR_NOT_INITIALIZED;
    }
    uint32_t status = 0;
    if (ReadRegister(int32_t(c.dsb + c.sts), &status, 1) != 0) {
        VKVX_LOG(log::Warning, "USB3_MM::CheckCviStatus failed to read DSB_CVIx_STS");
        return VKVX_ERROR_USB_IO;
    }
    flag4_ = (status & CVI_STS_FLAG4) != 0;
    // While the internal test pattern is captured, the inputs' lock does not
    // matter, whichever connector is examined.
    if (!currentTpg_) {
        if (!(status & CVI_STS_SIGNAL)) return VKVX_ERROR_NO_SIGNAL;
        if (!(status & CVI_STS_LOCKED)) {
            VKVX_LOG(log::Warning, "USB3_MM::CheckCviStatus no video lock in %04X", status);
            return VKVX_ERROR_NO_SIGNAL;
        }
    }
    interlaced_ = (status & CVI_STS_INTERLACED) != 0;
    return 0;
}

bool USB3_MM::IsInterlaced() { return CheckCviStatus(currentConnector_) == 0 && interlaced_; }

int32_t USB3_MM::GetTimingData(int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity)
{
    const int32_t connector = selector < 0 ? currentConnector_ : selector;
    if (connector < 0 || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    // The number of parameters these instruments deliver.
    constexpr int32_t kParameters = 2;
    if (!data) return kParameters;
    const ConnectorEntry& c = connectors_.entries()[size_t(connector)];
    const uint32_t dsb = directory_.dsbBase();
    // A connector without a CVI (the test pattern generator), or an
    // instrument without a DSB, has no timing data.
    if (c.frate == 0 || dsb == 0) return 0;

    auto read = [this](uint32_t address, uint32_t* value) {
        if (ReadRegister(int32_t(address), value, 1) != 0) {
            VKVX_LOG(log::Warning, "USB3_MM::GetTimingData failed to read DSB_CVIx_FRATE");
            return false;
        }
        return true;
    };
    // Records are written once every read they need has succeeded.
    uint32_t frate = 0, second = 0;
    if (capacity >= 1 && !read(dsb + c.frate, &frate)) return VKVX_ERROR_USB_IO;
    if (capacity >= 2 && !read(dsb + c.frate + DSB_CVIx_TIMING2_FROM_FRATE, &second)) return VKVX_ERROR_USB_IO;
    if (capacity >= 1) data[0] = VKVX_TIMING_DATA{TIMING_ID_FRATE, frate};
    if (capacity >= 2) data[1] = VKVX_TIMING_DATA{TIMING_ID_TIMING2, second};
    return kParameters;
}

int32_t USB3_MM::GetConnectorState(int32_t connector, VKVX_CONNECTOR_STATE* state)
{
    if (!state) return VKVX_ERROR_INVALID_PARAMETER;
    if (connector < 0 || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    // No signal still reports the state register: only other failures end here.
    const int32_t check = CheckCviStatus(connector);
    if (check != 0 && check != VKVX_ERROR_NO_SIGNAL) return check;
    state->Flags = (interlaced_ ? 0x10u : 0u) | (flag4_ ? 0x4u : 0u);

    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return check;
    uint32_t offset = CONNECTOR_STATE_OTHER;
    switch (connectors_.entries()[size_t(connector)].type) {
    case CONNECTOR_DP_IN: offset = CONNECTOR_STATE_DP_SINK; break;
    case CONNECTOR_DP_OUT:
    case CONNECTOR_HDMI_OUT: offset = CONNECTOR_STATE_SOURCE; break;
    default: break;
    }
    uint32_t value = 0;
    int32_t r = ReadRegister(int32_t(base + offset), &value, 1);
    if (r != 0) return r;
    state->State = value;
    state->Address = base;
    return 0;
}

int32_t USB3_MM::GetCVIAddress(int32_t connector)
{
    if (connector < 0 || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    const ConnectorEntry& c = connectors_.entries()[size_t(connector)];
    // DSB_CVIx_STS lies nine words below DSB_CVIx_FRATE; a connector without a
    // CVI (or on an instrument without a DSB) has none: 0.
    if (c.frate == 0 || c.dsb == 0) return 0;
    return addressResult(c.dsb + c.frate - (DSB_CVIx_FRATE(0) - DSB_CVIx_STS(0)));
}

int32_t USB3_MM::GetConnectorAddress(int32_t connector)
{
    const uint32_t base = getConnectorBase(connector);
    if (connector < 0 || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    return addressResult(base);
}
