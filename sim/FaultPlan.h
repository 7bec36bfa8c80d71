// Fault plans of the simulated instruments: what goes wrong, aimed at which
// request.  A plan is a list of rules; each rule is armed by "after" (a number
// of opens, then a number of requests), then hits the n-th request of its
// kind, channel and address, once, several times, always, or for a time.  The
// counters of the older flat keys ("refuse", "drop", "mismatch_before", ...)
// are kept beside the rules and used up the way they always were: one per
// answer (one per request for "refuse").
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vkvx::sim {

// The request kinds a rule can aim at (the register protocol's requests).
enum class RequestKind { WordRead, WordWrite, FifoRead, FifoWrite, DataWrite, Other };
// Scenario names of the kinds ("word_read", ...); null for Other.
const char* requestKindName(RequestKind kind);

struct FaultRule {
    enum Action {
        Refuse,    // answered NACK (DNACK for FREAD and DWRITE)
        Drop,      // never answered
        Late,      // answered delay_ms late
        Mismatch,  // count answers with an older TNS sent first
        Text,      // count device text messages sent first
        Overlong,  // a FIFO read's answer announces 4 words more than asked
        Stall,     // the OUT endpoint halts: this transfer and the next ones
                   // stall until the host resets the pipe
    } action = Refuse;

    // ---- aim ----
    std::optional<RequestKind> kind;   // only requests of this kind
    std::optional<bool> fx3;           // only the controller channel (true) or the main one
    std::optional<uint32_t> address;   // only requests to this register address
    int afterOpens = 0;     // armed once this many handles have carried requests
    int afterRequests = 0;  // then this many requests (of any kind) pass untouched
    int nth = 1;            // the first matching request hit is the nth
    int times = 1;          // matching requests hit from there; -1: no limit
    int forMs = 0;          // >0: hits stop this long after the first hit

    // ---- parameters ----
    int delayMs = 0;     // Late
    int count = 1;       // Mismatch, Text
    std::string text;    // Text

    // ---- progress (kept in snapshots) ----
    bool armed = false;
    int passed = 0;         // requests let through after arming
    int matched = 0;        // matching requests seen
    int hits = 0;
    int64_t windowEndMs = -1;
};

// Faults of the video and audio streams ("faults": {"stream": {...}}), each
// aimed at a frame (or packet) number of every capture; -1: none.
struct StreamFaults {
    int64_t garbageFrame = -1;     // garbage bytes (no sync word in them) before this frame's header
    uint32_t garbageBytes = 100;
    int64_t truncatedFrame = -1;   // this frame carries half its pixel data
    int64_t resolutionFrame = -1;  // this frame's header gives half the width and height
    int64_t lostSyncFrame = -1;    // this frame's header has no sync word
    int64_t dsbStatus = -1;        // DSB_STATUS reads this while capturing
    int64_t videoStallAfter = -1;  // the video stream stops after this many frames
    int64_t audioStallAfter = -1;  // the audio stream stops after this many packets
    int64_t audioChangeAfter = -1; // packets from this one on change the sampling rate
};

// Fault injection of one instrument, switchable per scenario and at run
// time (Simulator::edit).
struct Faults {
    int refuse = 0;                     // next N requests answered NACK (DNACK for data)
    std::set<uint32_t> refuseAddresses; // always refused
    int mismatchBefore = 0;             // answers with an older TNS sent before each of the next N answers
    int mismatchCount = 1;              // how many such answers each time
    int textBefore = 0;                 // text messages before each of the next N answers
    int textCount = 1;                  // how many text messages each time
    std::string text = "hello from the device";
    int drop = 0;                       // next N answers are never sent
    int lateMs = 0;                     // every answer delivered this late
    int overlongReply = 0;              // next N FIFO answers announce more words than asked
    bool refuseTransfers = false;       // every bulk transfer fails (stall)
    bool fx3Silent = false;             // the controller channel never answers
    std::vector<FaultRule> plan;        // aimed rules, in order
    StreamFaults stream;                // video and audio stream faults
    int edidShort = 0;                  // next N EDID FIFO reads deliver half the words asked
    std::vector<std::pair<uint32_t, uint32_t>> dpcdRefuse;  // DPCD address ranges (first, last) refused
    int crcSurplus = 0;                 // the current CRCs collect this many entries more than asked
};

// What is known of a request when it reaches the device.
struct RequestInfo {
    RequestKind kind = RequestKind::Other;
    bool fx3 = false;       // arrived on the controller channel
    uint32_t address = 0;
    int opens = 0;          // handles that have carried requests so far
    int64_t nowMs = 0;
};

// What happens to one request and its answer.
struct Effects {
    bool stall = false;
    bool refuse = false;
    bool drop = false;
    bool overlong = false;
    int delayMs = 0;
    int mismatches = 0;
    std::vector<std::string> texts;  // one device text message each, in order
};

// Every request that reaches the device: advances the rules' counters and
// returns the effects of the rules that hit it.
Effects planRequest(Faults& faults, const RequestInfo& request);
// A request the device is about to carry out: true when the flat counters
// refuse it ("refuse", "refuse_addresses"); uses up one "refuse".
bool flatRefuses(Faults& faults, uint32_t address);
// An answer about to leave the device: adds the flat per-answer faults
// ("drop", "text_before", "mismatch_before", "late_ms") to effects, using up
// their counters.
void flatAnswer(Faults& faults, Effects& effects);
// A FIFO read about to be answered with data: true when its answer is to be
// overlong (a rule hit it, or "overlong_reply" is used up by one).
bool overlongAnswer(Faults& faults, const Effects& effects);

}  // namespace vkvx::sim
