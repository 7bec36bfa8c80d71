// A scenario: the simulated instruments, what each one is and how it
// behaves, and (in the same record) what it has seen so far.  The format of
// scenario files is described in sim/README.md; parsing is strict: an unknown
// key, a value of the wrong type or out of range is an error that names it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "usb3/TestPattern.h"

namespace vkvx::sim {

struct FrontEnd {
    uint32_t type = 1;
    uint32_t version = 0x11;  // word 1 of its FIFO
    int lateReads = 0;  // reads refused before the front end appears
};

// The configuration memories of a sink: the EDID it presents and the DPCD
// bytes written to it (the rest of its DPCD follows the link).
constexpr size_t kEdidBytes = 1024;  // the EDID memory: 8 blocks of 128 bytes
struct SinkMemory {
    int edidExtensions = 1;          // the default EDID's CTA-861 extension blocks
    std::vector<uint8_t> edidGiven;  // the scenario's own EDID bytes (none: the default)
    std::vector<uint8_t> edid;       // the memory (kEdidBytes; made from the above when empty)
    std::map<uint32_t, uint8_t> dpcd;  // DPCD bytes written through the DPCD registers
};

// The power delivery controller: registers 0xE00 ... 0xE3F (what the
// scenario set, then what was written) and its version at 0xE40.
struct PdController {
    bool present = false;
    uint32_t version = 0x00010002;
    std::map<uint32_t, uint32_t> regs;
    SinkMemory memory;  // the EDID of the USB-C port (connector 0), at 0xE08 and 0xE09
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

// What a source plugged into an input sends.
struct VideoSource {
    bool present = false;
    pattern::VideoFormat format;
    uint32_t fps = 60;          // frames (fields, when interlaced) per second
    bool interlaced = false;    // each frame of the stream is a field of format.height lines
    uint32_t htotal = 0;        // video-mode word 0; 0: width + width / 8 + 40
    uint32_t vtotal = 0;        // video-mode word 1; 0: height + 45
    uint32_t attributeBits = 0; // more bits of the frame header's attribute word
    // Sync widths (negative: negative polarity) and starts (sync plus back
    // porch); 0: derived from the blanking (hSync() ...).
    int32_t hsync = 0, vsync = 0;
    uint32_t hstart = 0, vstart = 0;
    // The picture: 0 the test pattern of TestPattern.h; 1..8 an output
    // pattern generator's pattern (loop-back), with its parameters A, B, C.
    uint32_t generatorPattern = 0;
    uint32_t generatorParams[3] = {0, 0, 0};
    uint32_t hTotal() const { return htotal ? htotal : format.width + format.width / 8 + 40; }
    uint32_t vTotal() const { return vtotal ? vtotal : format.height + 45; }
    int32_t hSync() const
    {
        return hsync ? hsync : int32_t(std::max<uint32_t>(1, (hTotal() - std::min(hTotal(), format.width)) / 6));
    }
    int32_t vSync() const
    {
        return vsync ? vsync : int32_t(std::max<uint32_t>(1, (vTotal() - std::min(vTotal(), format.height)) / 9));
    }
    uint32_t hStart() const
    {
        const uint32_t blank = hTotal() - std::min(hTotal(), format.width);
        return hstart ? hstart : uint32_t(std::abs(hSync())) + blank / 2;
    }
    uint32_t vStart() const
    {
        const uint32_t blank = vTotal() - std::min(vTotal(), format.height);
        return vstart ? vstart : uint32_t(std::abs(vSync())) + blank * 4 / 5;
    }
};

struct AudioSource {
    bool present = false;
    pattern::AudioFormat format;
};

// A DisplayPort link as trained: lane count, bit-rate code, per-lane
// voltage swing and pre-emphasis (0..3).
struct DpLink {
    uint32_t lanes = 4;
    uint32_t bitRate = 0x14;
    std::vector<uint32_t> voltageSwing = {0, 0, 0, 0};
    std::vector<uint32_t> preEmphasis = {0, 0, 0, 0};
    uint32_t linkFlags = 0;  // DPRX_LINK_FLAGS of a sink
};

// What is plugged into one input connector (hdmi_in, dp_in, dvi_in, spdif_in).
struct Input {
    bool plugged = false;
    VideoSource video;
    AudioSource audio;
    bool signal = true;   // CVI status bit 10
    bool locked = true;   // CVI status bit 11
    uint32_t hpd = 1;     // the sink's HPD value (HPD control writes change it); bit 0: the line high
    DpLink link;          // dp_in
    SinkMemory memory;    // hdmi_in, dp_in: the EDID (and DPCD) the instrument presents
    // hdmi_in, dp_in: the instrument's own output (hdmi_out, dp_out) is looped
    // back into this input: its video is what the output's pattern
    // generator sends.
    bool loopback = false;
    // The source sends: plugged, signal and lock, and the HPD line high.
    bool live() const { return plugged && signal && locked && (hpd & 1); }
};

// What is attached to one output connector (hdmi_out, dp_out).
struct Output {
    bool plugged = false;  // a sink is attached
    DpLink link;           // dp_out: the link trained with the sink
    SinkMemory memory;     // the attached sink's EDID and DPCD
};

struct Connections {
    Input hdmiIn, dpIn, dviIn, spdifIn;
    Output hdmiOut, dpOut;
};
bool operator==(const Connections& a, const Connections& b);
inline bool operator!=(const Connections& a, const Connections& b) { return !(a == b); }

// The capture the device runs (DSB_CONTROL) and what its streams sent.
struct Capture {
    bool running = false;
    uint32_t sel = 0;          // DSB_INPUT_SEL latched at the start
    int64_t startUs = 0;       // monotonic clock, microseconds
    uint32_t starts = 0;       // captures started so far
    uint64_t framesSent = 0;   // frames whose header went out, this capture
    uint64_t framesLost = 0;   // frames skipped because the host fell behind
    uint64_t packetsSent = 0;  // audio packets whose header went out
    uint64_t packetsLost = 0;
};

// The link services' state: the current CRCs the DSB collects (0x1C0 ...),
// the CRC checker (0xAAAA ...), and the InfoFrames of the HDMI sink as last
// derived with the bits of those that changed since the mask was read.
struct CrcEntry {
    uint16_t crc[3] = {0, 0, 0};
    uint8_t tag = 0;
};
struct LinkServices {
    // current CRCs
    uint32_t crcAsked = 0;        // 0x1C4
    uint32_t crcIndex = 0;        // 0x1C1
    uint32_t crcSel = 0;          // the input they are taken from
    int64_t crcNextUs = 0;        // when the next frame arrives
    uint64_t crcFrame = 0;        // its number
    std::vector<CrcEntry> crcs;   // collected so far
    // the CRC checker
    std::array<uint32_t, 7> checkerConfig{};  // 0xAAAD ... 0xAAB3
    std::vector<CrcEntry> checkerLoaded;      // entries written since the last start
    std::vector<CrcEntry> checkerExpected;    // the entries the running check compares with
    bool checkerRunning = false, checkerDone = false, checkerMismatch = false;
    uint32_t checkerSel = 0;
    int64_t checkerNextUs = 0;
    uint64_t checkerFrames = 0;               // frames checked since the start
    std::vector<CrcEntry> checkerResults;     // not yet read from 0xAAAC
    // InfoFrames of hdmi_in, by packet type, and the HDMI updated mask
    std::map<uint8_t, std::vector<uint8_t>> hdmiPackets;
    uint32_t hdmiUpdated = 0;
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
    std::set<uint32_t> absentModules;  // module types the instrument does not have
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
    uint32_t outputTpgs = 1;  // output pattern generators (module type 8) of the DisplayPort source
    std::string brokenDescriptor;  // "bos" or "config": that descriptor set cannot be parsed
    Faults faults;
    bool unplugged = false;
    Connections inputs;  // what is plugged into each connector

    // True for the models whose connector 0 is the USB-C port (no HDMI
    // modules): KVX-P30 and KVX-R20.
    bool typeC() const { return model.compare(0, 7, "KVX-P30") == 0 || model.compare(0, 7, "KVX-R20") == 0; }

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
    Capture capture;                           // DSB capture and stream counters
    Connections derivedInputs;                 // what the link and CVI registers were last derived from
    LinkServices link;                         // CRCs and InfoFrames

    // The serial string descriptor: descriptor_serial, else the serial with
    // each character pair exchanged when it has 12 characters or more.
    std::string reportedSerial() const;
};

// The text of the scenario file at path; false with *error ("PATH: cannot
// be read") when it cannot be read.
bool readScenarioFile(const std::string& path, std::string* text, std::string* error);

// Parses a scenario (JSON text).  name is what messages call it (the file).
// False with *error ("NAME: what is wrong, and where") on a malformed one.
bool parseScenario(const std::string& text, const std::string& name, std::vector<Instrument>* instruments,
                   std::string* error);

}  // namespace vkvx::sim
