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

const char* const kModels[] = {"KVX-E LV", "KVX-E MLC", "KVX-F VX1"};
const char* const kCalls[] = {"reset",          "purge",        "timeouts", "latency_timer", "bit_mode",
                              "usb_parameters", "flow_control", "chars",    "queue_status",  "read",
                              "write"};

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

void parseFaults(const json& j, const std::string& where, FtdiFaults& f)
{
    Object o(j, where);
    o.boolean("absent", f.absent);
    o.boolean("held", f.held);
    o.integer("sync_misses", f.syncMisses, 0, 100);
    if (const json* d = o.find("data")) f.data = parseChannelFaults(*d, o.path("data"));
    if (const json* c = o.find("control")) f.control = parseChannelFaults(*c, o.path("control"));
    o.finish();
}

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
    int wrong = -1;
    if (o.integer("wrong_idcode", wrong, 0, 9) && size_t(wrong) >= c.parts.size()) {
        throw Bad(o.name("wrong_idcode") + " must be below the number of parts (" + std::to_string(c.parts.size()) +
                  ")");
    }
    c.wrongIdcode = wrong;
    o.boolean("never_conf_done", c.neverConfDone);
    o.finish();
}

FtdiInstrumentSetup parseInstrument(const json& j, const std::string& where)
{
    Object o(j, where);
    FtdiInstrumentSetup in;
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
        for (char ch : in.serial) {
            if (ch < 0x21 || ch > 0x7E) throw Bad(o.name("serial") + " must be printable ASCII without spaces");
        }
    }
    o.integer("revision", in.revision, 0, 7);
    o.integer("fpgas", in.fpgas, 1, 4);
    o.boolean("chain_head", in.chainHead);
    if (o.string("firmware", in.firmware) && in.firmware.size() != 4) {
        throw Bad(o.name("firmware") + " must be a firmware identifier of 4 characters");
    }
    if (const json* c = o.find("chain")) {
        parseChain(*c, o.path("chain"), in.chain);
        in.hasChain = true;
    }
    if (const json* f = o.find("faults")) parseFaults(*f, o.path("faults"), in.faults);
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
        FtdiInstrumentSetup in = parseInstrument((*it)[i], where);
        for (const FtdiInstrumentSetup& other : all) {
            if (other.serial == in.serial) {
                throw Bad(where + ": serial " + inQuotes(in.serial) + " is already taken by another instrument");
            }
        }
        all.push_back(std::move(in));
    }
    return all;
}

}  // namespace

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
