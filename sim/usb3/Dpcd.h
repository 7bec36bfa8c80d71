// The DPCD (DisplayPort configuration data) the instrument's DisplayPort
// sink presents, and that of the sink attached to its DisplayPort source,
// reached through a DPCD port: an address register and a data FIFO.
//   address register  the DPCD address of the next byte (0 ... 0xFFFFF;
//                     above, refused); each FIFO transfer advances it
//   data FIFO         one DPCD byte per word, in the low 8 bits; a read
//                     moves 1 to 250 words, a write 1 to 252 (words above
//                     0xFF refused); a transfer that runs past 0xFFFFF,
//                     touches an address of the fault "dpcd_refuse", or
//                     writes a read-only byte is refused and moves nothing
// The capabilities (0x00000 ...) follow the link the sink can train, the
// link configuration (0x00100 ...) and status (0x00200 ...) the link
// registers of the connector (DP_LT_VS, DP_LT_PE, DPRX_LT_LC, DPRX_LT_BR,
// DP_LINK_STATUS), so that both always agree.  Read only: 0x00000-0x000FF,
// 0x00200, 0x00202-0x0020F, 0x00240-0x0024F, 0x00400-0x005FF.  Other bytes
// keep what is written (0 until then), written link configuration bytes
// included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Scenario.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

constexpr uint32_t kDpcdLast = 0xFFFFF;
constexpr uint32_t kDpcdReadWords = 250, kDpcdWriteWords = 252;

// Whose DPCD a port reaches.
struct DpcdView {
    SinkMemory* memory = nullptr;  // null: no sink (refused)
    const DpLink* caps = nullptr;  // the link the sink can train
    uint32_t linkBase = 0;         // the connector whose link registers give the status
    const Input* input = nullptr;  // the instrument's own sink: its source (sync, CRCs)
};

// The DPCD byte at address.
uint8_t dpcdByte(const Instrument& in, const DpcdView& v, uint32_t address);
bool dpcdWritable(uint32_t address);

class DpcdPort {
public:
    using ViewOf = std::function<DpcdView(Instrument&)>;
    DpcdPort(uint32_t addressRegister, uint32_t fifo, ViewOf view)
        : address_(addressRegister), fifo_(fifo), view_(std::move(view))
    {
    }
    // Each gives nullopt for an address that is not the port's.
    std::optional<Reply> read(Instrument& in, uint32_t address);
    std::optional<Reply> write(Instrument& in, uint32_t address, uint32_t value);
    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words);
    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words);

private:
    bool allowed(const Instrument& in, uint32_t first, uint32_t count) const;

    uint32_t address_, fifo_;
    ViewOf view_;
};

}  // namespace vkvx::sim::usb3
