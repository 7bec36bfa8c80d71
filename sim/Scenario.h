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
    int lateReads = 0;  // reads refused before the front end appears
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

    // The serial string descriptor: descriptor_serial, else the serial with
    // each character pair exchanged when it has 12 characters or more.
    std::string reportedSerial() const;
};

// Parses a scenario (JSON text).  name is what messages call it (the file).
// False with *error ("NAME: what is wrong, and where") on a malformed one.
bool parseScenario(const std::string& text, const std::string& name, std::vector<Instrument>* instruments,
                   std::string* error);

}  // namespace vkvx::sim
