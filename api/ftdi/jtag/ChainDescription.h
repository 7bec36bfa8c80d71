// Parsing a JTAG chain description: the text file of the FPGA vendor's
// programming tools that lists the devices of a JTAG chain, TDI side first,
// one device per entry:
//
//   P ActionCode(Cfg)
//       Device PartName(EP3C25F324) Path("/opt/kvx/") File("kvx.sof") MfrSpec(OpMask(1));
//
// Between devices, a line whose first blank-separated word is "P" or "N"
// starts a device; other lines are skipped.  ActionCode (on the device's
// first or second line) is "Cfg" (configure) or "Ign" (bypass).  The device's
// attributes begin on the starting line when it holds ";", else on the next
// line, and run until a line holding ";".  Keywords are matched without
// regard to case and take the value in the parentheses right behind them.
//
// The parser is pure: text in, device records and messages out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftdi/jtag/JtagMessages.h"

namespace vkvx::jtag {

constexpr int kMaxJtagDevices = 10;
constexpr uint32_t kDefaultIrLength = 10;
// Longest instruction register accepted from InstructionReg.
constexpr uint32_t kMaxIrLength = 1024;

struct JtagDeviceRecord {
    uint32_t idcode = 0;      // from the device table; 0: not in the table
    uint32_t pins = 0;        // boundary-scan pin count
    uint32_t confDone = 0;    // CONF_DONE pin position
    char action = 0;          // 'P' configure, 'B' bypass, 0 unset
    char partName[21] = {};
    char path[61] = {};
    char file[24] = {};
    uint32_t irLength = kDefaultIrLength;
};

struct JtagChainInfo {
    int32_t count = 0;        // devices found
    uint32_t family = 0;      // family of the part named last (lead-in count)
    JtagDeviceRecord devices[kMaxJtagDevices];
};

// Parses text[0..length) into chain (cleared first).  Returns the number of
// devices (0 after an invalid action code or when no device line is found),
// or -1 when the description names more than kMaxJtagDevices devices.
// Errors are reported on messages.
int32_t parseChainDescription(const char* text, size_t length, JtagChainInfo& chain, JtagMessages& messages);

}  // namespace vkvx::jtag
