#include "usb3/Edid.h"

#include <algorithm>
#include <cstring>

namespace vkvx::sim::usb3 {

namespace {

// A mode as a detailed timing carries it.
struct Mode {
    uint32_t pixelClock10kHz = 0;
    uint32_t hActive = 0, hBlank = 0, hFront = 0, hSync = 0;
    uint32_t vActive = 0, vBlank = 0, vFront = 0, vSync = 0;
    bool hPositive = true, vPositive = true;
    uint32_t fps = 60;
};

// 1920 x 1080 at 60 Hz (CTA-861 VIC 16).
const Mode k1080p60 = {14850, 1920, 280, 88, 44, 1080, 45, 4, 5, true, true, 60};

// The CTA-861 timings of the common modes, used when the source sends one of
// them, so that the detailed timing is the standard one.
struct CtaMode {
    uint32_t width, height, fps;
    Mode mode;
    uint8_t vic;
};
const CtaMode kCtaModes[] = {
    {1920, 1080, 60, k1080p60, 16},
    {1920, 1080, 50, {14850, 1920, 720, 528, 44, 1080, 45, 4, 5, true, true, 50}, 31},
    {1280, 720, 60, {7425, 1280, 370, 110, 40, 720, 30, 5, 5, true, true, 60}, 4},
    {1280, 720, 50, {7425, 1280, 700, 440, 40, 720, 30, 5, 5, true, true, 50}, 19},
    {720, 480, 60, {2700, 720, 138, 16, 62, 480, 45, 9, 6, false, false, 60}, 3},
    {640, 480, 60, {2518, 640, 160, 16, 96, 480, 45, 10, 2, false, false, 60}, 1},
};

// The mode of a source's video, if a detailed timing can hold it.
Mode modeOf(const VideoSource* v)
{
    if (!v || !v->present || v->interlaced) return k1080p60;
    const uint32_t w = v->format.width, h = v->format.height;
    for (const CtaMode& c : kCtaModes) {
        if (c.width == w && c.height == h && c.fps == v->fps) return c.mode;
    }
    Mode m;
    m.hActive = w;
    m.vActive = h;
    m.fps = v->fps;
    m.hBlank = v->hTotal() > w ? v->hTotal() - w : 0;
    m.vBlank = v->vTotal() > h ? v->vTotal() - h : 0;
    m.hSync = uint32_t(std::abs(v->hSync()));
    m.vSync = uint32_t(std::abs(v->vSync()));
    m.hPositive = v->hSync() > 0;
    m.vPositive = v->vSync() > 0;
    const uint32_t hStart = v->hStart(), vStart = v->vStart();
    const uint64_t clock = uint64_t(v->hTotal()) * v->vTotal() * v->fps / 10000;
    const bool fits = w <= 4095 && h <= 4095 && m.hBlank <= 4095 && m.vBlank <= 4095 && hStart <= m.hBlank &&
                      vStart <= m.vBlank && m.hBlank - hStart <= 1023 && m.vBlank - vStart <= 63 && m.hSync >= 1 &&
                      m.hSync <= 1023 && m.vSync >= 1 && m.vSync <= 63 && m.hSync <= hStart && m.vSync <= vStart &&
                      m.hBlank - hStart >= 1 && m.vBlank - vStart >= 1 && clock >= 1 && clock <= 0xFFFF &&
                      w >= 64 && h >= 64;
    if (!fits) return k1080p60;
    m.hFront = m.hBlank - hStart;
    m.vFront = m.vBlank - vStart;
    m.pixelClock10kHz = uint32_t(clock);
    return m;
}

void detailedTiming(uint8_t* d, const Mode& m, uint32_t widthMm, uint32_t heightMm)
{
    d[0] = uint8_t(m.pixelClock10kHz);
    d[1] = uint8_t(m.pixelClock10kHz >> 8);
    d[2] = uint8_t(m.hActive);
    d[3] = uint8_t(m.hBlank);
    d[4] = uint8_t((m.hActive >> 8) << 4 | (m.hBlank >> 8));
    d[5] = uint8_t(m.vActive);
    d[6] = uint8_t(m.vBlank);
    d[7] = uint8_t((m.vActive >> 8) << 4 | (m.vBlank >> 8));
    d[8] = uint8_t(m.hFront);
    d[9] = uint8_t(m.hSync);
    d[10] = uint8_t((m.vFront & 15) << 4 | (m.vSync & 15));
    d[11] = uint8_t((m.hFront >> 8) << 6 | (m.hSync >> 8) << 4 | (m.vFront >> 4) << 2 | (m.vSync >> 4));
    d[12] = uint8_t(widthMm);
    d[13] = uint8_t(heightMm);
    d[14] = uint8_t((widthMm >> 8) << 4 | (heightMm >> 8));
    d[15] = 0;
    d[16] = 0;
    // digital separate sync, polarities
    d[17] = uint8_t(0x18 | (m.vPositive ? 0x04 : 0) | (m.hPositive ? 0x02 : 0));
}

void textDescriptor(uint8_t* d, uint8_t tag, const char* text)
{
    std::memset(d, 0, 18);
    d[3] = tag;
    size_t n = std::min<size_t>(std::strlen(text), 13);
    std::memcpy(d + 5, text, n);
    if (n < 13) {
        d[5 + n] = 0x0A;
        for (size_t i = n + 1; i < 13; ++i) d[5 + i] = 0x20;
    }
}

void checksum(uint8_t* block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = uint8_t(sum + block[i]);
    block[127] = uint8_t(0x100 - sum);
}

}  // namespace

std::vector<uint8_t> defaultEdid(const VideoSource* preferred, int extensions, bool hdmi, uint16_t product)
{
    extensions = std::max(0, std::min(extensions, int(kEdidBytes / 128) - 1));
    std::vector<uint8_t> e(128 * size_t(extensions + 1), 0);
    uint8_t* b = e.data();
    static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b, header, 8);
    // Manufacturer "VTL" (Vantrel): three 5-bit letters, big-endian.
    const uint16_t maker = uint16_t(('V' - '@') << 10 | ('T' - '@') << 5 | ('L' - '@'));
    b[8] = uint8_t(maker >> 8);
    b[9] = uint8_t(maker);
    b[10] = uint8_t(product);
    b[11] = uint8_t(product >> 8);
    // Serial number 0: the serial number descriptor gives it.
    b[16] = 1;    // week 1
    b[17] = 36;   // of 2026
    // HDMI sinks carry EDID 1.3 (what HDMI sources expect), DisplayPort
    // sinks 1.4: digital, 8 bits per colour, DisplayPort.
    b[18] = 1;
    b[19] = hdmi ? 3 : 4;
    b[20] = hdmi ? 0x80 : 0xA5;
    b[21] = 60;   // 60 x 34 cm
    b[22] = 34;
    b[23] = 120;  // gamma 2.2
    // 1.4: RGB and YCbCr 4:4:4 and 4:2:2; 1.3: an RGB colour display; sRGB,
    // the preferred timing is native.
    b[24] = hdmi ? 0x0E : 0x1E;
    static const uint8_t srgb[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::memcpy(b + 25, srgb, 10);
    b[35] = 0x21;  // 640 x 480 and 800 x 600 at 60 Hz
    b[36] = 0x08;  // 1024 x 768 at 60 Hz
    // Standard timings: 1280 x 720 and 1920 x 1080, 16:9 at 60 Hz; the rest unused.
    const uint8_t standard[16] = {0x81, 0xC0, 0xD1, 0xC0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::memcpy(b + 38, standard, 16);

    const Mode m = modeOf(preferred);
    uint8_t preferredVic = 16;
    for (const CtaMode& c : kCtaModes) {
        if (c.mode.hActive == m.hActive && c.mode.vActive == m.vActive && c.fps == m.fps &&
            c.mode.pixelClock10kHz == m.pixelClock10kHz) {
            preferredVic = c.vic;
        }
    }
    detailedTiming(b + 54, m, 600, 340);
    // Range limits taking in the preferred mode.
    const uint32_t hKHz = m.pixelClock10kHz * 10 / (m.hActive + m.hBlank);
    uint8_t* r = b + 72;
    r[3] = 0xFD;
    r[5] = uint8_t(std::min<uint32_t>(24, m.fps));
    r[6] = uint8_t(std::max<uint32_t>(75, m.fps));
    r[7] = uint8_t(std::min<uint32_t>(15, hKHz));
    r[8] = uint8_t(std::min<uint32_t>(255, std::max<uint32_t>(135, hKHz + 1)));
    r[9] = uint8_t(std::min<uint32_t>(255, std::max<uint32_t>(60, (m.pixelClock10kHz + 999) / 1000)));
    r[10] = hdmi ? 0x00 : 0x01;  // 1.3: default GTF; 1.4: range limits only
    r[11] = 0x0A;
    for (int i = 12; i < 18; ++i) r[i] = 0x20;
    textDescriptor(b + 90, 0xFC, hdmi ? "VKVX HDMI" : "VKVX DP");
    textDescriptor(b + 108, 0xFF, "1");
    b[126] = uint8_t(extensions);
    checksum(b);

    for (int x = 1; x <= extensions; ++x) {
        uint8_t* c = e.data() + 128 * x;
        c[0] = 0x02;  // CTA-861
        c[1] = 0x03;
        size_t at = 4;
        c[3] = 0xF1;  // underscan, basic audio, YCbCr 4:4:4 and 4:2:2, one native timing (alike in every block)
        if (x == 1) {
            // Video data block: the preferred mode's first (when it is one of
            // them), then 1080p60, 720p60, 1080p50, 720p50, 480p, 640 x 480.
            uint8_t video[] = {0x46, 16, 4, 31, 19, 3, 1};
            for (size_t i = 2; i < sizeof video; ++i) {
                if (video[i] == preferredVic) std::swap(video[1], video[i]);
            }
            std::memcpy(c + at, video, sizeof video);
            at += sizeof video;
            // Video capability data block: YCbCr and RGB quantization ranges
            // selectable, IT and CE formats underscanned.
            const uint8_t capability[] = {0xE2, 0x00, 0xCA};
            std::memcpy(c + at, capability, sizeof capability);
            at += sizeof capability;
            // Audio data block: LPCM, 2 channels, 32, 44.1, 48 kHz, 16, 20, 24 bits.
            const uint8_t audio[] = {0x23, 0x09, 0x07, 0x07};
            std::memcpy(c + at, audio, sizeof audio);
            at += sizeof audio;
            // Speaker allocation: front left and right.
            const uint8_t speakers[] = {0x83, 0x01, 0x00, 0x00};
            std::memcpy(c + at, speakers, sizeof speakers);
            at += sizeof speakers;
            if (hdmi) {
                // HDMI vendor-specific data block: physical address 1.0.0.0.
                const uint8_t vsdb[] = {0x65, 0x03, 0x0C, 0x00, 0x10, 0x00};
                std::memcpy(c + at, vsdb, sizeof vsdb);
                at += sizeof vsdb;
            }
        }
        c[2] = uint8_t(at);  // no detailed timings follow
        checksum(c);
    }
    return e;
}

void prepareEdid(SinkMemory& m, const VideoSource* preferred, bool hdmi, uint16_t product)
{
    if (!m.edid.empty()) return;
    m.edid = m.edidGiven.empty() ? defaultEdid(preferred, m.edidExtensions, hdmi, product) : m.edidGiven;
    m.edid.resize(kEdidBytes, 0xFF);
}

uint32_t EdidPort::offset(const Instrument& in) const
{
    auto it = in.regs.find(address_);
    const uint32_t v = it == in.regs.end() ? 0 : it->second;
    return (v >> 8) * 256 + (v & 0xFF) * 128;
}

std::optional<Reply> EdidPort::read(Instrument& in, uint32_t address)
{
    if (address == fifo_) return Reply::refuse();  // the FIFO is read with FIFO reads
    if (address != address_) return std::nullopt;
    auto it = in.regs.find(address_);
    return Reply::value(it == in.regs.end() ? 0 : it->second);
}

std::optional<Reply> EdidPort::write(Instrument& in, uint32_t address, uint32_t value)
{
    if (address == fifo_) return Reply::refuse();
    if (address != address_) return std::nullopt;
    if (value > 0xFFFF || (value >> 8) * 256 + (value & 0xFF) * 128 >= kEdidBytes) return Reply::refuse();
    in.regs[address_] = value;
    return Reply::ack();
}

std::optional<Reply> EdidPort::fifoRead(Instrument& in, uint32_t address, uint32_t words)
{
    if (address == address_) return Reply::refuse();
    if (address != fifo_) return std::nullopt;
    SinkMemory* m = memory_(in);
    if (!m || m->edid.size() < kEdidBytes || words == 0 || words > kEdidPieceWords) return Reply::refuse();
    // Fault: the FIFO holds only half of what is asked.
    if (in.faults.edidShort > 0) {
        --in.faults.edidShort;
        words /= 2;
    }
    const uint32_t at = offset(in);
    Reply r;
    for (uint32_t i = 0; i < words; ++i) {
        const uint8_t* p = &m->edid[at + 4 * i];
        r.words.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return r;
}

std::optional<Reply> EdidPort::fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words)
{
    if (address == address_) return Reply::refuse();
    if (address != fifo_) return std::nullopt;
    SinkMemory* m = memory_(in);
    if (!writable_ || !m || m->edid.size() < kEdidBytes || words.empty() || words.size() > kEdidPieceWords) {
        return Reply::refuse();
    }
    const uint32_t at = offset(in);
    for (size_t i = 0; i < words.size(); ++i) {
        for (int k = 0; k < 4; ++k) m->edid[at + 4 * i + k] = uint8_t(words[i] >> (8 * k));
    }
    return Reply::ack();
}

}  // namespace vkvx::sim::usb3
