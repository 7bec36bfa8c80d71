// The EDID and the DPCD of a USB 3 instrument's connectors.  On a sink they
// are the memories the instrument presents to a source; on a source, those of
// the sink attached to it.  Each is reached through an address register and a
// data FIFO in the connector's block: the DPCD one byte per FIFO word, the
// EDID as a byte stream four bytes per word, in 128-byte pieces.
//
// The FIFO moves whole words.  A transfer whose length is not a multiple of
// 4 bytes is therefore carried as the whole words that contain it: a read
// asks for the word that holds the last 1 to 3 bytes and hands the caller
// only the bytes it asked for; a write first reads that word's present
// content back and writes it with the caller's bytes laid over it, so that
// neither the caller's last bytes nor the device's bytes after them are lost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

uint32_t typeOf(const USB3_MM& d, int32_t connector)
{
    const auto& list = d.connectors();
    return connector >= 0 && size_t(connector) < list.size() ? list[size_t(connector)].type : 0;
}

struct RegisterPair {
    uint32_t address = 0;  // offsets from the connector base
    uint32_t data = 0;
};

// The DPCD pair of a connector type; false for a connector without a DPCD.
bool dpcdPair(uint32_t type, RegisterPair* pair)
{
    switch (type) {
    case CONNECTOR_DP_IN: *pair = {DPRX_DPCD_ADDRESS, DPRX_DPCD_DATA}; return true;
    case CONNECTOR_DP_OUT: *pair = {DPTX_DPCD_ADDRESS, DPTX_DPCD_DATA}; return true;
    default: return false;
    }
}

// The EDID pair of a connector number (the same on every model); false for a
// connector without one.
bool edidPair(int32_t connector, RegisterPair* pair)
{
    switch (connector) {
    case 0: *pair = {EDID_ADDRESS_CONNECTOR0, EDID_DATA_CONNECTOR0}; return true;
    case 1: *pair = {EDID_ADDRESS_CONNECTOR1, EDID_DATA_CONNECTOR1}; return true;
    case 2:
    case 3: *pair = {EDID_ADDRESS_CONNECTOR23, EDID_DATA_CONNECTOR23}; return true;
    default: return false;
    }
}

uint32_t wholeWords(uint32_t bytes) { return (bytes + 3u) & ~3u; }

}  // namespace

// ---- DPCD ---------------------------------------------------------------------------

int32_t USB3_MM::ReadDPCD(int32_t connector, uint32_t address, int32_t count, uint8_t* data)
{
    if (!data) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || count < 0) return VKVX_ERROR_INVALID_PARAMETER;
    RegisterPair pair;
    const uint32_t type = typeOf(*this, connector);
    if (!dpcdPair(type, &pair)) {
        VKVX_LOG(log::Error, "USB3_MM::ReadDPCD not handled connector type %d", int(type));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // Gathered aside, so that a failed read leaves the caller's buffer as it
    // was; bytes that never arrive are 0.
    std::vector<uint8_t> bytes(size_t(count), 0);
    uint32_t words[DPCD_READ_PIECE];
    int32_t got = 0;
    while (got < count) {
        uint32_t at = address + uint32_t(got);
        int32_t r = WriteRegister(int32_t(base + pair.address), &at, 1);
        if (r != 0) return r;
        const uint32_t want = std::min(uint32_t(count - got), DPCD_READ_PIECE);
        uint32_t len = want * 4;
        r = ReadFifo(int32_t(base + pair.data), words, &len);
        if (r < 0) return r;
        const uint32_t delivered = std::min(len, want * 4) / 4;
        for (uint32_t i = 0; i < delivered; ++i) bytes[size_t(got) + i] = uint8_t(words[i]);
        got += int32_t(delivered);
        if (delivered == 0) break;
    }
    if (got != count) VKVX_LOG(log::Warning, "ReadDPCD: asked %d got %d", count, got);
    if (count > 0) std::memcpy(data, bytes.data(), bytes.size());
    return got;
}

int32_t USB3_MM::WriteDPCD(int32_t connector, uint32_t address, int32_t count, const uint8_t* data)
{
    if (!data) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0 || count < 0) return VKVX_ERROR_INVALID_PARAMETER;
    RegisterPair pair;
    const uint32_t type = typeOf(*this, connector);
    if (!dpcdPair(type, &pair)) {
        VKVX_LOG(log::Error, "USB3_MM::WriteDPCD not handled connector type %d", int(type));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    uint32_t words[DPCD_WRITE_PIECE];
    int32_t written = 0;
    while (written < count) {
        uint32_t at = address + uint32_t(written);
        int32_t r = WriteRegister(int32_t(base + pair.address), &at, 1);
        if (r != 0) return r;
        const uint32_t n = std::min(uint32_t(count - written), DPCD_WRITE_PIECE);
        for (uint32_t i = 0; i < n; ++i) words[i] = data[size_t(written) + i];
        r = WriteFifo(int32_t(base + pair.data), words, n * 4);
        if (r < 0) return r;
        written += int32_t(n);
    }
    return written;
}

// ---- EDID ----------------------------------------------------------------------------

int32_t USB3_MM::ReadEDID(int32_t connector, uint32_t block, int32_t timeout_ms, int32_t count, uint8_t* data)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) {
        VKVX_LOG(log::Info, "USB3_MM::ReadEDID not found base address for connector %i", connector);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    RegisterPair pair;
    if (!edidPair(connector, &pair)) {
        VKVX_LOG(log::Info, "USB3_MM::ReadEDID not found data registers for connector %i", connector);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (count < 0 || (count > 0 && !data)) return VKVX_ERROR_INVALID_PARAMETER;

    const Clock::time_point start = Clock::now();
    uint8_t piece[EDID_PIECE];
    int32_t done = 0;
    uint32_t piecesLeft = 0;
    while (done < count) {
        const uint32_t n = std::min(uint32_t(count - done), EDID_PIECE);
        // A last piece of 1 to 3 bytes past a word is asked as the whole word.
        const uint32_t asked = wholeWords(n);
        uint32_t len = 0;
        for (;;) {
            // The address is written again before each attempt, so that a
            // repeated request starts at the piece's first byte whatever the
            // FIFO delivered before.
            uint32_t at = block * 256u + uint32_t(done) / EDID_PIECE;
            int32_t r = WriteRegister(int32_t(base + pair.address), &at, 1);
            if (r != 0) return r;
            std::memset(piece, 0, sizeof piece);
            len = asked;
            r = ReadFifo(int32_t(base + pair.data), piece, &len);
            if (r != 0) return r;
            if (len >= n) break;
            if (msSince(start) > timeout_ms) {
                VKVX_LOG(log::Warning, "ReadEDID: unexpected amount: asked %d got %d", int(asked / 4), int(len));
                return VKVX_ERROR_NO_DATA;
            }
        }
        if (done == 0) {
            piecesLeft = piece[EDID_EXTENSION_COUNT_BYTE];
        } else if (piecesLeft > 0) {
            --piecesLeft;
        }
        // Only the bytes the caller asked for, never the rest of the word.
        std::memcpy(data + done, piece, n);
        done += int32_t(n);
        if (piecesLeft == 0) break;
    }
    uint32_t last = 0;
    if (ReadRegister(int32_t(base + pair.address), &last, 1) == 0) {
        VKVX_LOG(log::Info, "From 0x%04X: 0x%04X", base + pair.address, last);
    }
    return done;
}

int32_t USB3_MM::WriteEDID(int32_t connector, uint32_t block, int32_t count, const uint8_t* data)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    RegisterPair pair;
    if (!edidPair(connector, &pair)) {
        VKVX_LOG(log::Info, "USB3_MM::WriteEDID: not found data registers for connector %i", connector);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (count < 1) return 0;
    if (!data) return VKVX_ERROR_INVALID_PARAMETER;

    uint8_t piece[EDID_PIECE];
    int32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(uint32_t(count - done), EDID_PIECE);
        const uint32_t words = wholeWords(n);
        uint32_t at = block * 256u + uint32_t(done) / EDID_PIECE;
        std::memset(piece, 0, sizeof piece);
        if (words != n) {
            // The word that holds the caller's last bytes also holds device
            // bytes after them: they are read back and written unchanged.
            int32_t r = WriteRegister(int32_t(base + pair.address), &at, 1);
            if (r != 0) return r;
            uint32_t len = words;
            r = ReadFifo(int32_t(base + pair.data), piece, &len);
            if (r != 0) return r;
            if (len < words) {
                VKVX_LOG(log::Warning, "WriteEDID: cannot read back the last word: asked %d got %d",
                         int(words / 4), int(len));
                return VKVX_ERROR_NO_DATA;
            }
        }
        std::memcpy(piece, data + done, n);
        int32_t r = WriteRegister(int32_t(base + pair.address), &at, 1);
        if (r != 0) return r;
        r = WriteFifo(int32_t(base + pair.data), piece, words);
        if (r != 0) return r;
        done += int32_t(n);
    }
    return 0;
}
