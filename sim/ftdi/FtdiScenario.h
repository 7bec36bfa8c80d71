// The FTDI instruments of a scenario ("ftdi_instruments", sim/README.md):
// what each FT2232H-based instrument is and its faults.  Parsing is strict
// like the rest of the scenario: an unknown key, a value of the wrong type or
// out of range is an error that names it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ftdi/JtagChain.h"

namespace vkvx::sim::ftdi {

// Faults of one channel.
struct ChannelFaults {
    // Set-up calls that fail with an I/O error: "reset", "purge", "timeouts",
    // "latency_timer", "bit_mode", "usb_parameters", "flow_control",
    // "chars", "queue_status", "read", "write".
    std::set<std::string> fail;
    // A write moves at most this many bytes (then ends as on a write
    // time-out, FT_OK with fewer bytes); -1: no limit.
    int64_t writeLimit = -1;
};

struct FtdiFaults {
    bool absent = false;  // the chip is not attached
    bool held = false;    // another program holds both channels
    int syncMisses = 0;   // entries into MPSSE mode whose first write the engine loses
    ChannelFaults data, control;
};

// The video source the board's FPGAs see.
struct VideoSetup {
    int width = 1920;       // pixels per line reaching this instrument (a multiple of 8)
    int height = 1080;      // lines per frame
    int fps = 0;            // frames per second; 0: the next frame is ready as soon as the last is done
    bool connected = true;  // a source is connected (pattern generator configurations need none)
    int links = 4;          // LVDS: links of the panel (1, 2, 4); a quad-link panel feeds both FPGAs
};

// A timing word the scenario sets: on every lane (lane -1) or on one lane;
// for a drift, only from afterMs after the first timing block was read.
struct TimingWord {
    int lane = -1;
    int word = 0;
    uint32_t value = 0;
    int64_t afterMs = 0;
};

// The blocks a timing measurement configuration ("VM01") delivers.
struct TimingSetup {
    int words = 58;                 // 32-bit words per block
    std::vector<TimingWord> set;    // in place of the defaults
    std::vector<TimingWord> drift;  // in place of the defaults and set, after afterMs
};

// Faults of the video path.
struct BoardFaults {
    bool neverValid = false;      // STAT1 never shows the input valid, no frame is ever ready
    bool shortRead = false;       // the first bulk read of a frame delivers half the bytes asked for
    bool formatChange = false;    // the second read of the format word answers one line less
    bool neverLocks = false;      // the V-by-One lock bits stay 0, no frame is ever ready
    bool pendingTrigger = false;  // STAT1 bit 9: a trigger is pending, no frame is ever ready
    bool lockedNoData = false;    // STAT1 bit 2: locked without data, no frame is ever ready
};

// What the FPGA board of an instrument captures and how it fails.
struct BoardSetup {
    VideoSetup video;
    int tag = 1;         // 1..15: identifies the instrument in the test pattern
    int frameFlags = 0;  // bit 0: frame word bit 31, bit 1: frame word bit 30
    TimingSetup timing;
    BoardFaults faults;
};

struct FtdiInstrumentSetup {
    std::string model = "KVX-E LV";  // the product string: "KVX-E LV", "KVX-E MLC", "KVX-F VX1"
    std::string serial = "KVX0001A";  // the data channel's serial (ends in "A")
    int revision = 0;                // hardware revision straps (low byte pins 4..6)
    int fpgas = 1;
    bool chainHead = false;          // high byte pin 4: the head of a sync chain
    std::string syncFrom;            // the serial of the instrument whose sync output drives our sync input
    std::string firmware;            // the FPGAs run this identifier from the start ("" = blank)
    bool hasChain = false;           // a "chain" object was given
    ChainSetup chain;
    FtdiFaults faults;
    BoardSetup board;

    // Channel B's serial: the serial with its last character replaced by "B".
    std::string controlSerial() const { return serial.substr(0, serial.size() - 1) + "B"; }
};

// Parses the "ftdi_instruments" member of a scenario (JSON text; the other
// top-level keys are the USB instruments' and are left to their parser).
// name is what messages call the text.  False with *error ("NAME: what is
// wrong, and where") on a malformed one; an absent member gives no
// instruments.
bool parseFtdiScenario(const std::string& text, const std::string& name, std::vector<FtdiInstrumentSetup>* out,
                       std::string* error);

// The check the scenario parser makes of a parsed scenario's top-level
// object: false with *error (where, what; no file name) when its
// "ftdi_instruments" member is malformed.
bool checkFtdiInstruments(const nlohmann::json& top, std::string* error);

}  // namespace vkvx::sim::ftdi
