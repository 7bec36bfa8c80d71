// Reading a scenario's JSON strictly: every key read once, every key left
// unread an error naming it and where it is, every value checked against its
// type and range.  Errors are thrown as Bad with a message that says what is
// wrong and where; the parsers catch them and prefix the file's name.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkvx::sim::scenario {

using json = nlohmann::json;

struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// The keys of one object: each read once, and every key left unread is an
// error that names it and where it is.
class Object {
public:
    Object(const json& j, std::string where) : j_(j), where_(std::move(where))
    {
        if (!j.is_object()) throw Bad((where_.empty() ? "the scenario" : where_) + " must be an object");
    }

    const std::string& where() const { return where_; }
    // Where a member is, for nested objects and arrays.
    std::string path(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }
    // "KEY" in WHERE, for messages about a value.
    std::string name(const std::string& key) const
    {
        return inQuotes(key) + (where_.empty() ? " at the top level" : " in " + where_);
    }

    const json* find(const std::string& key)
    {
        auto it = j_.find(key);
        if (it == j_.end()) return nullptr;
        seen_.push_back(key);
        return &*it;
    }
    const json& need(const std::string& key)
    {
        const json* v = find(key);
        if (!v) throw Bad("missing key " + inQuotes(key) + (where_.empty() ? " at the top level" : " in " + where_));
        return *v;
    }

    template <class T>
    bool integer(const std::string& key, T& out, int64_t min, int64_t max)
    {
        const json* v = find(key);
        if (!v) return false;
        out = T(integerValue(*v, name(key), min, max));
        return true;
    }
    bool boolean(const std::string& key, bool& out)
    {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) throw Bad(name(key) + " must be true or false");
        out = v->get<bool>();
        return true;
    }
    bool string(const std::string& key, std::string& out)
    {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_string()) throw Bad(name(key) + " must be a string");
        out = v->get<std::string>();
        return true;
    }
    // One of the names; its index.
    bool choice(const std::string& key, const std::vector<const char*>& names, int* index)
    {
        std::string s;
        if (!string(key, s)) return false;
        for (size_t i = 0; i < names.size(); ++i) {
            if (s == names[i]) {
                *index = int(i);
                return true;
            }
        }
        std::string all;
        for (size_t i = 0; i < names.size(); ++i) all += (i ? ", " : "") + inQuotes(names[i]);
        throw Bad(name(key) + " must be one of " + all + ", not " + inQuotes(s));
    }
    const json* array(const std::string& key)
    {
        const json* v = find(key);
        if (v && !v->is_array()) throw Bad(name(key) + " must be an array");
        return v;
    }

    // Every key must have been read.
    void finish() const
    {
        for (auto it = j_.begin(); it != j_.end(); ++it) {
            bool known = false;
            for (const auto& k : seen_) known = known || k == it.key();
            if (!known) {
                throw Bad("unknown key " + inQuotes(it.key()) +
                          (where_.empty() ? " at the top level" : " in " + where_));
            }
        }
    }

    static int64_t integerValue(const json& v, const std::string& what, int64_t min, int64_t max)
    {
        int64_t x = 0;
        bool ok = false;
        if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            ok = u <= uint64_t(std::numeric_limits<int64_t>::max());
            x = int64_t(u);
        } else if (v.is_number_integer()) {
            ok = true;
            x = v.get<int64_t>();
        }
        if (!ok || x < min || x > max) {
            throw Bad(what + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        }
        return x;
    }
    // A register address: an integer, or a string "0x..." in hex.
    static uint32_t address(const json& v, const std::string& what)
    {
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            size_t used = 0;
            unsigned long long x = 0;
            bool ok = s.size() > 2 && s.size() <= 10 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0);
            if (ok) {
                try {
                    x = std::stoull(s.substr(2), &used, 16);
                } catch (const std::exception&) {
                    ok = false;
                }
            }
            if (!ok || used != s.size() - 2 || x > uint64_t(std::numeric_limits<uint32_t>::max())) {
                throw Bad(what + " must be an address: an integer or a hex string \"0x...\", not " + inQuotes(s));
            }
            return uint32_t(x);
        }
        if (!v.is_number_integer()) throw Bad(what + " must be an address: an integer or a hex string \"0x...\"");
        return uint32_t(integerValue(v, what, 0, std::numeric_limits<uint32_t>::max()));
    }

private:
    const json& j_;
    std::string where_;
    std::vector<std::string> seen_;
};

}  // namespace vkvx::sim::scenario
