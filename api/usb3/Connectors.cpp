/*
 * Builds a USB 3 instrument's connector list from its front ends. build reads each front end's
 * 16-byte FIFO over the register channels, takes word 0 as the front-end type and picks the
 * matching fixed connector table. Each table row becomes a ConnectorEntry through connectorForSel,
 * which derives the register offsets from the input select value. The firmware version read from
 * DSB_NIOS_FW_VER is stored on every entry of that front end, and copyTypes exposes the types in
 * list order.
 */
#include "usb3/Connectors.h"

#include "Error.h"
#include "log/Log.h"
#include "usb3/ModuleDirectory.h"
#include "usb3/RegisterChannels.h"
#include "usb3/Registers.h"
#include "vkvx/vkvx.h"

namespace vkvx::usb3 {

namespace {

// Fills in the status, frame rate and video-mode register offsets of capture video input cvi; sel
// and the other fields of e stay as passed in.
ConnectorEntry withCvi(ConnectorEntry e, uint32_t cvi)
{
    e.sts = DSB_CVIx_STS(cvi);
    e.frate = DSB_CVIx_FRATE(cvi);
    e.vmode = DSB_CVIx_HTOT(cvi);
    return e;
}

// Front-end types: word 0 of a front end's 16-byte FIFO.
constexpr uint32_t kFrontEndAbsent = 0;
constexpr uint32_t kFrontEnd1 = 1;
constexpr uint32_t kFrontEnd2 = 2;
constexpr uint32_t kFrontEnd5 = 5;

struct ConnectorDef {
    uint32_t type, sel;
};
// Each row pairs a connector type with an input select value, which connectorForSel turns into
// register offsets; rows with select value 0 get no capture registers.
const ConnectorDef kSet1[] = {{CONNECTOR_HDMI_IN, 3},
                              {CONNECTOR_DP_IN, 4},
                              {CONNECTOR_HDMI_OUT, 0},
                              {CONNECTOR_DP_OUT, 0},
                              {CONNECTOR_TEST_PATTERN, 1}};
const ConnectorDef kSet2[] = {{CONNECTOR_HDMI_IN, 3},
                              {CONNECTOR_DP_IN, 4},
                              {CONNECTOR_DVI_IN, 2},
                              {CONNECTOR_SPDIF_IN, 5},
                              {CONNECTOR_TEST_PATTERN, 1}};
const ConnectorDef kSet5[] = {{CONNECTOR_P30_FIRST, 0}, {CONNECTOR_DP_IN, 4}, {CONNECTOR_DP_OUT, 0}};

}  // namespace

ConnectorEntry connectorForSel(uint32_t sel)
{
    ConnectorEntry e;
    e.sel = sel;
    // Select values 2 and 3 share capture video input 0, and 4 and 5 map to inputs 1 and 2. Value
    // 1 is the test pattern generator, whose sts is its enable register. Value 0 leaves every
    // offset 0.
    switch (sel) {
    case 0: break;
    case 1: e.tpg = true; e.sts = ITPG_ENABLE; break;
    case 2:
    case 3: e = withCvi(e, 0); break;
    case 4: e = withCvi(e, 1); break;
    case 5: e = withCvi(e, 2); break;
    default: throw VKVX_Error(VKVX_ERROR_INVALID_PARAMETER);
    }
    return e;
}

bool ConnectorList::build(RegisterChannels& channels, const ModuleDirectory& directory, const FrontEndRules& rules,
                          uint32_t* version)
{
    // With a fixed set no front end is read: the type stays 1, the version is forced to 0 and the
    // loop stops after the first front end, so the list holds the type-1 set once.
    const bool q10 = rules.fixedSet;
    entries_.clear();
    for (const DIR_ENTRY& fe : directory.frontEnds()) {
        uint32_t words[4] = {};
        uint32_t feType = kFrontEnd1;  // the one fixed connector set
        if (!q10) {
            uint32_t len = 16;
            int32_t r = channels.ReadFifo(int32_t(fe.base()), words, &len);
            // A read error aborts the build and returns false, even when earlier front ends
            // already added entries.
            if (r != 0) {
                VKVX_LOG(log::Error, "USB3_MM::InitConnectors FE reading error %d", r);
                return false;
            }
            // A short read skips only this front end; the others are still processed.
            if (len != 16) {
                VKVX_LOG(log::Error, "USB3_MM::InitConnectors FE reading: got only %ld bytes", long(len));
                continue;
            }
            VKVX_LOG(log::Info, "USB3_MM::InitConnectors FE %04X %04X %04X %04X", words[0], words[1], words[2],
                     words[3]);
            feType = words[0];
        }
        if (rules.forceType5 && feType != kFrontEnd5) {
            VKVX_LOG(log::Warning, "USB3_MM::InitConnectors Correcting FE type to 5 for KVX-P30");
            feType = kFrontEnd5;
        }
        const ConnectorDef* set = nullptr;
        size_t setSize = 0;
        if (feType == kFrontEndAbsent && !q10) {
            continue;
        } else if (feType == kFrontEnd1) {
            set = kSet1;
            setSize = sizeof kSet1 / sizeof kSet1[0];
        } else if (feType == kFrontEnd2) {
            set = kSet2;
            setSize = sizeof kSet2 / sizeof kSet2[0];
        } else if (feType == kFrontEnd5) {
            set = kSet5;
            setSize = sizeof kSet5 / sizeof kSet5[0];
        } else {
            VKVX_LOG(log::Warning, "USB3_MM::InitConnectors Unknown FE data %04X %04X %04X %04X from %04X", words[0],
                     words[1], words[2], words[3], fe.base());
            continue;
        }
        // The version is read again for each front end that yields a set. A failed read gives 0
        // but keeps the connectors.
        uint32_t nios = 0;
        if (!channels.ReadWord(DSB_NIOS_FW_VER, &nios)) {
            VKVX_LOG(log::Warning, "USB3_MM::InitConnectors error reading DSB_NIOS_FW_VER (%0X)", DSB_NIOS_FW_VER);
            nios = 0;
        }
        if (q10) {
            VKVX_LOG(log::Info, "disabled NIOS version check for %s", rules.deviceName);
            nios = 0;
        }
        // When several front ends yield sets, *version ends with the value read for the last of
        // them.
        if (version) *version = nios;
        uint32_t dsb = directory.dsbBase();
        for (size_t i = 0; i < setSize; ++i) {
            ConnectorEntry c = connectorForSel(set[i].sel);
            c.nios_version = nios;
            c.type = set[i].type;
            c.dsb = dsb;
            VKVX_LOG(log::Info, "USB3_MM::InitConnectors Type %04X  DSB: %04X STS: %04X SEL: %04X VMODE: %04X ",
                     c.type, c.dsb, c.sts, c.sel, c.vmode);
            entries_.push_back(c);
        }
        if (q10) break;
    }
    return !entries_.empty();
}

int32_t ConnectorList::copyTypes(uint32_t* types, int32_t capacity) const
{
    // Example: with 5 entries and capacity 3, three types are copied and 5 is returned, so a
    // caller can size a second call.
    int32_t n = int32_t(entries_.size());
    if (types) {
        for (int32_t i = 0; i < n && i < capacity; ++i) {
            types[i] = entries_[size_t(i)].type;
        }
    }
    return n;
}

}  // namespace vkvx::usb3
