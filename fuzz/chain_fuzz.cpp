// Fuzzes the JTAG chain-description parser: any text (zero bytes, lines of
// any length, unbalanced parentheses, more devices than there are slots)
// must give a device count of -1 or 0..10 and records whose strings are
// terminated within their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ftdi/jtag/ChainDescription.h"

using namespace vkvx::jtag;

namespace {

#define CHECK(c)                  \
    do {                          \
        if (!(c)) __builtin_trap(); \
    } while (0)

struct Quiet : JtagMessages {
    void error(const char* text) override { CHECK(std::strlen(text) < 512); }
    void output(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that ASan sees a read past the end.
    std::vector<char> text(data, data + size);
    Quiet messages;
    JtagChainInfo chain;
    const int32_t n = parseChainDescription(text.data(), text.size(), chain, messages);
    CHECK(n >= -1 && n <= kMaxJtagDevices);
    CHECK(n == chain.count || (n == -1 && chain.count == 0));
    for (int i = 0; i < chain.count; ++i) {
        const JtagDeviceRecord& d = chain.devices[i];
        CHECK(std::memchr(d.partName, 0, sizeof d.partName) != nullptr);
        CHECK(std::memchr(d.path, 0, sizeof d.path) != nullptr);
        CHECK(std::memchr(d.file, 0, sizeof d.file) != nullptr);
        CHECK(d.action == 0 || d.action == 'P' || d.action == 'B');
        CHECK(d.irLength <= kMaxIrLength);
        // A device with an identifier has the table's geometry.
        CHECK(d.idcode == 0 || (d.pins != 0 && d.confDone != 0));
    }
    return 0;
}
