// Memory blocks of the USB 3 instruments: the layout table that divides the
// device's memory into numbered blocks, the total memory word and the block
// loads.  Reached under the memory lock, not the API lock: only the register
// channels (each transaction under its channel's semaphore) and the model
// name, fixed at construction, are used.
#include <algorithm>
#include <cstring>
#include <vector>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

constexpr uint32_t kChunkBytes = 12288;  // block lengths round up to this; one load chunk
constexpr uint32_t kMaxBlocks = 16;
constexpr uint32_t kTableWords = kMaxBlocks * 4;  // two 64-bit words per entry
// Block 0 starts here (KiB): at 4 KiB, on KVX-Q10 at 129604 KiB.
constexpr uint64_t kFirstBlockKiB = 4;
constexpr uint64_t kFirstBlockKiBQ10 = 129604;

uint64_t roundedLength(uint32_t length) { return (uint64_t(length) + kChunkBytes - 1) / kChunkBytes * kChunkBytes; }

}  // namespace

uint64_t USB3_MM::memLayoutEnd(const uint32_t* lengths, int32_t count) const
{
    uint64_t end = (isModel("KVX-Q10", true) ? kFirstBlockKiBQ10 : kFirstBlockKiB) * 1024;
    for (int32_t k = 0; k < count && uint32_t(k) < kMaxBlocks; ++k) end += roundedLength(lengths[k]);
    return end;
}

int32_t USB3_MM::Mem_Layout(void* layout, int32_t length)
{
    if (length < 0 || (length > 0 && !layout)) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t* lengths = static_cast<const uint32_t*>(layout);
    uint32_t table[kTableWords] = {};
    uint64_t startKiB = isModel("KVX-Q10", true) ? kFirstBlockKiBQ10 : kFirstBlockKiB;
    uint32_t blocks = std::min(uint32_t(length), kMaxBlocks);
    for (uint32_t k = 0; k < blocks; ++k) {
        uint64_t start = startKiB * 1024;
        uint64_t rounded = roundedLength(lengths[k]);
        table[4 * k + 0] = uint32_t(start);
        table[4 * k + 1] = uint32_t(start >> 32);
        table[4 * k + 2] = uint32_t(rounded);
        table[4 * k + 3] = uint32_t(rounded >> 32);
        VKVX_LOG(log::Info, "memory block addr = %lld size = %lld", static_cast<long long>(start),
                 static_cast<long long>(rounded));
        startKiB += rounded / 1024;
    }
    // Eight words per laid-out block (the entries, then zeroes of the
    // table), never more than the table holds.
    int32_t words = int32_t(std::min(blocks * 8, kTableWords));
    if (words > 0) {
        int32_t r = WriteRegister(int32_t(MEM_LAYOUT), table, words);
        if (r < 0) VKVX_LOG(log::Warning, "USB3_MM::Mem_Layout: layout write failed %d", r);
    }
    return 0;
}

int32_t USB3_MM::Mem_Total()
{
    uint32_t total = 0;
    if (ReadRegister(int32_t(MEM_TOTAL), &total, 1) != 0) return 0;
    return int32_t(total);
}

int32_t USB3_MM::Mem_Load(int32_t block, const void* data, int32_t length)
{
    if (length < 0 || (length > 0 && !data)) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t selected = uint32_t(block);
    WriteRegister(int32_t(MEM_BLOCK_SELECT), &selected, 1);
    uint32_t ignored = 0;
    ReadRegister(int32_t(MEM_BLOCK_DATA), &ignored, 1);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint64_t total = roundedLength(uint32_t(length));
    std::vector<uint8_t> chunk(kChunkBytes);
    for (uint64_t offset = 0; offset < total; offset += kChunkBytes) {
        std::memset(chunk.data(), 0, chunk.size());
        uint64_t remaining = uint64_t(length) > offset ? uint64_t(length) - offset : 0;
        size_t n = size_t(std::min<uint64_t>(remaining, kChunkBytes));
        if (n) std::memcpy(chunk.data(), bytes + offset, n);
        if (WriteData(int32_t(MEM_BLOCK_DATA), chunk.data(), int32_t(kChunkBytes / 4)) != 0) {
            VKVX_LOG(log::Warning, "FAILURE! audio data written %d bytes of %d", int(offset), int(length));
            break;
        }
    }
    return 0;
}
