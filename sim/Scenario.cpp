/*
 * Turns the text of a scenario (JSON) into a list of simulated instruments, or into one error
 * message that names the scenario and the path of the offending key. parseScenario first bounds
 * the nesting, then parses with a callback that spots keys repeated within one object, and hands
 * each entry of "instruments" to parseInstrument. That function reads its keys through
 * scenario::Object and passes nested objects to the parsers of faults, connections, PD controller,
 * memory and test sets. Every rejection is thrown as Bad and caught once, in parseScenario. The
 * file also holds the serial an instrument reports and equality of Connections.
 */
#include "Scenario.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "ScenarioObject.h"
#include "ftdi/FtdiScenario.h"

namespace vkvx::sim {

// Without a descriptor serial, a serial of at least 12 characters is reported with each adjacent
// pair swapped: "ABCDEFGHIJKL" becomes "BADCFEHGJILK". With an odd length, the last character
// stays in place, since the loop needs i + 1 inside the string; shorter serials come back
// unchanged.
std::string Instrument::reportedSerial() const
{
    if (!descriptorSerial.empty()) return descriptorSerial;
    std::string s = serial;
    if (s.size() >= 12) {
        for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    }
    return s;
}

namespace {

// Compares all five link fields; the per-lane vectors compare element by element, so {2,1,0,0} and
// {2,1} differ.
bool sameLink(const DpLink& a, const DpLink& b)
{
    return a.lanes == b.lanes && a.bitRate == b.bitRate && a.voltageSwing == b.voltageSwing &&
           a.preEmphasis == b.preEmphasis && a.linkFlags == b.linkFlags;
}

// Field-by-field comparison of state, link, video and audio; the input's sink memory (EDID) is not
// part of it, and only the three generator parameters compared by std::equal are.
bool sameInput(const Input& a, const Input& b)
{
    const pattern::VideoFormat &f = a.video.format, &g = b.video.format;
    const pattern::AudioFormat &p = a.audio.format, &q = b.audio.format;
    return a.plugged == b.plugged && a.signal == b.signal && a.locked == b.locked && a.hpd == b.hpd &&
           sameLink(a.link, b.link) && a.video.present == b.video.present && f.width == g.width &&
           f.height == g.height && f.bitsPerPixel == g.bitsPerPixel && f.encoding == g.encoding &&
           f.packing == g.packing && a.video.fps == b.video.fps && a.video.interlaced == b.video.interlaced &&
           a.video.htotal == b.video.htotal && a.video.vtotal == b.video.vtotal &&
           a.video.attributeBits == b.video.attributeBits && a.video.hsync == b.video.hsync &&
           a.video.vsync == b.video.vsync && a.video.hstart == b.video.hstart && a.video.vstart == b.video.vstart &&
           a.video.generatorPattern == b.video.generatorPattern &&
           std::equal(a.video.generatorParams, a.video.generatorParams + 3, b.video.generatorParams) &&
           a.loopback == b.loopback && a.audio.present == b.audio.present &&
           p.rate == q.rate && p.bits == q.bits && p.channels == q.channels && p.toneHz == q.toneHz &&
           p.amplitude == q.amplitude;
}

}  // namespace

// Inputs are compared in full, but outputs only by plugged state and link, so two Connections
// whose outputs differ only in EDID are equal.
bool operator==(const Connections& a, const Connections& b)
{
    return sameInput(a.hdmiIn, b.hdmiIn) && sameInput(a.dpIn, b.dpIn) && sameInput(a.dviIn, b.dviIn) &&
           sameInput(a.spdifIn, b.spdifIn) && a.hdmiOut.plugged == b.hdmiOut.plugged &&
           sameLink(a.hdmiOut.link, b.hdmiOut.link) && a.dpOut.plugged == b.dpOut.plugged &&
           sameLink(a.dpOut.link, b.dpOut.link);
}

namespace {

using json = nlohmann::json;
using scenario::Bad;
using scenario::inQuotes;
using scenario::Object;

// Checked by nesting() on the raw text before the JSON parser sees it, so deeper input is rejected
// without being parsed.
constexpr int kMaxDepth = 64;
// Highest DPCD address (20 bits); dpcd_refuse ranges must end at or below it.
constexpr uint32_t kDpcdLast = 0xFFFFF;
// Bounds for fields stored as int, typed int64_t to match the integer bounds Object takes; kMaxU32
// does the same for uint32_t fields.
constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// The only endpoint addresses accepted; the decimal list in endpointAddress's message (1, 129, 3,
// 131, 132, 133) must be kept in step with it.
const uint8_t kEndpoints[] = {0x01, 0x81, 0x03, 0x83, 0x84, 0x85};

// Deepest nesting of arrays and objects in text (strings skipped).
int nesting(const std::string& text)
{
    // Counts opening and closing brackets outside strings; a backslash makes the next string
    // character inert, so "\"]" cannot end the string or close a level. Example:
    // {"a":[1,{"b":"]"}]} gives 3, the "]" inside the string being ignored.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}


// Returns the matching byte or throws; callers pass -1 for keys that are not numbers, which always
// throws.
uint8_t endpointAddress(int64_t a, const std::string& what)
{
    for (uint8_t e : kEndpoints) {
        if (a == e) return e;
    }
    throw Bad(what + ": " + std::to_string(a) +
              " is not an endpoint of the instrument (1, 129, 3, 131, 132 or 133)");
}

// Builds one aimed rule. The indexes from choice() are cast to enums, so the actions list must
// keep the order Refuse..Stall of FaultRule::Action and the kinds list the order of RequestKind;
// Other has no name and cannot be aimed at.
FaultRule parseRule(const json& j, const std::string& where)
{
    Object o(j, where);
    FaultRule r;
    int action = 0;
    static const std::vector<const char*> actions = {"refuse", "drop", "late", "mismatch", "text", "overlong",
                                                     "stall"};
    o.need("do");
    o.choice("do", actions, &action);
    r.action = FaultRule::Action(action);

    int kind = 0;
    static const std::vector<const char*> kinds = {"word_read", "word_write", "fifo_read", "fifo_write",
                                                   "data_write"};
    if (o.choice("kind", kinds, &kind)) r.kind = RequestKind(kind);
    int channel = 0;
    // Index 1 is "fx3", so the rule aims at the controller channel; "main" sets fx3 to false, and
    // leaving "channel" out aims at both.
    if (o.choice("channel", {"main", "fx3"}, &channel)) r.fx3 = channel == 1;
    if (const json* a = o.find("address")) r.address = Object::address(*a, o.name("address"));
    o.integer("nth", r.nth, 1, kMaxInt);
    // Whether "times" was written matters below: it conflicts with "always" and stops "for_ms"
    // from lifting the limit.
    bool timesGiven = o.integer("times", r.times, 1, kMaxInt);
    bool always = false;
    o.boolean("always", always);
    if (always && timesGiven) throw Bad(o.name("times") + " and \"always\" exclude each other");
    o.integer("for_ms", r.forMs, 1, kMaxInt);
    // No limit (-1) for "always", or for a "for_ms" without "times", leaving the window alone to
    // end the hits. Example: {"for_ms": 500} gives times -1; {"for_ms": 500, "times": 3} keeps 3.
    if (always || (r.forMs > 0 && !timesGiven)) r.times = -1;
    // "after" is an object of its own; either count left out stays 0, arming the rule at once.
    if (const json* after = o.find("after")) {
        Object a(*after, o.path("after"));
        a.integer("opens", r.afterOpens, 0, kMaxInt);
        a.integer("requests", r.afterRequests, 0, kMaxInt);
        a.finish();
    }

    // Parameters, each only with the action it belongs to.
    auto only = [&](const char* key, bool applies, const char* to) {
        if (!applies && j.contains(key)) throw Bad(o.name(key) + " applies to " + to + " only");
    };
    only("delay_ms", r.action == FaultRule::Late, "\"late\"");
    only("count", r.action == FaultRule::Mismatch || r.action == FaultRule::Text, "\"mismatch\" and \"text\"");
    only("text", r.action == FaultRule::Text, "\"text\"");
    // "late" requires delay_ms, at least 1; for other actions delayMs stays 0.
    if (r.action == FaultRule::Late) {
        o.need("delay_ms");
        o.integer("delay_ms", r.delayMs, 1, kMaxInt);
    }
    // Read for every action, but the checks above have already refused count and text where they
    // do not apply.
    o.integer("count", r.count, 1, 1000);
    // FaultRule's own default text is empty, so the rule's default message is set here before
    // "text" may replace it.
    r.text = "hello from the device";
    o.string("text", r.text);
    // An overlong answer only makes sense for FIFO reads: a rule without "kind" is narrowed to
    // fifo_read, and any other kind is rejected.
    if (r.action == FaultRule::Overlong) {
        if (r.kind && *r.kind != RequestKind::FifoRead) {
            throw Bad(o.name("kind") + " of an \"overlong\" rule must be \"fifo_read\"");
        }
        r.kind = RequestKind::FifoRead;
    }
    o.finish();
    return r;
}

// Writes into f in place: refuse_addresses and dpcd_refuse entries are added to what f holds, and
// plan rules are appended in their order in the array.
void parseFaults(const json& j, const std::string& where, Faults& f)
{
    Object o(j, where);
    o.integer("refuse", f.refuse, 0, kMaxInt);
    if (const json* a = o.array("refuse_addresses")) {
        for (size_t i = 0; i < a->size(); ++i) {
            // A std::set, so an address listed twice is kept once.
            f.refuseAddresses.insert(Object::address((*a)[i], o.name("refuse_addresses") + " entry " + std::to_string(i)));
        }
    }
    o.integer("mismatch_before", f.mismatchBefore, 0, kMaxInt);
    o.integer("mismatch_count", f.mismatchCount, 1, 1000);
    o.integer("text_before", f.textBefore, 0, kMaxInt);
    o.integer("text_count", f.textCount, 1, 1000);
    o.string("text", f.text);
    o.integer("drop", f.drop, 0, kMaxInt);
    o.integer("late_ms", f.lateMs, 0, kMaxInt);
    o.integer("overlong_reply", f.overlongReply, 0, kMaxInt);
    o.boolean("refuse_transfers", f.refuseTransfers);
    o.boolean("fx3_silent", f.fx3Silent);
    if (const json* stream = o.find("stream")) {
        Object st(*stream, o.path("stream"));
        StreamFaults& sf = f.stream;
        st.integer("garbage_frame", sf.garbageFrame, -1, kMaxInt);
        // Garbage ahead of a frame header is 1 to 65536 bytes; -1 is not allowed here, unlike the
        // frame numbers.
        st.integer("garbage_bytes", sf.garbageBytes, 1, 65536);
        st.integer("truncated_frame", sf.truncatedFrame, -1, kMaxInt);
        st.integer("resolution_frame", sf.resolutionFrame, -1, kMaxInt);
        st.integer("lost_sync_frame", sf.lostSyncFrame, -1, kMaxInt);
        // The full 32-bit range is allowed, with -1 meaning DSB_STATUS is not overridden.
        st.integer("dsb_status", sf.dsbStatus, -1, kMaxU32);
        st.integer("video_stall_after", sf.videoStallAfter, -1, kMaxInt);
        st.integer("audio_stall_after", sf.audioStallAfter, -1, kMaxInt);
        st.integer("audio_change_after", sf.audioChangeAfter, -1, kMaxInt);
        st.finish();
    }
    o.integer("edid_short", f.edidShort, 0, kMaxInt);
    // At most 1024 surplus CRC entries.
    o.integer("crc_surplus", f.crcSurplus, 0, 1024);
    if (const json* ranges = o.array("dpcd_refuse")) {
        // An address, or [first, last], of the DPCD (20 bits).
        for (size_t i = 0; i < ranges->size(); ++i) {
            const std::string what = o.name("dpcd_refuse") + " entry " + std::to_string(i);
            const json& e = (*ranges)[i];
            uint32_t first = 0, last = 0;
            // An array must be exactly [first, last]; a bare address becomes the one-address range
            // [a, a].
            if (e.is_array()) {
                if (e.size() != 2) throw Bad(what + " must be an address or [first, last]");
                first = Object::address(e[0], what);
                last = Object::address(e[1], what);
            } else {
                first = last = Object::address(e, what);
            }
            // Both ends are checked after reading: [0x300, 0x200] fails because first is above
            // last, and [0x200, 0x100000] because last passes 0xFFFFF.
            if (last > kDpcdLast || first > last) {
                throw Bad(what + " must lie in the DPCD (0 to 0xFFFFF), first not above last");
            }
            f.dpcdRefuse.emplace_back(first, last);
        }
    }
    if (const json* plan = o.array("plan")) {
        for (size_t i = 0; i < plan->size(); ++i) {
            f.plan.push_back(parseRule((*plan)[i], o.path("plan") + "[" + std::to_string(i) + "]"));
        }
    }
    o.finish();
}

// Up to four per-lane values 0..3 (voltage swing, pre-emphasis).
void parseLanes(Object& o, const char* key, std::vector<uint32_t>& out)
{
    const json* a = o.array(key);
    if (!a) return;
    if (a->size() > 4) throw Bad(o.name(key) + " holds at most 4 lanes");
    out.assign(4, 0);
    for (size_t i = 0; i < a->size(); ++i) {
        out[i] = uint32_t(Object::integerValue((*a)[i], o.name(key) + " entry " + std::to_string(i), 0, 3));
    }
}

void parseLink(Object& o, DpLink& link, bool sink)
{
    // The range 1..4 is checked first, then 3 is refused.
    if (o.integer("lanes", link.lanes, 1, 4) && link.lanes == 3) throw Bad(o.name("lanes") + " must be 1, 2 or 4");
    o.integer("bit_rate", link.bitRate, 1, 255);
    parseLanes(o, "voltage_swing", link.voltageSwing);
    parseLanes(o, "pre_emphasis", link.preEmphasis);
    // link_flags is read only for sinks (inputs); passing false leaves the key unread for outputs.
    if (sink) o.integer("link_flags", link.linkFlags, 0, 7);
}

// A video object marks the source present even when empty; the format is checked by
// pattern::unsupported only after all keys are read, and any non-empty reason rejects it.
VideoSource parseVideo(const json& j, const std::string& where)
{
    Object o(j, where);
    VideoSource v;
    v.present = true;
    pattern::VideoFormat& f = v.format;
    o.integer("width", f.width, 1, 8192);
    o.integer("height", f.height, 1, 8192);
    o.integer("fps", v.fps, 1, 240);
    o.boolean("interlaced", v.interlaced);
    o.integer("encoding", f.encoding, 0, kMaxU32);
    o.integer("bits_per_pixel", f.bitsPerPixel, 0, kMaxU32);
    // Without "packing", 36 and 48 bits per pixel default to packing 1 and every other depth to 0.
    if (!o.integer("packing", f.packing, 0, 3)) f.packing = f.bitsPerPixel == 36 || f.bitsPerPixel == 48 ? 1 : 0;
    int patternIndex = 0;
    // "bars" is the only pattern accepted; the index is not stored.
    o.choice("pattern", {"bars"}, &patternIndex);
    o.integer("htotal", v.htotal, 0, 65535);
    o.integer("vtotal", v.vtotal, 0, 65535);
    o.integer("attribute_bits", v.attributeBits, 0, kMaxU32);
    o.finish();
    std::string why = pattern::unsupported(f);
    if (!why.empty()) throw Bad(where + ": " + why);
    return v;
}

AudioSource parseAudio(const json& j, const std::string& where)
{
    Object o(j, where);
    AudioSource a;
    a.present = true;
    pattern::AudioFormat& f = a.format;
    // rateCode and bitCode give 0 for values they do not know, which is what rejects them here.
    if (o.integer("rate", f.rate, 0, kMaxU32) && pattern::rateCode(f.rate) == 0) {
        throw Bad(o.name("rate") + " must be 32000, 44100, 48000, 88200, 96000, 176400 or 192000");
    }
    if (o.integer("bits", f.bits, 0, kMaxU32) && pattern::bitCode(f.bits) == 0) {
        throw Bad(o.name("bits") + " must be 16, 20 or 24");
    }
    // channels is read before tone_hz, so the count of tones is checked against the value given
    // here or the default.
    o.integer("channels", f.channels, 1, 8);
    if (const json* tones = o.array("tone_hz")) {
        if (tones->size() != f.channels) {
            throw Bad(o.name("tone_hz") + " must give one frequency per channel (" + std::to_string(f.channels) + ")");
        }
        for (size_t i = 0; i < tones->size(); ++i) {
            // Each tone must lie below half the rate: with rate 48000, tones 1 to 24000 are
            // accepted.
            f.toneHz[i] = uint32_t(Object::integerValue((*tones)[i], o.name("tone_hz") + " entry " + std::to_string(i),
                                                        1, f.rate / 2));
        }
    }
    o.integer("amplitude", f.amplitude, 0, 32767);
    o.finish();
    return a;
}

// "edid": "default", the bytes (whole 128-byte blocks, at most the memory),
// or {"extensions": n} (the default EDID with n CTA-861 extension blocks).
void parseEdid(Object& o, SinkMemory& m)
{
    const json* e = o.find("edid");
    if (!e) return;
    const std::string what = o.name("edid");
    if (e->is_string()) {
        if (e->get<std::string>() != "default") throw Bad(what + " must be \"default\", an array of bytes or an object");
    } else if (e->is_array()) {
        if (e->empty() || e->size() % 128 != 0 || e->size() > kEdidBytes) {
            throw Bad(what + " must hold whole 128-byte blocks, 128 to " + std::to_string(kEdidBytes) + " bytes");
        }
        for (size_t i = 0; i < e->size(); ++i) {
            m.edidGiven.push_back(uint8_t(Object::integerValue((*e)[i], what + " entry " + std::to_string(i), 0, 255)));
        }
    } else if (e->is_object()) {
        Object x(*e, o.path("edid"));
        x.integer("extensions", m.edidExtensions, 0, int64_t(kEdidBytes / 128 - 1));
        x.finish();
    } else {
        throw Bad(what + " must be \"default\", an array of bytes or an object");
    }
}

// output names the output that may loop back into this input; when it is null (DVI, S/PDIF),
// "loopback" is not read at all. Any input given in the scenario is plugged.
Input parseInput(const json& j, const std::string& where, bool dp, const char* output = nullptr)
{
    Object o(j, where);
    Input in;
    in.plugged = true;
    parseEdid(o, in.memory);
    std::string loop;
    if (output && o.string("loopback", loop)) {
        if (loop != output) throw Bad(o.name("loopback") + " must be \"" + output + "\"");
        // A looped-back input gets its video from the output, so its own "video" is refused.
        if (j.contains("video")) throw Bad(where + ": a looped-back input takes its video from " + output);
        in.loopback = true;
    }
    if (const json* v = o.find("video")) in.video = parseVideo(*v, o.path("video"));
    if (const json* a = o.find("audio")) in.audio = parseAudio(*a, o.path("audio"));
    o.boolean("signal", in.signal);
    o.boolean("locked", in.locked);
    o.integer("hpd", in.hpd, 0, kMaxU32);
    if (dp) parseLink(o, in.link, true);
    o.finish();
    return in;
}

// Plugged unless "sink": false; the EDID and link are read either way.
Output parseOutput(const json& j, const std::string& where, bool dp)
{
    Object o(j, where);
    Output out;
    out.plugged = true;
    o.boolean("sink", out.plugged);
    parseEdid(o, out.memory);
    if (dp) parseLink(o, out.link, false);
    o.finish();
    return out;
}

// Inputs and outputs left out keep the defaults of Connections; the loopback rules below run only
// after every key has been read.
void parseConnections(const json& j, const std::string& where, Connections& c)
{
    Object o(j, where);
    if (const json* v = o.find("hdmi_in")) c.hdmiIn = parseInput(*v, o.path("hdmi_in"), false, "hdmi_out");
    if (const json* v = o.find("dp_in")) c.dpIn = parseInput(*v, o.path("dp_in"), true, "dp_out");
    if (const json* v = o.find("dvi_in")) c.dviIn = parseInput(*v, o.path("dvi_in"), false);
    if (const json* v = o.find("spdif_in")) {
        c.spdifIn = parseInput(*v, o.path("spdif_in"), false);
        // An S/PDIF input with any "video" object is refused, since parseVideo always marks video
        // present.
        if (c.spdifIn.video.present) throw Bad(o.path("spdif_in") + ": an S/PDIF input carries audio only");
    }
    if (const json* v = o.find("hdmi_out")) c.hdmiOut = parseOutput(*v, o.path("hdmi_out"), false);
    if (const json* v = o.find("dp_out")) c.dpOut = parseOutput(*v, o.path("dp_out"), true);
    o.finish();
    // A looped-back output drives the instrument's own input: that input is
    // its sink, over the input's link.
    if (c.hdmiIn.loopback) {
        if (j.contains("hdmi_out")) throw Bad(o.path("hdmi_out") + " is looped back into hdmi_in");
        c.hdmiOut.plugged = true;
    }
    if (c.dpIn.loopback) {
        if (j.contains("dp_out")) throw Bad(o.path("dp_out") + " is looped back into dp_in");
        c.dpOut.plugged = true;
        // The DP output takes the input's link; the flags are cleared because they are read only
        // for sinks and describe the input side.
        c.dpOut.link = c.dpIn.link;
        c.dpOut.link.linkFlags = 0;
    }
}

// The PD controller's register window and the register whose bits 8..15 hold the pin assignment.
constexpr uint32_t kPdFirst = 0xE00, kPdLast = 0xE3F, kPinRegister = 0xE33;
constexpr size_t kMaxConfigWords = 256;
constexpr size_t kMaxBlocks = 16;
// Memory block lengths are rounded up to multiples of this.
constexpr uint64_t kBlockRounding = 12288;

// Register keys are parsed as addresses from the key strings; JSON duplicates are already caught
// by parseScenario, so the count check catches two different key strings that Object::address maps
// to one address.
void parsePd(const json& j, const std::string& where, PdController& pd)
{
    Object o(j, where);
    pd.present = true;
    o.integer("version", pd.version, 0, kMaxU32);
    if (const json* regs = o.find("registers")) {
        Object r(*regs, o.path("registers"));
        for (auto it = regs->begin(); it != regs->end(); ++it) {
            std::string what = r.name(it.key());
            uint32_t a = Object::address(json(it.key()), "key " + what);
            if (a < kPdFirst || a > kPdLast) {
                throw Bad("key " + what + " must be a register of the PD controller, 0xE00 to 0xE3F");
            }
            r.find(it.key());
            if (pd.regs.count(a)) throw Bad("key " + what + ": register given twice");
            pd.regs[a] = uint32_t(Object::integerValue(it.value(), what, 0, kMaxU32));
        }
        r.finish();
    }
    uint32_t pin = 0;
    // Replaces bits 8..15 of register 0xE33 and keeps the rest: pin 4 on 0x12345678 gives
    // 0x12340478. Runs after "registers", so it overrides those bits given there.
    if (o.integer("pin_assignment", pin, 0, 255)) pd.regs[kPinRegister] = (pd.regs[kPinRegister] & ~0xFF00u) | pin << 8;
    o.finish();
}

// Blocks are laid end to end from 132714496 (KVX-Q10) or 4096, each rounded up to a multiple of
// 12288: lengths 1 and 12289 become 12288 and 24576. A block that would pass "total" is refused.
void parseMemory(const json& j, const std::string& where, const std::string& model, Memory& m)
{
    Object o(j, where);
    o.integer("total", m.total, 0, kMaxU32);
    if (const json* blocks = o.array("blocks")) {
        if (blocks->size() > kMaxBlocks) throw Bad(o.name("blocks") + " holds at most 16 blocks");
        uint64_t start = model == "KVX-Q10" ? 132714496 : 4096;
        for (size_t i = 0; i < blocks->size(); ++i) {
            uint64_t length = uint64_t(
                Object::integerValue((*blocks)[i], o.name("blocks") + " entry " + std::to_string(i), 1, kMaxU32));
            length = (length + kBlockRounding - 1) / kBlockRounding * kBlockRounding;
            // total is read before the blocks, so the check uses the value given in this object,
            // or else the one set before the call.
            if (start + length > m.total) {
                throw Bad(o.name("blocks") + " entry " + std::to_string(i) + " ends beyond the memory (" +
                          std::to_string(m.total) + " bytes)");
            }
            MemoryBlock b;
            b.start = start;
            b.length = length;
            m.blocks.push_back(b);
            start += length;
        }
    }
    o.finish();
}

DeviceTest parseTest(const json& j, const std::string& where, size_t index)
{
    Object o(j, where);
    DeviceTest t;
    // Default name from the test's index within its set.
    t.name = "test " + std::to_string(index);
    o.string("name", t.name);
    if (const json* config = o.array("config")) {
        if (config->size() > kMaxConfigWords) throw Bad(o.name("config") + " holds at most 256 words");
        for (size_t i = 0; i < config->size(); ++i) {
            t.config.push_back(
                uint32_t(Object::integerValue((*config)[i], o.name("config") + " entry " + std::to_string(i), 0, kMaxU32)));
        }
    }
    o.integer("duration_ms", t.durationMs, 0, kMaxInt);
    o.string("log", t.log);
    o.boolean("never_ends", t.neverEnds);
    o.integer("short_result", t.shortResult, 0, kMaxInt);
    o.finish();
    return t;
}

TestSet parseTestSet(const json& j, const std::string& where)
{
    Object o(j, where);
    TestSet set;
    o.need("id");
    // The id is required and fits 16 bits; the default name below uses it.
    o.integer("id", set.id, 0, 0xFFFF);
    set.name = "set " + std::to_string(set.id);
    o.string("name", set.name);
    o.integer("port", set.port, 0, kMaxU32);
    o.need("tests");
    const json* tests = o.array("tests");
    if (tests->size() > 256) throw Bad(o.name("tests") + " holds at most 256 tests (a test index is one byte)");
    for (size_t i = 0; i < tests->size(); ++i) {
        set.tests.push_back(parseTest((*tests)[i], o.path("tests") + "[" + std::to_string(i) + "]", i));
    }
    o.finish();
    return set;
}

// Reads one instrument; lists that are given (endpoints, front_ends, images) replace the defaults
// instead of adding to them.
Instrument parseInstrument(const json& j, const std::string& where)
{
    Object o(j, where);
    Instrument in;
    o.string("model", in.model);
    o.string("serial", in.serial);
    o.string("descriptor_serial", in.descriptorSerial);
    int needs = 0;
    if (o.choice("needs", {"none", "port_reset", "fpga_reset", "image1"}, &needs)) {
        in.needs = Instrument::Needs(needs);
    }
    if (const json* eps = o.array("endpoints")) {
        in.endpoints.clear();
        for (size_t i = 0; i < eps->size(); ++i) {
            std::string what = o.name("endpoints") + " entry " + std::to_string(i);
            uint8_t a = endpointAddress(Object::integerValue((*eps)[i], what, 0, 255), what);
            // insert reports a duplicate, which is refused.
            if (!in.endpoints.insert(a).second) throw Bad(what + ": endpoint " + std::to_string(a) + " listed twice");
        }
    }
    o.integer("endpoints_after_resets", in.endpointsAfterResets, 0, kMaxInt);
    if (const json* sizes = o.find("packet_sizes")) {
        Object s(*sizes, o.path("packet_sizes"));
        for (auto it = sizes->begin(); it != sizes->end(); ++it) {
            std::string what = s.name(it.key());
            int64_t a = -1;
            try {
                size_t used = 0;
                // Keys must be decimal endpoint numbers written out in full: "129" gives 0x81,
                // while "129x" (not wholly used) and "abc" (stoll throws) become -1 and are
                // refused by endpointAddress.
                a = std::stoll(it.key(), &used, 10);
                if (used != it.key().size()) a = -1;
            } catch (const std::exception&) {
                a = -1;
            }
            uint8_t address = endpointAddress(a, "key " + what);
            s.find(it.key());
            const json& v = it.value();
            if (!v.is_array() || v.size() != 2) {
                throw Bad(what + " must be [wMaxPacketSize, bMaxBurst]");
            }
            uint16_t size = uint16_t(Object::integerValue(v[0], what + " wMaxPacketSize", 1, 1024));
            uint8_t burst = uint8_t(Object::integerValue(v[1], what + " bMaxBurst", 0, 15));
            in.packetSizes[address] = {size, burst};
        }
        s.finish();
    }
    o.boolean("directory", in.directory);
    o.integer("directory_count", in.directoryCount, 0, kMaxU32);
    o.boolean("dsb", in.dsb);
    if (const json* types = o.array("absent_modules")) {
        for (size_t i = 0; i < types->size(); ++i) {
            in.absentModules.insert(uint32_t(Object::integerValue(
                (*types)[i], o.name("absent_modules") + " entry " + std::to_string(i), 1, 0xFFFF)));
        }
    }
    if (const json* fes = o.array("front_ends")) {
        in.frontEnds.clear();
        for (size_t i = 0; i < fes->size(); ++i) {
            Object f((*fes)[i], o.path("front_ends") + "[" + std::to_string(i) + "]");
            FrontEnd fe;
            f.integer("type", fe.type, 0, kMaxU32);
            f.integer("version", fe.version, 0, kMaxU32);
            f.integer("late_reads", fe.lateReads, 0, kMaxInt);
            f.finish();
            in.frontEnds.push_back(fe);
        }
    }
    o.integer("nios_version", in.niosVersion, 0, kMaxU32);
    o.integer("fx3_version", in.fx3Version, 0, kMaxU32);
    o.integer("fpga_version", in.fpgaVersion, 0, kMaxU32);
    if (const json* images = o.array("images")) {
        if (images->size() > 12) throw Bad(o.name("images") + " holds at most 12 images (the header's entries)");
        in.images.clear();
        for (size_t i = 0; i < images->size(); ++i) {
            in.images.push_back(uint32_t(
                Object::integerValue((*images)[i], o.name("images") + " entry " + std::to_string(i), 0, 15)));
        }
    }
    o.integer("header_format", in.headerFormat, 0, kMaxU32);
    o.integer("package_version", in.packageVersion, 0, kMaxU32);
    // images is read first, so current_image is checked against the list given here, and only when
    // that list is not empty.
    if (o.integer("current_image", in.currentImage, 0, 11) && !in.images.empty() &&
        in.currentImage >= in.images.size()) {
        throw Bad(o.name("current_image") + " must be below the number of images (" +
                  std::to_string(in.images.size()) + ")");
    }
    o.boolean("single_image", in.singleImage);
    o.integer("image_unreadable_ms", in.imageUnreadableMs, 0, kMaxInt);
    int broken = 0;
    // Index 0 stands for "bos" and 1 for "config"; without the key brokenDescriptor keeps its
    // default.
    if (o.choice("broken_descriptor", {"bos", "config"}, &broken)) in.brokenDescriptor = broken ? "config" : "bos";
    o.integer("board_version", in.boardVersion, 0, kMaxU32);
    // Presence defaults by model; false removes the controller and an object makes it present with
    // the given registers.
    in.pd.present = in.model == "KVX-P30" || in.model == "KVX-R20";
    if (const json* pd = o.find("pd_controller")) {
        if (pd->is_boolean() && !pd->get<bool>()) {
            in.pd.present = false;
        } else if (pd->is_object()) {
            parsePd(*pd, o.path("pd_controller"), in.pd);
        } else {
            throw Bad(o.name("pd_controller") + " must be an object or false");
        }
    }
    // Set before "memory" is read, so a scenario's "total" overrides it and blocks are checked
    // against the final value.
    if (in.model == "KVX-Q10") in.memory.total = 0x20000000;
    if (const json* m = o.find("memory")) parseMemory(*m, o.path("memory"), in.model, in.memory);
    if (const json* sets = o.array("test_sets")) {
        if (sets->size() > 64) throw Bad(o.name("test_sets") + " holds at most 64 sets");
        for (size_t i = 0; i < sets->size(); ++i) {
            std::string at = o.path("test_sets") + "[" + std::to_string(i) + "]";
            TestSet set = parseTestSet((*sets)[i], at);
            for (const TestSet& other : in.testSets) {
                // Only the low bytes are compared: ids 0x0101 and 0x0201 clash, while 0x0101 and
                // 0x0102 do not.
                if ((other.id & 0xFF) == (set.id & 0xFF)) {
                    throw Bad(at + ": set identifier " + std::to_string(set.id) + " has the low byte of set " +
                              std::to_string(other.id) + " (names and selection use the low byte)");
                }
            }
            in.testSets.push_back(std::move(set));
        }
    }
    o.integer("test_set_words", in.testSetWords, 3, 16);
    o.integer("output_tpgs", in.outputTpgs, 0, 4);
    if (const json* f = o.find("faults")) parseFaults(*f, o.path("faults"), in.faults);
    o.boolean("unplugged", in.unplugged);
    if (const json* c = o.find("inputs")) {
        parseConnections(*c, o.path("inputs"), in.inputs);
        const Connections& k = in.inputs;
        // Checked after connections are parsed: on a Type-C model, any plugged HDMI, DVI or S/PDIF
        // connector is refused, including an HDMI output forced on by loopback.
        if (in.typeC() && (k.hdmiIn.plugged || k.dviIn.plugged || k.spdifIn.plugged || k.hdmiOut.plugged)) {
            throw Bad(o.path("inputs") + ": " + in.model + " has no HDMI, DVI or S/PDIF connectors (only dp_in, dp_out)");
        }
    }
    o.finish();

    // Startup state follows "needs": PortReset leaves both channels silent, FpgaReset silences
    // only the main one, Image1 answers on both but leaves the image unloaded.
    in.answering = in.needs != Instrument::PortReset && in.needs != Instrument::FpgaReset;
    in.fx3Answering = in.needs != Instrument::PortReset;
    in.imageLoaded = in.needs != Instrument::Image1;
    return in;
}

}  // namespace

// On failure, returns false and writes "name: reason" to error when it is given, leaving
// instruments untouched; on success, instruments is replaced only after every check has passed.
bool parseScenario(const std::string& text, const std::string& name, std::vector<Instrument>* instruments,
                   std::string* error)
{
    try {
        if (nesting(text) > kMaxDepth) throw Bad("nested deeper than " + std::to_string(kMaxDepth) + " levels");
        // A key given twice in one object: the parser would keep the last
        // one silently.
        std::vector<std::vector<std::string>> keys;
        std::string twice;
        // Keeps one list of keys per object being parsed, so the same key in sibling or nested
        // objects is allowed; only the first repeat is recorded, and returning true keeps every
        // value.
        auto watch = [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                keys.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                if (!keys.empty()) keys.pop_back();
            } else if (event == json::parse_event_t::key && !keys.empty() && twice.empty()) {
                std::string k = parsed.get<std::string>();
                for (const auto& seen : keys.back()) {
                    if (seen == k) twice = k;
                }
                keys.back().push_back(k);
            }
            return true;
        };
        json j;
        try {
            j = json::parse(text, watch);
        } catch (const json::exception& e) {
            throw Bad(std::string("not valid JSON: ") + e.what());
        }
        if (!twice.empty()) throw Bad("key " + inQuotes(twice) + " is given twice in one object");
        Object top(j, "");
        const json& list = top.need("instruments");
        if (!list.is_array()) throw Bad(top.name("instruments") + " must be an array");
        std::vector<Instrument> all;
        for (size_t i = 0; i < list.size(); ++i) {
            Instrument in = parseInstrument(list[i], "instruments[" + std::to_string(i) + "]");
            // Serials must be unique across all instruments, an empty one included.
            for (const Instrument& other : all) {
                if (other.serial == in.serial) {
                    throw Bad("instruments[" + std::to_string(i) + "]: serial " + inQuotes(in.serial) +
                              " is already taken by another instrument");
                }
            }
            all.push_back(std::move(in));
        }
        // The FTDI instruments are served by ftdi/FtdiSimulator; checked
        // here too, so that one malformed scenario fails alike everywhere.
        if (top.find("ftdi_instruments")) {
            std::string why;
            if (!ftdi::checkFtdiInstruments(j, &why)) throw Bad(why);
        }
        top.finish();
        *instruments = std::move(all);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = name + ": " + e.what();
        return false;
    }
}

// Reads the whole file into text; on failure, text is left unchanged and the message names the
// path.
bool readScenarioFile(const std::string& path, std::string* text, std::string* error)
{
    std::ifstream f(path);
    if (!f) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    std::stringstream s;
    s << f.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace vkvx::sim
