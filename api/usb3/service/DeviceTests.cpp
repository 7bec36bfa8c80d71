// Device tests of the USB 3 instruments: the catalogue of the tests that the
// FPGA firmware carries (read once per configuration), their names, ports and
// configuration, runs with configuration and input data, stop, reset,
// status, log and result reads, and the content files that a run loads into
// the memory blocks from the data folder.  Under the API lock: the name
// query, the set selection and the FIFO transfers are separate register
// transactions that the lock keeps together.
#include <algorithm>
#include <climits>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DataFolder.h"
#include "Library.h"
#include "log/Log.h"
#include "platform/Files.h"
#include "usb3/RegisterProtocol.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

constexpr uint32_t kDescriptorBytes = 1008;  // one request for the set descriptors
constexpr size_t kNameBytes = 2048;          // the combined name area
constexpr uint32_t kInputPiece = 960;        // input bytes per data FIFO write
constexpr int kMaxContentBlocks = 15;        // content files of blocks 1 to 15
constexpr uint32_t kReservedBlock0 = 129600;  // block 0's length in a content layout
// The most bytes one FIFO read may ask for (whole words).
constexpr uint32_t kFifoReadBytes = kMaxFifoRead / 4 * 4;
// The largest content one memory block takes (128 MiB); a larger content
// file is refused.
constexpr size_t kMaxBlockBytes = size_t(128) << 20;

}  // namespace

// ---- catalogue ----------------------------------------------------------------

int32_t USB3_MM::loadTestCatalogue()
{
    tests_.clear();
    uint32_t count = 0;
    int32_t result = ReadRegister(int32_t(DTEST_SET_COUNT), &count, 1);
    VKVX_LOG(log::Info, "DevTests: set count %d (from %04X)", int(count), DTEST_SET_COUNT);
    if (result != 0 || count == 0) return result;

    std::vector<uint32_t> descriptors(kDescriptorBytes / 4);
    uint32_t bytes = kDescriptorBytes;
    result = ReadFifo(int32_t(DTEST_SET_FIFO), descriptors.data(), &bytes);
    if (result != 0) return result;
    const uint32_t wordsPerSet = bytes / 4 / count;
    if (wordsPerSet < 3) {
        VKVX_LOG(log::Warning, "DevTests: %u descriptor bytes for %u sets: no set read", bytes, count);
        return result;
    }
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t* d = &descriptors[size_t(s) * wordsPerSet];
        uint32_t setId = d[0], tests = d[1], port = d[2];
        uint32_t selected = setId;
        result = WriteRegister(int32_t(DTEST_SET_SELECT), &selected, 1);
        if (result != 0) return result;
        uint32_t actual = 0;
        result = ReadRegister(int32_t(DTEST_SET_SELECT), &actual, 1);
        VKVX_LOG(log::Info, "DevTests: selected set %d actual %d set ID %d num tests %d", int(s), int(actual),
                 int(setId), int(tests));
        if (result != 0 || actual != setId) continue;
        if (tests > TestCatalogue::kMaxTestsPerSet) {
            VKVX_LOG(log::Warning, "DevTests: set ID %d announces %u tests, %u kept", int(setId), tests,
                     TestCatalogue::kMaxTestsPerSet);
            tests = TestCatalogue::kMaxTestsPerSet;
        }
        for (uint32_t t = 0; t < tests; ++t) {
            TestEntry e;
            e.id = setId * 65536u + t;
            e.set = s;
            e.index = t;
            e.port = port;
            tests_.add(e);
            VKVX_LOG(log::Info, "DevTests: added set Idx %d test Idx %d the ID %08X port %i", int(s), int(t), e.id,
                     int(port));
        }
    }
    if (log::active()) {
        for (const auto& entry : tests_.tests()) {
            char name[512];
            DTest_GetName(int32_t(entry.first), name, int32_t(sizeof name));
            VKVX_LOG(log::Info, "'%s'", name);
        }
    }
    return result;
}

int32_t USB3_MM::DTest_Enumerate(uint32_t* tests, int32_t capacity)
{
    int32_t i = 0;
    for (const auto& entry : tests_.tests()) {
        if (tests && i < capacity) {
            tests[i] = entry.first;
            VKVX_LOG(log::Info, "test %04X", entry.first);
        }
        ++i;
    }
    return int32_t(tests_.size());
}

int32_t USB3_MM::DTest_GetName(int32_t test, char* name, int32_t length)
{
    if (name && length < 0) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t id = uint32_t(test);
    // One byte more than the area, so the text always ends in a zero.
    std::vector<char> area(kNameBytes + 1, '\0');
    uint32_t value = TestCatalogue::setByte(id);
    WriteRegister(int32_t(DTEST_NAME_SET), &value, 1);
    value = DTEST_NAME_OF_SET;
    WriteRegister(int32_t(DTEST_NAME_WHICH), &value, 1);
    uint32_t bytes = uint32_t(kNameBytes);
    ReadFifo(int32_t(DTEST_NAME_FIFO), area.data(), &bytes);
    size_t used = std::strlen(area.data());
    if (used + 3 <= kNameBytes) {
        std::memcpy(area.data() + used, " / ", 3);
        used += 3;
        value = TestCatalogue::testByte(id);
        WriteRegister(int32_t(DTEST_NAME_WHICH), &value, 1);
        bytes = uint32_t(kNameBytes - used);
        if (bytes >= 4) ReadFifo(int32_t(DTEST_NAME_FIFO), area.data() + used, &bytes);
    }
    const size_t total = std::strlen(area.data());
    if (name && length > 0) {
        std::memset(name, 0, size_t(length));
        std::memcpy(name, area.data(), std::min(total, size_t(length) - 1));
    }
    return int32_t(total);
}

int32_t USB3_MM::DTest_GetPort(int32_t test)
{
    const TestEntry* e = tests_.find(uint32_t(test));
    return e ? int32_t(e->port) : VKVX_ERROR_ENUMERATION_ERROR;
}

int32_t USB3_MM::DTest_GetConfig(int32_t test, void* buffer, int32_t* size)
{
    const TestEntry* e = tests_.find(uint32_t(test));
    if (!e) {
        VKVX_LOG(log::Warning, "USB3_MM::DTest_GetConfig cannot find test %04X", uint32_t(test));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (!buffer || !size) {
        VKVX_LOG(log::Warning, "USB3_MM::DTest_GetConfig NULL config or config size");
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (*size < 0) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t set = TestCatalogue::setByte(e->id);
    int32_t r = WriteRegister(int32_t(DTEST_SET_SELECT), &set, 1);
    if (r != 0) return r;
    uint32_t bytes = std::min(uint32_t(*size), kFifoReadBytes);
    r = ReadFifo(int32_t(DTEST_CONFIG_FIFO), buffer, &bytes);
    return r != 0 ? r : int32_t(bytes);
}

int32_t USB3_MM::DTest_RunEx(int32_t test, const void* config, int32_t configSize, const void* input,
                             int32_t inputSize)
{
    const TestEntry* e = tests_.find(uint32_t(test));
    if (!e) {
        VKVX_LOG(log::Warning, "USB3_MM::DTest_Run cannot find test %04X", uint32_t(test));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (configSize < 0 || inputSize < 0) return VKVX_ERROR_INVALID_PARAMETER;
    const TestEntry entry = *e;
    uint32_t set = TestCatalogue::setByte(entry.id);
    int32_t r = WriteRegister(int32_t(DTEST_SET_SELECT), &set, 1);
    if (r != 0) return r;
    if (config && configSize > 0) {
        VKVX_LOG_BYTES(log::Trace, config, size_t(configSize));
        r = WriteFifo(int32_t(DTEST_CONFIG_FIFO), config, uint32_t(configSize));
        if (r != 0) return r;
    }
    if (input && inputSize > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(input);
        for (uint32_t offset = 0; offset < uint32_t(inputSize);) {
            uint32_t position[4] = {offset / 4, entry.index, 0, 0};
            r = WriteRegister(int32_t(DTEST_DATA_POS), position, 4);
            if (r < 0) return r;
            uint32_t piece = std::min(uint32_t(inputSize) - offset, kInputPiece);
            r = WriteFifo(int32_t(DTEST_DATA_FIFO), bytes + offset, piece);
            if (r < 0) return r;
            offset += piece;
        }
    }
    uint32_t index = entry.index;
    r = WriteRegister(int32_t(DTEST_INDEX), &index, 1);
    if (r != 0) return r;
    r = loadContentFiles(entry.id);
    if (r != 0) return r;
    uint32_t start = DTEST_START;
    return WriteRegister(int32_t(DTEST_CONTROL), &start, 1);
}

int32_t USB3_MM::DTest_Stop()
{
    uint32_t v = DTEST_STOP;
    return WriteRegister(int32_t(DTEST_CONTROL), &v, 1);
}

int32_t USB3_MM::DTest_Reset()
{
    uint32_t v = DTEST_RESET;
    return WriteRegister(int32_t(DTEST_CONTROL), &v, 1);
}

int32_t USB3_MM::DTest_GetStatus()
{
    uint32_t v = 0;
    int32_t r = ReadRegister(int32_t(DTEST_CONTROL), &v, 1);
    return r < 0 ? r : int32_t(v);
}

int32_t USB3_MM::DTest_ReadLog(void* buffer, int32_t size)
{
    if (size < 0 || (size > 0 && !buffer)) return VKVX_ERROR_INVALID_PARAMETER;
    if (size == 0) return 0;
    std::memset(buffer, 0, size_t(size));
    uint32_t bytes = std::min(uint32_t(size), kFifoReadBytes);
    int32_t r = ReadFifo(int32_t(DTEST_LOG_FIFO), buffer, &bytes);
    if (r < 0) return r;
    if (bytes < uint32_t(size)) static_cast<char*>(buffer)[bytes] = '\0';
    return int32_t(bytes);
}

int32_t USB3_MM::DTest_ReadData(void* buffer, int32_t size)
{
    if (size < 0 || (size > 0 && !buffer)) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t words = 0;
    ReadRegister(int32_t(DTEST_RESULT_SIZE), &words, 1);
    uint32_t zero = 0;
    WriteRegister(int32_t(DTEST_DATA_POS), &zero, 1);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (size > 0) std::memset(out, 0xAF, size_t(size));
    uint32_t offset = 0;
    while (offset < uint32_t(size)) {
        uint32_t bytes = std::min(uint32_t(size) - offset, kFifoReadBytes);
        int32_t r = ReadFifo(int32_t(DTEST_DATA_FIFO), out + offset, &bytes);
        if (r < 0) return offset > 0 ? int32_t(offset) : r;
        if (bytes == 0) return int32_t(offset);
        offset += bytes;
    }
    // The bytes the device holds (may differ from what was copied).
    const uint64_t held = uint64_t(words) * 4;
    return held > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(held);
}

// ---- content files -------------------------------------------------------------

int32_t USB3_MM::loadContentFiles(uint32_t id)
{
    std::vector<std::string> blocks;  // data of blocks 1 on
    for (int b = 1; b <= kMaxContentBlocks; ++b) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%04X_%d", id, b);
        const std::string path = dataFilePath(stem, "bin", true);
        // Nothing of that name ends the list; anything else must be a
        // readable regular file.
        if (!platform::pathExists(path)) {
            VKVX_LOG(log::Info, "Content file %s not found for test %0X", path.c_str(), id);
            break;
        }
        if (!platform::isRegularFile(path)) {
            VKVX_LOG(log::Warning, "USB3_MM::DTest_Run content file %s is not a regular file; nothing loaded",
                     path.c_str());
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        std::string data;
        if (!platform::readRegularFile(path, kMaxBlockBytes + 1, data)) {
            VKVX_LOG(log::Warning, "USB3_MM::DTest_Run content file %s cannot be read; nothing loaded", path.c_str());
            return VKVX_ERROR_NO_DATA;
        }
        if (data.size() > kMaxBlockBytes) {
            VKVX_LOG(log::Warning, "USB3_MM::DTest_Run content file %s is larger than a block (%zu bytes); nothing "
                     "loaded", path.c_str(), kMaxBlockBytes);
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        VKVX_LOG(log::Info, "Loaded %d bytes to block %i from %s", int(data.size()), b, path.c_str());
        blocks.push_back(std::move(data));
    }
    if (blocks.empty()) return 0;
    // The memory lock (taken after the API lock) keeps a VKVX_Mem_* call of
    // another thread from interleaving its block selection and chunks with
    // this layout and these loads.
    std::optional<SemaphoreGuard> memoryLock;
    if (library().memoryLock) memoryLock.emplace(*library().memoryLock);
    std::vector<uint32_t> lengths{kReservedBlock0};
    for (const std::string& d : blocks) lengths.push_back(uint32_t(d.size()));
    // Blocks that would not fit the device's memory cannot hold their
    // content: nothing is laid out or loaded, and the run does not start.
    const uint64_t end = memLayoutEnd(lengths.data(), int32_t(lengths.size()));
    const int32_t total = Mem_Total();
    if (total > 0 && end > uint64_t(total)) {
        VKVX_LOG(log::Warning, "USB3_MM::DTest_Run content files of test %0X need memory up to %llu bytes, the "
                 "device has %d; nothing loaded", id, static_cast<unsigned long long>(end), int(total));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    Mem_Layout(lengths.data(), int32_t(lengths.size()));
    for (size_t b = 0; b < blocks.size(); ++b) {
        Mem_Load(int32_t(b + 1), blocks[b].data(), int32_t(blocks[b].size()));
    }
    return 0;
}
