// Enumeration of the FTDI instruments of one kind and discovery of the
// chains they form over their sync cables.  Every instrument whose FTDI
// description starts with the model string is opened for discovery (its
// control channel synchronised in MPSSE mode, its revision read from the
// straps); then each instrument's sync output is driven low and high while
// the others' sync inputs are watched.  The caller sees the master of each
// chain (and every stand-alone instrument) with SlaveCount and the NextSlave
// list of its slaves' records.
#pragma once

#include <cstdint>

#include "vkvx/vkvx.h"

namespace vkvx::ftdi {

// Lists the instruments of model (e.g. "KVX-E LV A") as type, discovers
// their chains, writes at most capacity master records (none when records
// is null) and leaves every instrument's role pin set and every channel
// closed.  Returns the number of masters and stand-alone instruments, or
// -16 (a control channel did not open), -17 (an MPSSE channel did not
// synchronise or configure), -30 (a sync cable fault).  Runs under the API
// lock; no instrument of the kind may be open.
int32_t enumerateInstruments(const char* model, uint32_t type, VKVX_DEVICE_INFO* records, int32_t capacity);

}  // namespace vkvx::ftdi
