/*
 * Turns the "ftdi_instruments" array of a scenario into FtdiInstrumentSetup values, one nesting
 * level per function. parseTop walks the array and calls parseInstrument, which hands its "video",
 * "timing", "chain" and "faults" objects to their own parsers; each parser wraps its JSON in a
 * scenario::Object that is given the path its messages report. Every problem is thrown as
 * scenario::Bad and is caught only at the two public entry points, which turn it into false and a
 * message. Checks that span instruments (unique serials and sync cables) run in parseTop once
 * every instrument has been read.
 */
#include "ftdi/FtdiScenario.h"

#include "ScenarioObject.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vkvx::sim::ftdi {

namespace {

using json = nlohmann::json;

using scenario::Bad;
using scenario::inQuotes;
using scenario::Object;

// The product strings "model" accepts; the message in parseInstrument lists the same three by
// hand.
const char* const kModels[] = {"KVX-E LV", "KVX-E MLC", "KVX-F VX1"};
// The names a "fail" list may hold; parseChannelFaults uses this table both to check each entry
// and to list every name, quoted and comma-separated, in its error.
const char* const kCalls[] = {"reset",          "purge",        "timeouts", "latency_timer", "bit_mode",
                              "usb_parameters", "flow_control", "chars",    "queue_status",  "read",
                              "write"};

// Reads one channel's "fail" and "write_limit". A fail entry that is not a string and one that
// names no call in kCalls give the same error, which lists the allowed names; a name given twice
// is kept once because fail is a set. A given write_limit must lie in 0..2^31-1.
ChannelFaults parseChannelFaults(const json& j, const std::string& where)
{
    Object o(j, where);
    ChannelFaults f;
    if (const json* fail = o.array("fail")) {
        for (const json& c : *fail) {
            bool known = false;
            if (c.is_string()) {
                for (const char* k : kCalls) known = known || c.get<std::string>() == k;
            }
            if (!known) {
                std::string all;
                for (const char* k : kCalls) all += (all.empty() ? "" : ", ") + inQuotes(k);
                throw Bad(o.name("fail") + " must list calls among " + all);
            }
            f.fail.insert(c.get<std::string>());
        }
    }
    o.integer("write_limit", f.writeLimit, 0, 0x7FFFFFFF);
    o.finish();
    return f;
}

// One "faults" object fills two structs: absent, held, sync_misses and the data and control
// channel faults go to the chip's FtdiFaults, the rest to the board's BoardFaults, which is why
// the caller passes both.
void parseFaults(const json& j, const std::string& where, FtdiFaults& f, BoardFaults& b)
{
    Object o(j, where);
    o.boolean("absent", f.absent);
    o.boolean("held", f.held);
    o.integer("sync_misses", f.syncMisses, 0, 100);
    o.boolean("never_valid", b.neverValid);
    o.boolean("short_read", b.shortRead);
    o.boolean("format_change", b.formatChange);
    o.boolean("never_locks", b.neverLocks);
    o.boolean("pending_trigger", b.pendingTrigger);
    o.boolean("locked_no_data", b.lockedNoData);
    // Both channels share one parser; o.path gives each nested parser the location its messages
    // report.
    if (const json* d = o.find("data")) f.data = parseChannelFaults(*d, o.path("data"));
    if (const json* c = o.find("control")) f.control = parseChannelFaults(*c, o.path("control"));
    o.finish();
}

// Reads a JTAG chain. "parts" is required and may hold at most 10 non-empty names, each a part
// JtagChain models. wrong_idcode picks one part by index, so with 3 parts it must be 0, 1 or 2;
// its 0..9 range matches the 10-part limit.
void parseChain(const json& j, const std::string& where, ChainSetup& c)
{
    Object o(j, where);
    const json* parts = o.array("parts");
    if (!parts) throw Bad("missing key \"parts\" in " + where);
    if (parts->size() > 10) throw Bad(o.name("parts") + " holds at most 10 parts");
    for (const json& p : *parts) {
        if (!p.is_string() || p.get<std::string>().empty()) {
            throw Bad(o.name("parts") + " must list part names (strings)");
        }
        if (!JtagChain::knownPart(p.get<std::string>())) {
            throw Bad(o.name("parts") + ": part " + inQuotes(p.get<std::string>()) + " is not one the chain models");
        }
        c.parts.push_back(p.get<std::string>());
    }
    o.boolean("broken", c.broken);
    // -1 matches no part index in JtagChain's constructor, so it means every part reports its real
    // IDCODE.
    int wrong = -1;
    if (o.integer("wrong_idcode", wrong, 0, 9) && size_t(wrong) >= c.parts.size()) {
        throw Bad(o.name("wrong_idcode") + " must be below the number of parts (" + std::to_string(c.parts.size()) +
                  ")");
    }
    c.wrongIdcode = wrong;
    o.boolean("never_conf_done", c.neverConfDone);
    o.finish();
}

void parseVideo(const json& j, const std::string& where, VideoSetup& v)
{
    Object o(j, where);
    // width must be a multiple of 8 from 8 to 65528: 1920 passes, 1924 is rejected.
    if (o.integer("width", v.width, 8, 65528) && v.width % 8 != 0) {
        throw Bad(o.name("width") + " must be a multiple of 8 (the picture is split into pixel pairs across up to "
                                    "four FPGAs)");
    }
    o.integer("height", v.height, 1, 65535);
    o.integer("fps", v.fps, 0, 1000);
    o.boolean("connected", v.connected);
    // integer() accepts 1..4 and the test then rules out 3.
    if (o.integer("links", v.links, 1, 4) && v.links == 3) {
        throw Bad(o.name("links") + " must be 1, 2 or 4 (an LVDS panel's links)");
    }
    o.finish();
}

// The timing words of "set" (withAfter false) or "drift" (true).
std::vector<TimingWord> parseTimingWords(const json& list, const std::string& where, bool withAfter)
{
    std::vector<TimingWord> out;
    // Each element is its own object, located as where[i] in messages. lane is read with integer()
    // while the others go through need(), so only lane may be left out; word 0..57 covers the
    // largest block of 58 words, and after_ms, read for a drift only, is capped at 86,400,000 ms.
    for (size_t i = 0; i < list.size(); ++i) {
        Object o(list[i], where + "[" + std::to_string(i) + "]");
        TimingWord w;
        o.integer("lane", w.lane, 0, 7);
        w.word = int(Object::integerValue(o.need("word"), o.name("word"), 0, 57));
        w.value = uint32_t(Object::integerValue(o.need("value"), o.name("value"), 0, 0xFFFFFFFFll));
        if (withAfter) w.afterMs = Object::integerValue(o.need("after_ms"), o.name("after_ms"), 0, 86400000);
        o.finish();
        out.push_back(w);
    }
    return out;
}

// Reads a timing block's size and its two lists; set and drift share one element parser and differ
// only in whether after_ms is read.
void parseTiming(const json& j, const std::string& where, TimingSetup& t)
{
    Object o(j, where);
    o.integer("words", t.words, 1, 58);
    if (const json* set = o.array("set")) t.set = parseTimingWords(*set, o.path("set"), false);
    if (const json* drift = o.array("drift")) t.drift = parseTimingWords(*drift, o.path("drift"), true);
    o.finish();
}

// Reads one instrument. index only seeds the default tag, cycling through 1..15: instrument 0 gets
// 1, instrument 14 gets 15 and instrument 15 wraps to 1 again; an explicit "tag" replaces it
// because it is read later.
FtdiInstrumentSetup parseInstrument(const json& j, const std::string& where, size_t index)
{
    Object o(j, where);
    FtdiInstrumentSetup in;
    in.board.tag = int(index % 15) + 1;
    if (o.string("model", in.model)) {
        bool known = false;
        for (const char* m : kModels) known = known || in.model == m;
        if (!known) {
            throw Bad(o.name("model") + " must be one of \"KVX-E LV\", \"KVX-E MLC\", \"KVX-F VX1\", not " +
                      inQuotes(in.model));
        }
    }
    if (o.string("serial", in.serial)) {
        // D2XX serials of a two-channel chip: at most 15 characters of the
        // chip's serial and the channel letter.
        if (in.serial.size() < 2 || in.serial.size() > 16 || in.serial.back() != 'A') {
            throw Bad(o.name("serial") + " must be 2 to 16 characters ending in \"A\" (the data channel's serial)");
        }
        // Only 0x21..0x7E pass, which is printable ASCII without the space, so "KVX 01A" is
        // rejected.
        for (char ch : in.serial) {
            if (ch < 0x21 || ch > 0x7E) throw Bad(o.name("serial") + " must be printable ASCII without spaces");
        }
    }
    o.integer("revision", in.revision, 0, 7);
    o.integer("fpgas", in.fpgas, 1, 4);
    o.boolean("chain_head", in.chainHead);
    // Only emptiness is checked here; whether the serial belongs to an instrument can be checked
    // only in parseTop, once all are read.
    if (o.string("sync_from", in.syncFrom) && in.syncFrom.empty()) {
        throw Bad(o.name("sync_from") + " must name an instrument's serial");
    }
    if (const json* v = o.find("video")) parseVideo(*v, o.path("video"), in.board.video);
    o.integer("frame_flags", in.board.frameFlags, 0, 3);
    o.integer("tag", in.board.tag, 1, 15);
    if (const json* t = o.find("timing")) parseTiming(*t, o.path("timing"), in.board.timing);
    // firmware is optional, but a given one must be exactly 4 characters; the empty default leaves
    // the FPGAs blank.
    if (o.string("firmware", in.firmware) && in.firmware.size() != 4) {
        throw Bad(o.name("firmware") + " must be a firmware identifier of 4 characters");
    }
    if (const json* c = o.find("chain")) {
        parseChain(*c, o.path("chain"), in.chain);
        // An empty parts list is allowed, so ChainSetup's own fields cannot tell an absent chain
        // from a given one; hasChain does.
        in.hasChain = true;
    }
    if (const json* f = o.find("faults")) parseFaults(*f, o.path("faults"), in.faults, in.board.faults);
    o.finish();
    return in;
}

// The "ftdi_instruments" member of a top-level object.
std::vector<FtdiInstrumentSetup> parseTop(const json& top)
{
    if (!top.is_object()) throw Bad("the scenario must be an object");
    std::vector<FtdiInstrumentSetup> all;
    auto it = top.find("ftdi_instruments");
    if (it == top.end()) return all;
    if (!it->is_array()) throw Bad("\"ftdi_instruments\" at the top level must be an array");
    for (size_t i = 0; i < it->size(); ++i) {
        const std::string where = "ftdi_instruments[" + std::to_string(i) + "]";
        FtdiInstrumentSetup in = parseInstrument((*it)[i], where, i);
        // Serials must differ. Since "serial" defaults to "KVX0001A", a second instrument that
        // leaves it out collides with the first one that did.
        for (const FtdiInstrumentSetup& other : all) {
            if (other.serial == in.serial) {
                throw Bad(where + ": serial " + inQuotes(in.serial) + " is already taken by another instrument");
            }
        }
        all.push_back(std::move(in));
    }
    // The sync cables: each names an instrument of the scenario (itself
    // too: an instrument that drives its own input).
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].syncFrom.empty()) continue;
        bool found = false;
        for (const FtdiInstrumentSetup& other : all) found = found || other.serial == all[i].syncFrom;
        if (!found) {
            throw Bad("\"sync_from\" in ftdi_instruments[" + std::to_string(i) + "] names " +
                      inQuotes(all[i].syncFrom) + ", the serial of no instrument");
        }
    }
    return all;
}

}  // namespace

// The inner catch turns a JSON syntax error into Bad, so it takes the same path as a malformed
// instrument. The outer catch takes every std::exception and prefixes name to the message; *out is
// written only on success.
bool parseFtdiScenario(const std::string& text, const std::string& name, std::vector<FtdiInstrumentSetup>* out,
                       std::string* error)
{
    try {
        json top;
        try {
            top = json::parse(text);
        } catch (const json::exception& e) {
            throw Bad(std::string("not valid JSON: ") + e.what());
        }
        *out = parseTop(top);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = name + ": " + e.what();
        return false;
    }
}

// Runs the same validation on JSON that is already parsed and drops the instruments, since only
// the verdict is needed.
bool checkFtdiInstruments(const nlohmann::json& top, std::string* error)
{
    try {
        parseTop(top);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace vkvx::sim::ftdi
