// The connectors of a USB 3 instrument, derived from its front ends: each
// front end reports a type that stands for a fixed set of connectors.  A
// connector's position in the list is the connector number of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkvx::usb3 {

class ModuleDirectory;
class RegisterChannels;

// Connector type bits, as EnumConnectors reports them.
enum ConnectorType : uint32_t {
    CONNECTOR_DP_IN = 0x1,
    CONNECTOR_HDMI_IN = 0x2,
    CONNECTOR_DVI_IN = 0x20,
    CONNECTOR_SPDIF_IN = 0x100,
    CONNECTOR_TEST_PATTERN = 0x400,  // the internal input test pattern generator
    CONNECTOR_DP_OUT = 0x10000,
    CONNECTOR_HDMI_OUT = 0x20000,
    CONNECTOR_P30_FIRST = 0x40000,   // the first connector of the type-5 front end
};

// One connector.  sts, frate and vmode are offsets from the DSB base of the
// connector's capture video input registers (0: none).
struct ConnectorEntry {
    uint32_t nios_version = 0;
    uint32_t type = 0;
    uint32_t sel = 0;   // input select value written to DSB_INPUT_SEL at capture
    uint32_t dsb = 0;   // base of the data storage board (0: none)
    bool tpg = false;   // the internal test pattern generator
    uint32_t sts = 0;   // DSB_CVIx_STS (the generator's ITPG_ENABLE for the test pattern)
    uint32_t frate = 0; // DSB_CVIx_FRATE
    uint32_t vmode = 0; // DSB_CVIx_HTOT, the video-mode block
};

// The connector of an input select value with its register offsets; an
// unknown value throws VKVX_Error(-8).  Pure.
ConnectorEntry connectorForSel(uint32_t sel);

// How a model treats its front ends.
struct FrontEndRules {
    bool fixedSet = false;      // front ends are not read: the type-1 set, once
    bool forceType5 = false;    // every front end counts as type 5
    const char* deviceName = "";  // named in the log when the version check is disabled
};

class ConnectorList {
public:
    // Rebuilds the list from the front ends of directory, reading each front
    // end and DSB_NIOS_FW_VER on the main channel (blocks for those reads).
    // version receives the soft processor's firmware version (0 when unread
    // or with a fixed set).  True when the list is not empty; a front end that
    // cannot be read fails at once.
    bool build(RegisterChannels& channels, const ModuleDirectory& directory, const FrontEndRules& rules,
               uint32_t* version);

    const std::vector<ConnectorEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    // Copies the types of the first connectors (at most capacity, none when
    // types is null); returns the number of connectors.
    int32_t copyTypes(uint32_t* types, int32_t capacity) const;

private:
    std::vector<ConnectorEntry> entries_;
};

}  // namespace vkvx::usb3
