// The JTAG player's table of FPGA parts: per part its JTAG identifier, the
// length of its boundary-scan register in pins, the position of its
// CONF_DONE pin and its instruction-register length; per family group the
// number of TCK cycles given ahead of configuration data (lead-in).
//
// The table holds the parts this library's chain descriptions name and the
// reference rows of the families the player knows; rows are kept in family
// order, and a part name may appear in more than one row (a row with a zero
// identifier only supplies an instruction length, as BYPASS_DEV10 does).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::jtag {

struct JtagPart {
    const char* name;       // at most 22 characters, upper case
    uint32_t idcode;        // JTAG identifier; 0 for a bypass-only row
    uint32_t pins;          // boundary-scan pin count (3 cells per pin)
    uint32_t confDone;      // CONF_DONE pin position
    uint32_t irLength;      // instruction-register length (10 for every row)
    uint16_t family;        // index into the family groups
};

struct JtagFamily {
    const char* name;
    uint32_t leadIn;        // TCK cycles with TDI 1 ahead of configuration data
};

const JtagPart* jtagParts(size_t* count);
const JtagFamily* jtagFamilies(size_t* count);
// Lead-in of a family index; the first family's for an index out of range.
uint32_t familyLeadIn(uint32_t family);

}  // namespace vkvx::jtag
