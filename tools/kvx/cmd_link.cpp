// kvx commands of the USB 3 instruments' connectors, on the public interface
// only: link (main link status and hot-plug state of every connector) and
// timing (the timing data a capture input measures).  Their synopses and help
// are in the command table (kvx.cpp).  DEVICE is a serial number or an index
// into 'kvx list'.  The caller may pass the command word as argv[0].
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "vkvx/vkvx.h"

using kvx::Args;
using kvx::modeOf;
using kvx::parseArgs;
using kvx::usageError;

namespace {

// The name of a connector type code.
std::string typeName(uint32_t type)
{
    // Each listed code maps to a fixed name. Any other value, including a combination of these
    // bits, falls through to the hex form below.
    switch (type) {
    case 0x1: return "DisplayPort sink";
    case 0x2: return "HDMI sink";
    case 0x20: return "DVI sink";
    case 0x100: return "S/PDIF sink";
    case 0x400: return "test pattern generator";
    case 0x10000: return "DisplayPort source";
    case 0x20000: return "HDMI source";
    case 0x40000: return "USB-C";
    default: break;
    }
    // 32 bytes hold "type 0x" plus up to eight hex digits. %05X pads short codes to five digits,
    // so 0x400 that is not caught above would print as "type 0x00400".
    char text[32];
    std::snprintf(text, sizeof text, "type 0x%05X", unsigned(type));
    return text;
}

// Prints one labelled row of four per-lane values. The label is left-aligned in 13 columns so
// these rows line up with the scalar fields printed before them.
void printLanes(const char* name, const uint8_t (&lanes)[4])
{
    std::printf("  %-13s %u %u %u %u\n", name, unsigned(lanes[0]), unsigned(lanes[1]), unsigned(lanes[2]),
                unsigned(lanes[3]));
}

// A status that only says the connector has no such registers: the listing
// goes on and the command does not fail for it.
bool noSuchRegisters(int32_t status) { return status == VKVX_ERROR_INVALID_PARAMETER; }

}  // namespace

// Lists every connector the device reports, with its main link status and hot-plug state. A
// connector without those registers is noted but does not fail the command. Any other error sets
// the exit code to 1, while the remaining connectors are still listed.
int kvx_cmd_link(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "link", {"--mode"});
    int32_t mode = 0;
    // Parse, mode and device-name problems all return the usage error code before a library
    // session is started.
    if (!a.ok || !modeOf(a, "link", mode) || !kvx::deviceNamed(a.words, "link")) return kvx::kUsageError;
    if (a.words.size() > 1) return usageError("link", "unexpected argument '%s'", a.words[1]);
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[0], mode);
    if (!h) return 1;
    int rc = 0;
    // The call without a buffer only asks for the count. The second call fills a vector sized from
    // that count.
    int32_t count = VKVX_EnumConnectors(h, nullptr, 0);
    std::vector<uint32_t> types(count > 0 ? size_t(count) : 0);
    if (count > 0) count = VKVX_EnumConnectors(h, types.data(), count);
    // A negative status from either call is reported and leaves the loop below with nothing to do,
    // so the device is only closed.
    if (count < 0) {
        std::fprintf(stderr, "kvx: link: connectors: %s\n", kvx::statusText(count));
        rc = 1;
    }
    // The loop is bounded by both the returned count and the vector size. A second enumeration
    // that reports more connectors than the first cannot index past the vector.
    for (int32_t c = 0; c < count && size_t(c) < types.size(); ++c) {
        std::printf("connector %d: %s\n", int(c), typeName(types[size_t(c)]).c_str());
        VKVX_LINK_STATUS s{};
        int32_t r = VKVX_DP_GetMainLinkStatus(h, c, &s);
        if (r == 0) {
            std::printf("  lane count    %u\n  bit rate      0x%02X\n  link flags    %u %u %u\n", unsigned(s.lane_count),
                        unsigned(s.bit_rate), unsigned(s.link_flag0), unsigned(s.link_flag1),
                        unsigned(s.link_flag2));
            printLanes("lane active", s.lane_active);
            printLanes("cr done", s.cr_done);
            printLanes("eq done", s.eq_done);
            printLanes("symbol locked", s.symbol_locked);
            printLanes("voltage swing", s.voltage_swing);
            printLanes("pre-emphasis", s.pre_emphasis);
        } else {
            std::printf("  link status   %s\n", kvx::statusText(r));
            if (!noSuchRegisters(r)) rc = 1;
        }
        // The same return value carries the hot-plug state when it is zero or more, printed in
        // hex, and an error status when it is negative.
        r = VKVX_DP_GetHPDStatus(h, c);
        if (r >= 0) {
            std::printf("  hpd           0x%08X\n", unsigned(r));
        } else {
            std::printf("  hpd           %s\n", kvx::statusText(r));
            if (!noSuchRegisters(r)) rc = 1;
        }
    }
    VKVX_CloseDevice(h);
    return rc;
}

// Prints the timing values one input measures. Options are parsed and checked before the library
// session starts. --option settings are applied in command-line order once the device is open. At
// most 64 Id/value pairs are then printed.
int kvx_cmd_timing(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "timing", {"--connector", "--lane", "--mode", "--option"});
    int32_t mode = 0;
    if (!a.ok || !modeOf(a, "timing", mode) || !kvx::deviceNamed(a.words, "timing")) return kvx::kUsageError;
    if (a.words.size() > 1) return usageError("timing", "unexpected argument '%s'", a.words[1]);
    // -1 means no selector was given. It is passed to the library as is, unless the device is a
    // V-by-One instrument.
    long long connector = -1;
    if (const char* text = a.option("--connector")) {
        if (!kvx::parseInteger(text, 0, 0x7FFFFFFF, connector, 10)) {
            return usageError("timing", "--connector wants a connector number (see 'kvx info'), not '%s'", text);
        }
    }
    // --lane fills the same selector variable as --connector, which is why the two options cannot
    // be combined.
    if (const char* text = a.option("--lane")) {
        if (a.option("--connector")) return usageError("timing", "--lane and --connector exclude each other");
        if (!kvx::parseInteger(text, 0, 0x7FFFFFFF, connector, 10)) {
            return usageError("timing", "--lane wants a lane number, 0 or more, not '%s'", text);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> settings;
    // Every --option occurrence is collected, in order, and checked here. The pairs are only
    // applied after the device is open.
    for (const auto& [name, text] : a.options) {
        if (name != "--option") continue;
        int32_t id = 0, value = 0;
        if (!kvx::parseOptionSetting(text, id, value)) {
            return usageError("timing", "--option wants ID=VALUE (two integers), not '%s'", text);
        }
        settings.emplace_back(id, value);
    }
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_DEVICE_INFO info{};
    if (!kvx::findDevice(a.words[0], info)) return 1;
    // A V-by-One instrument's selector is a lane; without one, lane 0.
    if (connector < 0 && info.DeviceType == VKVX_TYPE_USB_VX1) connector = 0;
    VKVX_HANDLE h = kvx::openDevice(info, a.words[0], mode);
    if (!h) return 1;
    // The first setting the device rejects closes the device and ends the command before any
    // timing is read.
    for (const auto& [id, value] : settings) {
        const int32_t st = VKVX_SetOption(h, id, value);
        if (st < 0) {
            std::fprintf(stderr, "kvx: option %d=%d: %s\n", id, value, kvx::statusText(st));
            VKVX_CloseDevice(h);
            return 1;
        }
    }
    // Room for every value of a V-by-One timing block (58).
    VKVX_TIMING_DATA data[64] = {};
    const int32_t capacity = int32_t(sizeof data / sizeof data[0]);
    // The result is the number of entries filled, 0 when there are none, or a negative status.
    const int32_t n = VKVX_GetVideoTimingData(h, int32_t(connector), data, capacity);
    int rc = 0;
    if (n < 0) {
        std::fprintf(stderr, "kvx: timing: %s\n", kvx::statusText(n));
        rc = 1;
    } else if (n == 0) {
        std::printf("no timing data\n");
    } else {
        // Bounding by capacity as well as n keeps the printing inside the array even if n reports
        // more entries than it holds.
        for (int32_t i = 0; i < n && i < capacity; ++i) {
            std::printf("Id %u: 0x%08X (%u)\n", unsigned(data[i].Id), unsigned(data[i].Value),
                        unsigned(data[i].Value));
        }
    }
    VKVX_CloseDevice(h);
    return rc;
}
