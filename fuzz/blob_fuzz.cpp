// Fuzzes the firmware blob container: any header (filter, properties,
// dictionary and unpacked size) and any stream must give -1 or exactly the
// promised size, with the padding behind it zero and no allocation beyond
// the container's limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftdi/firmware/Blob.h"

using namespace vkvx::firmware;

#define CHECK(c)                  \
    do {                          \
        if (!(c)) __builtin_trap(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> blob(data, data + size);
    std::vector<uint8_t> out;
    const int64_t n = unpackBlob(blob.data(), blob.size(), out);
    if (n < 0) {
        CHECK(n == -1);
        CHECK(out.empty());
        return 0;
    }
    CHECK(size >= kBlobHeaderSize);
    uint64_t promised = 0;
    for (int i = 7; i >= 0; --i) promised = (promised << 8) | data[6 + i];
    CHECK(uint64_t(n) == promised);
    CHECK(uint64_t(n) <= kMaxUnpackedSize);
    CHECK(out.size() == size_t(n) + kBlobPadding);
    for (size_t i = size_t(n); i < out.size(); ++i) CHECK(out[i] == 0);
    return 0;
}
