// The library's remote log as a USB 3 test reads it: Log.conf in a folder of
// the test sends every record (level 0 and up) to a listener on the loopback.
// Construct it before the library is initialised.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/log_test_support.h"

namespace usb3_test {

class LogTap {
public:
    LogTap()
    {
        config.write("LogLevel = 0\nRemoteAddress = \"127.0.0.1\"\nRemotePort = " + std::to_string(listener.port()) +
                     "\nLocalInterface = \"127.0.0.1\"\n");
    }
    bool bound() const { return listener.bound(); }
    // The records sent since the last call (until a marker of the call's own
    // arrives).
    std::vector<log_test::Record> records()
    {
        static const char kEnd[] = "[usb3 test] end of records";
        VKVX_LOG(vkvx::log::Error, "%s", kEnd);
        std::vector<log_test::Record> out;
        while (auto r = listener.receive(5000)) {
            if (r->str() == kEnd) break;
            out.push_back(*r);
        }
        return out;
    }
    // Records whose text is text (at level, unless it is negative).
    static size_t count(const std::vector<log_test::Record>& all, const std::string& text, int level = -1)
    {
        return size_t(std::count_if(all.begin(), all.end(), [&](const log_test::Record& r) {
            return r.str() == text && (level < 0 || r.level == level);
        }));
    }

private:
    log_test::Listener listener;
    log_test::ConfigDir config;
};

}  // namespace usb3_test
