// Source timing and the output test pattern generators of a USB 3
// instrument: programming a generator's timing, pattern and pattern
// parameters, and reading the current timing of a connector back, from the
// generators of a source or from the streams a sink measures.
//
// Every register write and read is checked: a generator left half programmed
// or a record filled from a failed read is reported with the register
// layer's status rather than as success.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

// Joins two bytes low byte first; for example, bytes 0x20 and 0x03 give 0x0320, which is 800.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The generator of stream on a source connector of type; 0 when there is
// none.  Any other connector type is logged and has none.
uint32_t tpgBase(const ModuleDirectory& directory, uint32_t type, int32_t stream)
{
    // A DP source takes the generator listed at position stream in the directory's output-pattern
    // list, so a negative or too large stream gives 0. An HDMI source has one fixed generator
    // whatever the stream.
    switch (type) {
    case CONNECTOR_DP_OUT: {
        const auto& list = directory.outputPatterns();
        return stream >= 0 && size_t(stream) < list.size() ? list[size_t(stream)].base() : 0;
    }
    case CONNECTOR_HDMI_OUT: return TPG_BASE_HDMI_SOURCE;
    default:
        VKVX_LOG(log::Warning, "SetDPCurrentTiming: not expected conector type %i", int(type));
        return 0;
    }
}

}  // namespace

// Programs the generator named by the connector and timing->stream. The connector index is checked
// before it is used to read the connector's entry.
int32_t USB3_MM::SetCurrentTiming(int32_t connector, const VKVX_DP_TIMING* timing, uint32_t frame_rate)
{
    if (connector < 0 || size_t(connector) >= connectors_.size()) {
        VKVX_LOG(log::Warning, "SetDPCurrentTiming: not expected conector %i; only %d are known", connector,
                 int(connectors_.size()));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (!timing) return VKVX_ERROR_INVALID_PARAMETER;
    // A base of 0 means there is no generator for this connector and stream, so nothing is
    // written.
    const uint32_t base = tpgBase(directory_, connectors_.entries()[size_t(connector)].type, timing->stream);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    // 16-bit fields zero-extended, the signed sync widths as their 32-bit
    // two's complement.
    const struct {
        // Offset and value pairs are written in table order. A negative sync width goes out as its
        // two's complement; for example, -44 is written as 0xFFFFFFD4.
        uint32_t offset, value;
    } writes[] = {
        {TPG_H_ACTIVE, timing->h_active}, {TPG_V_ACTIVE, timing->v_active},
        {TPG_FRAME_RATE, frame_rate},     {TPG_H_START, timing->h_start},
        {TPG_H_SYNC, uint32_t(timing->h_sync)}, {TPG_V_START, timing->v_start},
        {TPG_V_SYNC, uint32_t(timing->v_sync)}, {TPG_H_TOTAL, timing->h_total},
        {TPG_V_TOTAL, timing->v_total},
    };
    for (const auto& w : writes) {
        uint32_t v = w.value;
        // On a failure, the registers before this one keep their new values and the ones after it
        // are not written.
        const int32_t r = WriteRegister(int32_t(base + w.offset), &v, 1);
        if (r != 0) return r;
    }
    return 0;
}

int32_t USB3_MM::TPG_SelectPattern(int32_t connector, int32_t stream, int32_t pattern)
{
    if (connector < 0 || size_t(connector) >= connectors_.size()) {
        VKVX_LOG(log::Warning, "USB3_MM::SelectTPGPattern not expected connector %i; only %d are known", connector,
                 int(connectors_.size()));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t base = tpgBase(directory_, connectors_.entries()[size_t(connector)].type, stream);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    // A negative pattern is written as its unsigned bit pattern.
    uint32_t v = uint32_t(pattern);
    return WriteRegister(int32_t(base + TPG_PATTERN), &v, 1);
}

int32_t USB3_MM::TPG_SetPatternParameters(int32_t connector, int32_t stream, uint32_t a, uint32_t b, uint32_t c)
{
    if (connector < 0 || size_t(connector) >= connectors_.size()) {
        VKVX_LOG(log::Warning, "USB3_MM::SetTPGParamaters not expected connector %i; only %d are known", connector,
                 int(connectors_.size()));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t base = tpgBase(directory_, connectors_.entries()[size_t(connector)].type, stream);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    // C, then B, then A; the first failure ends it.
    const uint32_t writes[][2] = {{TPG_PARAM_C, c}, {TPG_PARAM_B, b}, {TPG_PARAM_A, a}};
    for (const auto& w : writes) {
        uint32_t v = w[1];
        const int32_t r = WriteRegister(int32_t(base + w[0]), &v, 1);
        if (r != 0) return r;
    }
    return 0;
}

// A negative connector gets base 0 from getConnectorBase, so only the upper bound needs its own
// check here. The caller's array must have room for one record per stream that is returned.
int32_t USB3_MM::GetCurrentTiming(int32_t connector, VKVX_DP_TIMING* timings)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || !timings || size_t(connector) >= connectors_.size()) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t type = connectors_.entries()[size_t(connector)].type;

    // Fields the entry does not carry, frame_rate among them, are left as the caller had them.
    if (type == CONNECTOR_DP_IN) {
        // One 7-word entry per received stream, at most four.
        uint32_t count = 0;
        int32_t r = ReadRegister(int32_t(base + DPRX_STREAM_ATTR_COUNT), &count, 1);
        if (r != 0) return r;
        // count is a number of words. It is capped at the buffer size so that the read below
        // cannot overrun fifo.
        if (count > DPRX_STREAM_MAX_WORDS) {
            VKVX_LOG(log::Warning, "GetTiming: too much data: %d > %d", int(count), int(DPRX_STREAM_MAX_WORDS));
            count = DPRX_STREAM_MAX_WORDS;
        }
        // If no stream is reported, the caller's records are not touched.
        if (count == 0) return 0;
        uint8_t fifo[DPRX_STREAM_MAX_WORDS * 4] = {};
        uint32_t len = count * 4;
        r = ReadFifo(int32_t(base + DPRX_STREAM_ATTR_FIFO), fifo, &len);
        if (r != 0) return r;
        // Only whole entries are decoded, and never more bytes than were asked for. For example,
        // count 14 and len 56 give 56/4 = 14 words, and 14/7 = 2 entries.
        const uint32_t entries = std::min(len, count * 4) / 4 / DPRX_STREAM_ENTRY_WORDS;
        for (uint32_t k = 0; k < entries; ++k) {
            const uint8_t* e = fifo + k * DPRX_STREAM_ENTRY_WORDS * 4;
            VKVX_DP_TIMING& t = timings[k];
            // Bytes 8 to 27 of each entry hold the timing, as little-endian halves; the first 8
            // bytes are not read.
            t.h_total = le16(e + 8);
            t.v_total = le16(e + 10);
            t.h_active = le16(e + 12);
            t.v_active = le16(e + 14);
            t.h_sync = int16_t(le16(e + 16));
            t.v_sync = int16_t(le16(e + 18));
            t.h_start = le16(e + 20);
            t.v_start = le16(e + 22);
            t.attr0 = e[24];
            t.attr3 = e[24];
            t.attr1 = e[25];
            t.attr4 = e[25];
            t.attr2 = e[26];
            // The stream number is kept without the top bit of the entry's last byte.
            t.stream = uint8_t(e[27] & 0x7F);
        }
        return 0;
    }

    if (type == CONNECTOR_HDMI_IN) {
        uint32_t words[HDRX_TIMING_WORDS] = {};
        uint32_t len = sizeof words;
        const int32_t r = ReadFifo(int32_t(base + HDRX_TIMING_FIFO), words, &len);
        // The record is cleared before the status is checked, so a failed read still leaves
        // timings[0] zeroed.
        std::memset(&timings[0], 0, sizeof timings[0]);
        if (r != 0) return r;
        const uint32_t got = std::min(len, uint32_t(sizeof words)) / 4;
        VKVX_DP_TIMING& t = timings[0];
        // Only the low 16 bits of each word are kept.
        t.h_total = uint16_t(words[0]);
        t.v_total = uint16_t(words[1]);
        t.h_active = uint16_t(words[2]);
        t.v_active = uint16_t(words[3]);
        if (got >= 9) {
            // Words that did not arrive read as 0 (the buffer was cleared).
            t.h_start = uint16_t(words[8]);
            t.v_start = uint16_t(words[9]);
            // The low half is read as signed; for example, 0xFFD4 gives -44.
            t.h_sync = int16_t(uint16_t(words[10]));
            t.v_sync = int16_t(uint16_t(words[11]));
        }
        return 0;
    }

    if (type == CONNECTOR_DP_OUT || type == CONNECTOR_HDMI_OUT) {
        // The output-pattern list must be filled even for an HDMI source, whose generator base
        // does not come from it.
        if (directory_.outputPatterns().empty()) {
            VKVX_LOG(log::Warning, "SetDPCurrentTiming: not initialized TPG list");
            return VKVX_ERROR_NOT_INITIALIZED;
        }
        const int32_t streams = type == CONNECTOR_DP_OUT ? int32_t(TPG_STREAMS_DP_SOURCE) : 1;
        for (int32_t k = 0; k < streams; ++k) {
            const uint32_t tpg = tpgBase(directory_, type, k);
            // A stream with no generator is skipped, and its record keeps what the caller had.
            if (tpg == 0) continue;
            uint32_t v[9] = {};  // registers 0x01 to 0x09
            for (uint32_t i = 0; i < 9; ++i) {
                // The nine registers that SetCurrentTiming writes are read back, taken as
                // consecutive from TPG_H_ACTIVE in the order of its table. The first failed read
                // ends the call, possibly after earlier streams were filled.
                const int32_t r = ReadRegister(int32_t(tpg + TPG_H_ACTIVE + i), &v[i], 1);
                if (r != 0) return r;
            }
            VKVX_DP_TIMING& t = timings[k];
            t.stream = uint8_t(k);
            t.h_active = uint16_t(v[0]);
            t.v_active = uint16_t(v[1]);
            t.frame_rate = v[2];
            t.h_start = uint16_t(v[3]);
            t.h_sync = int32_t(v[4]);
            t.v_start = uint16_t(v[5]);
            t.v_sync = int32_t(v[6]);
            t.h_total = uint16_t(v[7]);
            t.v_total = uint16_t(v[8]);
            // attr0 and attr1 are set to 0; the other attributes are left as they were.
            t.attr0 = 0;
            t.attr1 = 0;
        }
        return 0;
    }
    // For any other connector type, nothing is filled and the call still returns 0.
    return 0;
}
