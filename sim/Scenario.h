// A scenario: the simulated instruments, what each one is and how it
// behaves, and (in the same record) what it has seen so far.  The format of
// scenario files is described in sim/README.md; parsing is strict: an unknown
// key, a value of the wrong type or out of range is an error that names it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FaultPlan.h"

namespace vkvx::sim {

struct FrontEnd {
    uint32_t type = 1;
    uint32_t version = 0x11;  // word 1 of its FIFO
    int lateReads = 0;  // reads refused before the front end appears
};

// The power delivery controller: registers 0xE00 ... 0xE3F (what the
// scenario set, then what was written) and its version at 0xE40.
struct PdController {
    bool present = false;
    uint32_t version = 0x00010002;
    std::map<uint32_t, uint32_t> regs;
};

// One memory block of the layout: where it is, how long, what was loaded.
struct MemoryBlock {
    uint64_t start = 0;   // bytes
    uint64_t length = 0;  // bytes
    std::vector<uint8_t> data;
};

struct Memory {
    uint32_t total = 0x10000000;     // register 0x1D0, bytes
    std::vector<MemoryBlock> blocks; // the layout
    int selected = -1;               // block being loaded (0x1D3), -1: none
};

// A built-in device test and a test set, as the scenario gives them.
struct DeviceTest {
    std::string name;
    std::vector<uint32_t> config;
    int durationMs = 0;
    std::string log;
    bool neverEnds = false;  // fault: a run ends only by stop or reset
    int shortResult = 0;     // fault: result words missing from the data FIFO
};

struct TestSet {
    uint32_t id = 0;
    std::string name;
    uint32_t port = 0;
    std::vector<DeviceTest> tests;
};

// The state of the test registers 0xE2 ... 0xF4.
struct TestState {
    enum Status : uint32_t { Idle = 0, Running = 1, Done = 2, Stopped = 3 };
    int selectedSet = -1;             // index into testSets, -1: none
    int testIndex = 0;                // 0xE6
    bool configWritten = false;
    std::vector<uint32_t> config;     // written configuration (since the set was selected)
    std::vector<uint32_t> input;      // input data
    uint32_t position = 0;            // 0xF3
    uint32_t status = Idle;
    int runSet = -1, runTest = -1;    // the test of the last run
    int64_t endsAtMs = 0;
    std::vector<uint32_t> runConfig;  // the configuration the run took
    std::vector<uint32_t> result;
    std::string log;
    uint32_t nameSet = 0, nameWhich = 0;  // 0xEB, 0xEC
    int starts = 0, stops = 0, resets = 0;
};

// One USB 3 instrument: its description (from the scenario) and its state.
struct Instrument {
    std::string model = "KVX-P13";
    std::string serial = "1A2B3C4D5E6F7G8H";
    std::string descriptorSerial;
    enum Needs { None, PortReset, FpgaReset, Image1 } needs = None;
    std::set<uint8_t> endpoints = {0x01, 0x81, 0x03, 0x83, 0x84, 0x85};
    int endpointsAfterResets = 0;
    std::map<uint8_t, std::pair<uint16_t, uint8_t>> packetSizes;  // address -> (wMaxPacketSize, bMaxBurst)
    bool directory = true;
    int64_t directoryCount = -1;  // entries the root announces; -1: the modules listed
    bool dsb = true;
    std::vector<FrontEnd> frontEnds = {FrontEnd{}};
    uint32_t niosVersion = 0xB05;
    uint32_t fx3Version = 0x010101;
    uint32_t fpgaVersion = 0x010203;
    std::vector<uint32_t> images = {2, 3, 8, 4, 5};
    uint32_t headerFormat = 15;
    uint32_t packageVersion = 0x020304;
    uint32_t currentImage = 0;
    bool singleImage = false;
    int imageUnreadableMs = 0;
    uint32_t boardVersion = 0x113143;  // word 2 of the board FIFO 0x2D
    PdController pd;
    Memory memory;
    std::vector<TestSet> testSets;
    int testSetWords = 3;
    std::string brokenDescriptor;  // "bos" or "config": that descriptor set cannot be parsed
    Faults faults;
    bool unplugged = false;

    // ---- state and observations ----
    bool answering = true;      // main channel (and FX3 channel for port_reset)
    bool fx3Answering = true;
    bool imageLoaded = true;    // false until an image is loaded ("needs": "image1")
    int portResets = 0;         // port cycles and parent-port resets
    int fpgaResets = 0;
    int opens = 0;              // handles that have carried register requests
    std::vector<uint32_t> imageWrites;         // values written to the image register
    std::map<uint8_t, uint32_t> transferSizes; // last size per endpoint
    std::map<uint8_t, int> outTransfers;       // OUT transfers per endpoint
    std::map<uint8_t, uint64_t> outBytes;
    std::vector<uint32_t> lastOutLengths;      // lengths of OUT transfers, in order
    std::vector<std::string> refused;          // why each malformed request was refused, in order
    std::map<uint32_t, uint32_t> regs;         // main channel registers
    std::map<uint32_t, uint32_t> fx3Regs;
    int64_t unreadableUntilMs = 0;             // image register silent until then
    TestState tests;                           // the device tests' registers and run

    // The serial string descriptor: descriptor_serial, else the serial with
    // each character pair exchanged when it has 12 characters or more.
    std::string reportedSerial() const;
};

// Parses a scenario (JSON text).  name is what messages call it (the file).
// False with *error ("NAME: what is wrong, and where") on a malformed one.
bool parseScenario(const std::string& text, const std::string& name, std::vector<Instrument>* instruments,
                   std::string* error);

}  // namespace vkvx::sim
