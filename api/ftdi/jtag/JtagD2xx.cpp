// The player's D2XX table over the library's own FT_* functions.
#include <chrono>
#include <thread>

#include "ftdi/jtag/JtagEngineIO.h"

namespace vkvx::jtag {

namespace {

void sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const D2xxCalls kLibrary = {FT_Write,        FT_Read,       FT_GetQueueStatus, FT_Purge,
                            FT_ResetDevice,  FT_SetUSBParameters, FT_SetChars, FT_SetTimeouts,
                            FT_SetLatencyTimer, FT_SetBitMode, sleepMs};

}  // namespace

const D2xxCalls& libraryD2xxCalls() { return kLibrary; }

}  // namespace vkvx::jtag
