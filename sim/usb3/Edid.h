// The EDID memories of the instrument's connectors: the default EDID a sink
// presents (a base block for its preferred mode and CTA-861 extensions) and
// the EDID port of a connector, an address register and a data FIFO:
//   address register  segment * 256 + the 128-byte piece of the segment's
//                     start to transfer (segments of 256 bytes); beyond the
//                     memory (kEdidBytes) it is refused
//   data FIFO         reads and writes whole words, four EDID bytes each,
//                     from the start of the piece the address register
//                     selects, at most one piece (32 words) at a time; the
//                     address register is left as it is, so a read asked
//                     again gives the same piece
// A source connector's port reaches the attached sink's EDID: read only, and
// refused while no sink is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Scenario.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

constexpr uint32_t kEdidPieceWords = 32;

// The default EDID: base block (version 1.4, the preferred mode as its
// first detailed timing) and `extensions` CTA-861 blocks (the first with
// video, audio and speaker data blocks, and for HDMI the HDMI vendor block).
// preferred: the video a source sends into the connector (null or a mode
// a detailed timing cannot hold: 1920 x 1080 at 60 Hz).
std::vector<uint8_t> defaultEdid(const VideoSource* preferred, int extensions, bool hdmi, uint16_t product);

// Fills m.edid (kEdidBytes, 0xFF beyond the EDID) when it is empty: the
// scenario's bytes, else the default EDID.
void prepareEdid(SinkMemory& m, const VideoSource* preferred, bool hdmi, uint16_t product);

class EdidPort {
public:
    // memory: the EDID the port reaches, null while there is none (no
    // sink attached).
    using MemoryOf = std::function<SinkMemory*(Instrument&)>;
    EdidPort(uint32_t addressRegister, uint32_t fifo, bool writable, MemoryOf memory)
        : address_(addressRegister), fifo_(fifo), writable_(writable), memory_(std::move(memory))
    {
    }

    // Each gives nullopt for an address that is not the port's.
    std::optional<Reply> read(Instrument& in, uint32_t address);
    std::optional<Reply> write(Instrument& in, uint32_t address, uint32_t value);
    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words);
    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words);

private:
    uint32_t offset(const Instrument& in) const;

    uint32_t address_, fifo_;
    bool writable_;
    MemoryOf memory_;
};

}  // namespace vkvx::sim::usb3
