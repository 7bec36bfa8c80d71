// The smaller link-test services of a USB 3 instrument: the per-frame CRCs of
// the video at a sink, the CRC checker, the InfoFrames and other data-island
// packets a sink received, the capture state of a connector, and the ARC
// control registers.
//
// Device replies never reach past the caller's buffers: every FIFO read is
// asked for at most what fits, and what the device delivers is taken only up
// to what was asked.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

uint32_t typeOf(const USB3_MM& d, int32_t connector)
{
    const auto& list = d.connectors();
    return connector >= 0 && size_t(connector) < list.size() ? list[size_t(connector)].type : 0;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A device CRC entry (8 bytes) into a record; bytes 1 to 4 stay as they are.
void decodeEntry(const uint8_t* e, VKVX_CRC_RECORD* record)
{
    record->tag = uint8_t(e[7] & 0x7F);
    record->crc0 = le16(e);
    record->crc1 = le16(e + 2);
    record->crc2 = le16(e + 4);
}

// A record as the device takes it: crc0 + crc1 x 65536, then crc2.
void encodeEntry(const VKVX_CRC_RECORD& record, uint8_t* e)
{
    const uint32_t w0 = uint32_t(record.crc0) | uint32_t(record.crc1) << 16;
    const uint32_t w1 = record.crc2;
    for (int i = 0; i < 4; ++i) {
        e[i] = uint8_t(w0 >> (8 * i));
        e[4 + i] = uint8_t(w1 >> (8 * i));
    }
}

// The HDMI sink reports packets as a 22-bit mask: bit k stands for the
// packet type code of kHdmiPacketTypes[k] (the codes of the HDMI packet
// header's byte 0).
constexpr uint8_t kHdmiPacketTypes[22] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                          0x81, 0x82, 0x83, 0x84, 0x85, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x87};

void spreadHdmiMask(uint32_t mask, uint8_t* bitmap)
{
    std::memset(bitmap, 0, IF_BITMAP_BYTES);
    for (unsigned k = 0; k < 22; ++k) {
        if (mask & (1u << k)) {
            const uint8_t t = kHdmiPacketTypes[k];
            bitmap[t >> 3] = uint8_t(bitmap[t >> 3] | (1u << (t & 7)));
        }
    }
}

int hdmiPacketIndex(int32_t type)
{
    for (int k = 0; k < 22; ++k) {
        if (int32_t(kHdmiPacketTypes[k]) == type) return k;
    }
    return -1;
}

// The most bytes one FIFO read of a CRC FIFO asks for.
constexpr uint32_t kCrcPiece = CRC_FIFO_PIECE;
// How long GetDPCurrentCrc waits for the CRC data to be ready, and how often
// it looks.
constexpr int kCrcReadyWaitMs = 2000;
constexpr int kCrcReadyPollMs = 20;
// The most bytes a data-island packet read asks for: packets are far
// shorter.
constexpr uint32_t kMaxPacketRead = 1024;

}  // namespace

// ---- current CRCs ---------------------------------------------------------------------

int32_t USB3_MM::GetDPCurrentCrc(int32_t connector, VKVX_CRC_RECORD* records, int32_t count)
{
    if (!records || count < 0) return VKVX_ERROR_INVALID_PARAMETER;
    int32_t r = CheckCviStatus(connector);
    if (r != 0) return r;
    uint32_t status = 0;
    if (ReadRegister(int32_t(directory_.dsbBase() + DSB_STATUS), &status, 1) != 0 || status == 0) {
        return VKVX_ERROR_NO_SIGNAL;
    }
    const uint32_t type = typeOf(*this, connector);
    if (type != CONNECTOR_DP_IN && type != CONNECTOR_HDMI_IN) {
        VKVX_LOG(log::Info, "GetDPCurrentCrc: connector type %d not supported", int(type));
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    uint32_t requested = uint32_t(count);
    r = WriteRegister(int32_t(CRC_REQUEST), &requested, 1);
    if (r != 0) return r;

    // The ready bit, looked at every 20 ms; a device that never sets it ends
    // the wait with a time-out rather than holding the caller for ever.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t ready = 0;
        if (ReadRegister(int32_t(CRC_READY), &ready, 1) == 0 && (ready & 1u)) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kCrcReadyWaitMs)) {
            VKVX_LOG(log::Warning, "GetDPCurrentCrc: CRC data not ready after %d ms", kCrcReadyWaitMs);
            return VKVX_ERROR_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kCrcReadyPollMs));
    }

    uint32_t size = 0;
    r = ReadRegister(int32_t(CRC_SIZE), &size, 1);
    if (r != 0) {
        VKVX_LOG(log::Warning, "Error %i reading from xx_CRC_SIZE %04X", r, CRC_SIZE);
        return r;
    }
    if (size == 0) return 0;
    VKVX_LOG(log::Info, "GetDPCurrentCrc size %d", int(size));

    const uint64_t n = std::min<uint64_t>(uint64_t(count), size);
    const uint64_t total = n * CRC_ENTRY_BYTES;
    std::vector<uint8_t> scratch(size_t(total), 0);
    uint64_t off = 0;
    while (off < total) {
        uint32_t index = uint32_t(off / CRC_ENTRY_BYTES);
        r = WriteRegister(int32_t(CRC_INDEX), &index, 1);
        if (r != 0) return r;
        const uint32_t want = uint32_t(std::min<uint64_t>(total - off, kCrcPiece));
        uint32_t len = want;
        r = ReadFifo(int32_t(CRC_FIFO), scratch.data() + off, &len);
        VKVX_LOG(log::Info, "GetDPCurrentCrc from FIFO %d read %d", int(r < 0 ? 0 : len), int(off));
        if (r < 0) return r;
        len = std::min(len, want);
        if (len == 0) break;
        off += len;
    }
    const uint64_t entries = off / CRC_ENTRY_BYTES;
    for (uint64_t i = 0; i < entries; ++i) decodeEntry(&scratch[size_t(i * CRC_ENTRY_BYTES)], &records[i]);
    return int32_t(entries);
}

// ---- CRC checker ----------------------------------------------------------------------

int32_t USB3_MM::CRC_Configure(const uint32_t* config, VKVX_CRC_RECORD* records, int32_t count)
{
    if (!config || count < 0) return VKVX_ERROR_INVALID_PARAMETER;
    // The device takes the configuration words in this order.  The checker
    // is started only on a configuration and entries that all arrived.
    static const uint32_t kOrder[CRC_CHECK_CONFIG_WORDS] = {0, 2, 6, 3, 5, 4, 1};
    for (uint32_t k : kOrder) {
        uint32_t v = config[k];
        const int32_t r = WriteRegister(int32_t(CRC_CHECK_CONFIG + k), &v, 1);
        if (r != 0) return r;
    }
    if (records && count > 0) {
        std::vector<uint8_t> entries(size_t(count) * CRC_ENTRY_BYTES);
        for (int32_t i = 0; i < count; ++i) encodeEntry(records[i], &entries[size_t(i) * CRC_ENTRY_BYTES]);
        // Appended to the entry FIFO in transfers the channel carries.
        constexpr size_t kPiece = 4096 * CRC_ENTRY_BYTES;
        for (size_t off = 0; off < entries.size(); off += kPiece) {
            const size_t n = std::min(kPiece, entries.size() - off);
            const int32_t r = WriteFifo(int32_t(CRC_CHECK_ENTRIES), &entries[off], uint32_t(n));
            if (r != 0) return r;
        }
    }
    uint32_t start = 1;
    return WriteRegister(int32_t(CRC_CHECK_CONTROL), &start, 1);
}

int32_t USB3_MM::CRC_Read(VKVX_CRC_RECORD* records, int32_t count)
{
    if (count < 0) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t status = 0;
    int32_t r = ReadRegister(int32_t(CRC_CHECK_CONTROL), &status, 1);
    if (r != 0) return r;
    if (status > uint32_t(INT32_MAX)) {
        // The result is the status word itself; one that would read as a
        // negative status is not passed on as one.
        VKVX_LOG(log::Error, "CRC_Read: status %08X is no checker status", status);
        return VKVX_ERROR_HARDWARE_FAILURE;
    }
    if (records && count > 0) {
        // Entries that do not arrive decode as zeros.
        std::vector<uint8_t> scratch(size_t(count) * CRC_ENTRY_BYTES, 0);
        size_t off = 0;
        while (off < scratch.size()) {
            const uint32_t want = uint32_t(std::min<size_t>(scratch.size() - off, kCrcPiece));
            uint32_t len = want;
            r = ReadFifo(int32_t(CRC_CHECK_RESULT), &scratch[off], &len);
            if (r != 0) return r;
            len = std::min(len, want);
            if (len < want) break;
            off += len;
        }
        std::memset(static_cast<void*>(records), 0, size_t(count) * sizeof(VKVX_CRC_RECORD));
        for (int32_t i = 0; i < count; ++i) decodeEntry(&scratch[size_t(i) * CRC_ENTRY_BYTES], &records[i]);
    }
    return int32_t(status);
}

int32_t USB3_MM::CRC_Stop()
{
    uint32_t stop = 0;
    return WriteRegister(int32_t(CRC_CHECK_CONTROL), &stop, 1);
}

// ---- InfoFrames ---------------------------------------------------------------------------

int32_t USB3_MM::IF_Available(int32_t connector, uint8_t* bitmap, int32_t length)
{
    if (!bitmap) return VKVX_ERROR_INVALID_PARAMETER;
    if (length < int32_t(IF_BITMAP_BYTES)) {
        VKVX_LOG(log::Warning, "USB3_MM::IF_Available count %d must be 32 or greater", length);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t type = typeOf(*this, connector);
    if (type != CONNECTOR_DP_IN && type != CONNECTOR_HDMI_IN) return VKVX_ERROR_NOT_SUPPORTED;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    if (type == CONNECTOR_DP_IN) {
        // The sink delivers the bitmap itself: 8 words.
        uint32_t words[IF_BITMAP_BYTES / 4] = {};
        const int32_t r = ReadRegister(int32_t(base + DPRX_IF_AVAILABLE), words, int32_t(IF_BITMAP_BYTES / 4));
        std::memcpy(bitmap, words, IF_BITMAP_BYTES);
        return r;
    }
    uint32_t mask = 0;
    const int32_t r = ReadRegister(int32_t(base + HDRX_IF_AVAILABLE), &mask, 1);
    if (r >= 0) spreadHdmiMask(mask, bitmap);
    return r;
}

int32_t USB3_MM::IF_Updated(int32_t connector, uint8_t* bitmap, int32_t length)
{
    if (typeOf(*this, connector) != CONNECTOR_HDMI_IN) return VKVX_ERROR_NOT_SUPPORTED;
    if (!bitmap) return VKVX_ERROR_INVALID_PARAMETER;
    if (length < int32_t(IF_BITMAP_BYTES)) {
        VKVX_LOG(log::Warning, "USB3_MM::IF_Updated count %d must be 32 or greater", length);
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t mask = 0;
    const int32_t r = ReadRegister(int32_t(base + HDRX_IF_UPDATED), &mask, 1);
    if (r >= 0) spreadHdmiMask(mask, bitmap);
    return r;
}

int32_t USB3_MM::IF_Read(int32_t connector, int32_t type, uint8_t* buffer, int32_t size)
{
    if (size < 0) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t ctype = typeOf(*this, connector);
    if (ctype != CONNECTOR_DP_IN && ctype != CONNECTOR_HDMI_IN) return VKVX_ERROR_NOT_SUPPORTED;
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    const bool hdmi = ctype == CONNECTOR_HDMI_IN;
    uint32_t fifo = 0;
    if (hdmi) {
        const int k = hdmiPacketIndex(type);
        if (k < 0) {
            VKVX_LOG(log::Warning, "USB3_MM::IF_Read failed to remap QTI type %d", type);
            return VKVX_ERROR_NOT_SUPPORTED;
        }
        uint32_t index = uint32_t(k);
        const int32_t r = WriteRegister(int32_t(base + HDRX_IF_INDEX), &index, 1);
        if (r != 0) return r;
        fifo = base + HDRX_IF_DATA;
    } else {
        uint32_t code = uint32_t(type);
        const int32_t r = WriteRegister(int32_t(base + DPRX_IF_TYPE), &code, 1);
        if (r != 0) return r;
        fifo = base + DPRX_IF_DATA;
    }
    // The FIFO moves whole words, and an HDMI packet comes with a fill byte
    // after its 3 header bytes: the read asks for the words that fill the
    // caller's size bytes completely, and only size bytes are handed on.
    const uint32_t wanted = std::min<uint32_t>(uint32_t(size) + (hdmi ? 1u : 0u), kMaxPacketRead);
    const uint32_t asked = (wanted + 3u) & ~3u;
    std::vector<uint8_t> scratch(asked, 0);
    uint32_t len = asked;
    const int32_t r = ReadFifo(int32_t(fifo), scratch.data(), &len);
    if (r != 0) return r;
    const uint32_t delivered = std::min(len, asked);
    if (!buffer) return int32_t(delivered);
    std::memset(buffer, 0, size_t(size));
    const uint32_t room = uint32_t(size);
    if (hdmi && delivered >= 4) {
        // Header bytes 0..2, then the body from FIFO byte 4 on.
        const uint32_t header = std::min(3u, room);
        std::memcpy(buffer, scratch.data(), header);
        const uint32_t body = room > 3 ? std::min(delivered - 4, room - 3) : 0;
        if (body) std::memcpy(buffer + 3, scratch.data() + 4, body);
        return int32_t(header + body);
    }
    const uint32_t n = std::min(delivered, room);
    if (n) std::memcpy(buffer, scratch.data(), n);
    return int32_t(n);
}

// ---- capture state ----------------------------------------------------------------------

int32_t USB3_MM::SetDPCaptureState(int32_t connector, int32_t feature, int32_t enable)
{
    if (connector < 0) {
        // The global capture enable of the board.
        if (feature != 0) return VKVX_ERROR_INVALID_PARAMETER;
        VKVX_LOG(log::Info, "USB3_MM::SetDPCaptureState Global enable %d", enable);
        const uint32_t dsb = directory_.dsbBase();
        const uint32_t address = (dsb ? dsb : CAPTURE_ENABLE_NO_DSB) + DSB_CAPTURE_ENABLE;
        uint32_t v = enable ? 1u : 0u;
        const int32_t r = WriteRegister(int32_t(address), &v, 1);
        if (!enable) {
            // What the board sent before it stopped is dropped; the capture
            // lock keeps a frame read of another thread out meanwhile.
            std::lock_guard<std::mutex> lock(captureMutex_);
            drain(videoIn_);
        }
        return r;
    }
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    const uint32_t type = typeOf(*this, connector);
    enum Kind { DisplayPort, Hdmi, P30First } kind;
    uint32_t reg = 0;
    switch (type) {
    case CONNECTOR_DP_IN:
    case CONNECTOR_DP_OUT: kind = DisplayPort; reg = CAPTURE_STATE_DP; break;
    case CONNECTOR_HDMI_IN: kind = Hdmi; reg = CAPTURE_STATE_HDMI_SINK; break;
    case CONNECTOR_HDMI_OUT: kind = Hdmi; reg = CAPTURE_STATE_HDMI_SOURCE; break;
    case CONNECTOR_P30_FIRST: kind = P30First; reg = CAPTURE_STATE_P30_FIRST; break;
    default: return VKVX_ERROR_INVALID_PARAMETER;
    }
    // The feature's bits in the connector's capture-state register.
    uint32_t bits = 0;
    switch (feature) {
    case 0: bits = 0xFFFF; break;
    case 1:
    case 2: return kind == DisplayPort ? VKVX_ERROR_NOT_SUPPORTED : VKVX_ERROR_INVALID_PARAMETER;
    case 3: if (kind != DisplayPort) return VKVX_ERROR_INVALID_PARAMETER; bits = 0x0002; break;
    case 4: if (kind != DisplayPort) return VKVX_ERROR_INVALID_PARAMETER; bits = 0x0004; break;
    case 16: if (kind != Hdmi) return VKVX_ERROR_INVALID_PARAMETER; bits = 0x0002; break;
    case 32:
    case 64: return VKVX_ERROR_NOT_SUPPORTED;
    case 48: bits = 0x0001; break;
    case 80: if (kind != P30First) return VKVX_ERROR_INVALID_PARAMETER; bits = 0x0001; break;
    default: return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t address = base + reg;
    uint32_t value = 0;
    int32_t r = ReadRegister(int32_t(address), &value, 1);
    if (r != 0) {
        // Without the present value the other features' bits are unknown:
        // nothing is written.
        VKVX_LOG(log::Warning, "SetDPCaptureState: failed to read from %d res %d", int(address), r);
        return r;
    }
    VKVX_LOG(log::Info, "USB3_MM::SetDPCaptureState %d %d %d type=%X addr=%X mask=%X prev=%X enable=%X", connector,
             feature, enable, type, address, bits, value, unsigned(enable));
    value = enable ? (value | bits) : (value & ~bits);
    return WriteRegister(int32_t(address), &value, 1);
}

int32_t USB3_MM::GetDPCaptureState(int32_t connector, int32_t, int32_t*)
{
    if (getConnectorBase(connector) == 0) return VKVX_ERROR_INVALID_PARAMETER;
    VKVX_LOG(log::Warning, "USB3_MM::GetDPCaptureState not implemented");
    return VKVX_ERROR_NOT_SUPPORTED;
}

// The instruments deliver no captured link data.
int32_t USB3_MM::ReadCaptureData(int32_t, int32_t, int32_t, void*) { return VKVX_ERROR_NOT_SUPPORTED; }

// ---- ARC ----------------------------------------------------------------------------------

int32_t USB3_MM::ARC_Control(int32_t connector, int32_t value18, int32_t value19)
{
    const uint32_t base = getConnectorBase(connector);
    if (base == 0) return VKVX_ERROR_INVALID_PARAMETER;
    uint32_t a = uint32_t(value18), b = uint32_t(value19);
    const int32_t r = WriteRegister(int32_t(base + ARC_CONTROL_0), &a, 1);
    if (r != 0) return r;
    return WriteRegister(int32_t(base + ARC_CONTROL_1), &b, 1);
}
