// Module type 9, "front end control": one module per front end of the
// scenario ("front_ends"), the i-th at 0x2000 + 0x10 * i.  A FIFO read at its
// base gives the front end's four words {type, version, 0x22, 0x33}; a front end
// with "late_reads" refuses that many reads first (DNACK), as a board that
// comes up late.  Its other registers are the plain register store.
#include <memory>

#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kFirstBase = 0x2000;
constexpr uint32_t kStride = 0x10;

class FrontEndModule : public Module {
public:
    explicit FrontEndModule(size_t index) : Module(9, kFirstBase + kStride * uint32_t(index), kStride), index_(index) {}

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t) override
    {
        if (address != base() || index_ >= in.frontEnds.size()) return std::nullopt;
        FrontEnd& fe = in.frontEnds[index_];
        if (fe.lateReads > 0) {
            --fe.lateReads;
            return Reply::refuse();
        }
        return Reply::ack({fe.type, fe.version, 0x22, 0x33});
    }

private:
    size_t index_;
};

}  // namespace

ModuleList makeFrontEnds(const Instrument& in)
{
    ModuleList list;
    for (size_t i = 0; i < in.frontEnds.size(); ++i) list.push_back(std::make_unique<FrontEndModule>(i));
    return list;
}

}  // namespace vkvx::sim::usb3
