// The board FIFO at 0x2D (fixed address, not listed in the directory): a
// FIFO read gives four words {0, 0, board version, 0}.  Word 2 packs the
// board FPGA's version in bits 20-21, 16-19, 12-15 and the board soft
// processor's in bits 8-9, 4-7, 0-3 (the scenario's "board_version").  A
// word read or write of 0x2D is the plain register store.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kBoardFifo = 0x2D;

class BoardInfoModule : public Module {
public:
    BoardInfoModule() : Module(0, kBoardFifo, 1) { unlisted(); }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t) override
    {
        if (address != kBoardFifo) return std::nullopt;
        return Reply::ack({0, 0, in.boardVersion, 0});
    }
};

}  // namespace

ModuleList makeBoardInfo(const Instrument&)
{
    return oneModule<BoardInfoModule>();
}

}  // namespace vkvx::sim::usb3
