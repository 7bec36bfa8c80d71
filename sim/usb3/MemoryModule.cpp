// The memory blocks (fixed addresses 0x1D0 ... 0x1D4, not listed in the
// directory; they lie inside the DSB's window and take precedence there).
//   0x1D0  the memory size in bytes (read only)
//   0x1D2  FIFO write: the layout table, 4 to 64 words, a multiple of 4,
//          entries {start low, start high, length low, length high}; the
//          blocks are the entries before the first of length 0.  A layout
//          whose blocks lie beyond the memory, start below the model's first
//          block address or overlap the block before is refused and changes
//          nothing; an accepted one empties every block.  A FIFO read gives
//          the table as 64 words.
//   0x1D3  the block to load (refused beyond the layout); writing it starts
//          that block's data again from its beginning
//   0x1D4  read: the bytes loaded into the selected block; data or FIFO
//          write: bytes appended to it, refused with no block selected or
//          when they would run past the block's length
// Instrument::memory holds the layout and what each block holds.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kTotal = 0x1D0;
constexpr uint32_t kLayout = 0x1D2;
constexpr uint32_t kBlock = 0x1D3;
constexpr uint32_t kData = 0x1D4;
constexpr size_t kTableWords = 64;
constexpr size_t kMaxBlocks = 16;

uint64_t firstBlockStart(const Instrument& in) { return in.model == "KVX-Q10" ? 132714496 : 4096; }

class MemoryModule : public Module {
public:
    MemoryModule() : Module(0, kTotal, kData - kTotal + 1) { unlisted(); }

    Reply read(Instrument& in, uint32_t address) override
    {
        switch (address) {
        case kTotal: return Reply::value(in.memory.total);
        case kBlock: return Reply::value(uint32_t(in.memory.selected));
        case kData: {
            const Memory& m = in.memory;
            if (m.selected < 0 || size_t(m.selected) >= m.blocks.size()) return Reply::value(0);
            return Reply::value(uint32_t(m.blocks[size_t(m.selected)].data.size()));
        }
        default: return Module::read(in, address);
        }
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        switch (address) {
        case kTotal: return Reply::refuse();
        case kLayout: return layout(in, {value});
        case kBlock:
            if (value >= in.memory.blocks.size()) return Reply::refuse();
            in.memory.selected = int(value);
            in.memory.blocks[value].data.clear();
            return Reply::ack();
        case kData: return load(in, {value});
        default: return Module::write(in, address, value);
        }
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t) override
    {
        if (address != kLayout) return std::nullopt;
        std::vector<uint32_t> table(kTableWords, 0);
        for (size_t k = 0; k < in.memory.blocks.size() && k < kMaxBlocks; ++k) {
            const MemoryBlock& b = in.memory.blocks[k];
            table[4 * k] = uint32_t(b.start);
            table[4 * k + 1] = uint32_t(b.start >> 32);
            table[4 * k + 2] = uint32_t(b.length);
            table[4 * k + 3] = uint32_t(b.length >> 32);
        }
        return Reply::ack(std::move(table));
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        if (address == kLayout) return layout(in, words);
        if (address == kData) return load(in, words);
        return std::nullopt;
    }

private:
    static Reply layout(Instrument& in, const std::vector<uint32_t>& words)
    {
        if (words.empty() || words.size() % 4 || words.size() > kTableWords) return Reply::refuse();
        std::vector<MemoryBlock> blocks;
        uint64_t next = firstBlockStart(in);
        for (size_t k = 0; 4 * k < words.size(); ++k) {
            MemoryBlock b;
            b.start = words[4 * k] | uint64_t(words[4 * k + 1]) << 32;
            b.length = words[4 * k + 2] | uint64_t(words[4 * k + 3]) << 32;
            if (b.length == 0) break;
            // In the memory, in order, without overlap.
            if (b.start < next || b.length > in.memory.total || b.start > in.memory.total - b.length) {
                return Reply::refuse();
            }
            next = b.start + b.length;
            blocks.push_back(b);
        }
        in.memory.blocks = std::move(blocks);
        in.memory.selected = -1;
        return Reply::ack();
    }

    static Reply load(Instrument& in, const std::vector<uint32_t>& words)
    {
        Memory& m = in.memory;
        if (m.selected < 0 || size_t(m.selected) >= m.blocks.size()) return Reply::refuse();
        MemoryBlock& b = m.blocks[size_t(m.selected)];
        if (4 * uint64_t(words.size()) > b.length - b.data.size()) return Reply::refuse();
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) b.data.push_back(uint8_t(w >> (8 * i)));
        }
        return Reply::ack();
    }
};

}  // namespace

ModuleList makeMemory(const Instrument&)
{
    return oneModule<MemoryModule>();
}

}  // namespace vkvx::sim::usb3
