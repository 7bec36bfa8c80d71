/*
 * Holds the one table from which ModuleBus::build creates the instrument's modules. Each entry
 * pairs a directory type number and log name with a function that makes that type's modules for a
 * given instrument. The table order is the directory order of the listed types. Type 0 entries are
 * the fixed-address services: they are unlisted, and absentModules cannot remove them.
 */
#include "usb3/ModuleTable.h"

namespace vkvx::sim::usb3 {

// One make function per module type, each in its own file.
ModuleList makeDsb(const Instrument& in);            // DsbModule.cpp
ModuleList makeDprxSink(const Instrument& in);       // DprxSinkModule.cpp
ModuleList makeHdmiSink(const Instrument& in);       // HdmiSinkModule.cpp
ModuleList makeDptxSource(const Instrument& in);     // DptxSourceModule.cpp
ModuleList makeHdmiSource(const Instrument& in);     // HdmiSourceModule.cpp
ModuleList makeInputTpg(const Instrument& in);       // InputTpgModule.cpp
ModuleList makeFrontEnds(const Instrument& in);      // FrontEndModule.cpp
ModuleList makeOutputTpg(const Instrument& in);      // OutputTpgModule.cpp
ModuleList makeImageControl(const Instrument& in);   // ImageControlModule.cpp
ModuleList makeBoardInfo(const Instrument& in);      // BoardInfoModule.cpp
ModuleList makePdController(const Instrument& in);   // PdControllerModule.cpp
ModuleList makeMemory(const Instrument& in);         // MemoryModule.cpp
ModuleList makeDeviceTests(const Instrument& in);    // DeviceTestModule.cpp
ModuleList makeCrcChecker(const Instrument& in);     // CrcCheckerModule.cpp

const std::vector<ModuleType>& moduleTypes()
{
    // A function-local static is built once on first use, so the returned reference stays valid
    // for the program's life. The order of the type 0 rows does not affect address ownership among
    // listed modules, since the bus places every unlisted module ahead of them.
    static const std::vector<ModuleType> types = {
        {1, "data storage board", makeDsb},
        {33, "DPRX sink control", makeDprxSink},
        {35, "HDMI sink control", makeHdmiSink},
        {4, "input test pattern generator", makeInputTpg},
        {34, "DPTX source control", makeDptxSource},
        {36, "HDMI source control", makeHdmiSource},
        {9, "front end control", makeFrontEnds},
        {8, "output test pattern generator", makeOutputTpg},
        {10, "DSB FPGA control", makeImageControl},
        // Device services at fixed addresses, not listed in the directory.
        {0, "board information", makeBoardInfo},
        {0, "PD controller", makePdController},
        {0, "memory blocks", makeMemory},
        {0, "device tests", makeDeviceTests},
        {0, "CRC checker", makeCrcChecker},
    };
    return types;
}

}  // namespace vkvx::sim::usb3
