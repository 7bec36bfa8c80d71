/*
 * Holds the fixed part and family tables and hands each out with its row count; familyLeadIn looks
 * a lead-in up by index, so the Family enumerators, the kFamilies_ rows and every part's family
 * column must stay in the same order.
 */
#include "ftdi/jtag/DeviceTable.h"

namespace vkvx::jtag {

namespace {

// Family groups in table order.
enum Family : uint16_t { Flex10k, Cyclone, CycloneII, BypassDevices, CycloneIII, CycloneIVE, ArriaV, kFamilies };

// Indexed by Family; kFamilies, the enum's last value, sizes the array.
const JtagFamily kFamilies_[kFamilies] = {
    {"FLEX 10K / ACEX 1K", 30},
    {"Cyclone", 175},
    {"Cyclone II", 300},
    {"bypass devices", 300},
    {"Cyclone III", 3181},
    {"Cyclone IV E", 3192},
    {"Arria V", 17408},
};

const JtagPart kParts[] = {
    // name               idcode      pins  CONF_DONE  IR  family
    {"EP1K10F256", 0x110100DD, 146, 146, 10, Flex10k},
    {"EP1C20F324", 0x020840DD, 310, 197, 10, Cyclone},
    {"EP2C35F484", 0x020B40DD, 483, 296, 10, CycloneII},
    {"BYPASS_DEV10", 0, 0, 0, 10, BypassDevices},
    {"EP3C25F324", 0x020F30DD, 244, 149, 10, CycloneIII},
    {"EP4CE6E22", 0x020F10DD, 201, 126, 10, CycloneIVE},
    {"5AGXMB7G6F40", 0x02A060DD, 720, 714, 10, ArriaV},
};

}  // namespace

// The count comes from the array size, so an added row is counted with no other change.
const JtagPart* jtagParts(size_t* count)
{
    *count = sizeof kParts / sizeof kParts[0];
    return kParts;
}

const JtagFamily* jtagFamilies(size_t* count)
{
    *count = kFamilies;
    return kFamilies_;
}

uint32_t familyLeadIn(uint32_t family)
{
    return family < kFamilies ? kFamilies_[family].leadIn : kFamilies_[0].leadIn;
}

}  // namespace vkvx::jtag
