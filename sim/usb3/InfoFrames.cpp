/*
 * Builds an input's InfoFrames from its video and audio, maps packet types to and from HDMI mask
 * bits, and packs frames into little-endian FIFO words for each sink. refreshInfoFrames compares
 * fresh frames with those held in the link state, and the changed bits build up in hdmiUpdated
 * until a read of the sink's updated mask clears it.
 */
#include "usb3/InfoFrames.h"

namespace vkvx::sim::usb3 {

namespace {

// The checksum is taken while f[3] is still 0, so all bytes, checksum included, sum to 0 mod 256:
// a byte sum of 0x30 gives 0xD0.
std::vector<uint8_t> frame(uint8_t type, uint8_t version, std::vector<uint8_t> payload)
{
    // Header (type, version, length, checksum) and payload in one buffer.
    std::vector<uint8_t> f(4 + payload.size(), 0);
    f[0] = type;
    f[1] = version;
    f[2] = uint8_t(payload.size());
    for (size_t i = 0; i < payload.size(); ++i) f[4 + i] = payload[i];
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f[3] = uint8_t(0x100 - sum);
    return f;
}

// A VIC needs an exact match on width, height, frame rate and scan, and any other mode gives 0:
// 1920 x 1080 at 60 gives 16 progressive and 5 interlaced.
uint8_t vic(const VideoSource& v)
{
    struct Entry {
        uint32_t w, h, fps;
        bool interlaced;
        uint8_t vic;
    };
    static const Entry table[] = {
        {640, 480, 60, false, 1},     {720, 480, 60, false, 3},    {1280, 720, 60, false, 4},
        {1920, 1080, 60, true, 5},    {1920, 1080, 60, false, 16}, {1280, 720, 50, false, 19},
        {1920, 1080, 50, false, 31},  {1920, 1080, 24, false, 32}, {1920, 1080, 30, false, 34},
        {3840, 2160, 30, false, 95},  {3840, 2160, 60, false, 97},
    };
    for (const Entry& e : table) {
        if (e.w == v.format.width && e.h == v.format.height && e.fps == v.fps && e.interlaced == v.interlaced) {
            return e.vic;
        }
    }
    return 0;
}

uint8_t sampleRateCode(uint32_t rate)
{
    switch (rate) {
    case 32000: return 1;
    case 44100: return 2;
    case 48000: return 3;
    case 88200: return 4;
    case 96000: return 5;
    case 176400: return 6;
    case 192000: return 7;
    default: return 0;
    }
}

}  // namespace

std::map<uint8_t, std::vector<uint8_t>> infoFrames(const Input& i)
{
    std::map<uint8_t, std::vector<uint8_t>> f;
    if (!i.live()) return f;
    if (i.video.present) {
        const VideoSource& v = i.video;
        // Encoding 3 gives Y = 1 and encoding 5 gives Y = 3, any other 0; any nonzero Y also
        // selects colorimetry 2.
        const uint8_t y = v.format.encoding == 3 ? 1 : v.format.encoding == 5 ? 3 : 0;
        const uint8_t colorimetry = y ? 2 : 0;  // ITU-R BT.709 for YCbCr
        // Y, active format present; colorimetry, 16:9, active format as the picture; VIC.
        f[0x82] = frame(0x82, 2, {uint8_t(y << 5 | 0x10), uint8_t(colorimetry << 6 | 2 << 4 | 8), 0, vic(v), 0, 0, 0,
                                  0, 0, 0, 0, 0, 0});
        // HDMI vendor-specific: IEEE OUI 00-0C-03, no extended video format.
        f[0x81] = frame(0x81, 1, {0x03, 0x0C, 0x00, 0x00, 0x00});
    }
    if (i.audio.present) {
        const pattern::AudioFormat& a = i.audio.format;
        // 16 bits give size code 1, 20 give 2, any other width 3; the channel byte holds channels
        // - 1, and 6 channels give allocation 4.
        const uint8_t size = a.bits == 16 ? 1 : a.bits == 20 ? 2 : 3;
        const uint8_t allocation = a.channels <= 2 ? 0 : uint8_t(a.channels - 2);
        f[0x84] = frame(0x84, 1, {uint8_t(a.channels - 1), uint8_t(sampleRateCode(a.rate) << 2 | size), 0,
                                  allocation, 0, 0, 0, 0, 0, 0});
    }
    return f;
}

// Inverts hdmiPacketType for bits 0 ... 21: 0x84 gives 11 + 3 = 14. Types outside the ranges give
// -1 and set no mask bit.
int hdmiMaskBit(uint8_t t)
{
    if (t <= 0x0A) return t;
    if (t >= 0x81 && t <= 0x85) return 11 + (t - 0x81);
    if (t >= 0x0B && t <= 0x0F) return 16 + (t - 0x0B);
    if (t == 0x87) return 21;
    return -1;
}

uint8_t hdmiPacketType(uint32_t bit)
{
    if (bit <= 10) return uint8_t(bit);
    if (bit <= 15) return uint8_t(0x81 + bit - 11);
    if (bit <= 20) return uint8_t(0x0B + bit - 16);
    return 0x87;
}

uint32_t hdmiMask(const std::map<uint8_t, std::vector<uint8_t>>& frames)
{
    uint32_t mask = 0;
    for (const auto& f : frames) {
        const int bit = hdmiMaskBit(f.first);
        if (bit >= 0) mask |= 1u << bit;
    }
    return mask;
}

namespace {

std::vector<uint32_t> words(const std::vector<uint8_t>& bytes, size_t count)
{
    std::vector<uint32_t> w(count, 0);
    // Bytes fill each word from its low byte up; bytes past 4 * count are dropped, and a short
    // frame leaves the remaining words 0.
    for (size_t i = 0; i < bytes.size() && i < 4 * count; ++i) w[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    return w;
}

}  // namespace

std::vector<uint32_t> hdmiPacketWords(const std::vector<uint8_t>& f)
{
    // A fill byte 0 follows the three header bytes and pushes the checksum to byte 4, so frames of
    // up to 31 bytes fit in the 8 words.
    std::vector<uint8_t> b = {f[0], f[1], f[2], 0};
    b.insert(b.end(), f.begin() + 3, f.end());
    return words(b, 8);
}

std::vector<uint32_t> dpPacketWords(const std::vector<uint8_t>& f)
{
    // The secondary-data header, version and length come first, then the checksum and payload;
    // frames of up to 33 bytes fit in the 36 bytes.
    std::vector<uint8_t> b = {0x00, f[0], 0x1B, 0x48, f[1], f[2]};
    b.insert(b.end(), f.begin() + 3, f.end());
    return words(b, 9);
}

void refreshInfoFrames(Instrument& in)
{
    std::map<uint8_t, std::vector<uint8_t>> now = infoFrames(in.inputs.hdmiIn);
    LinkServices& l = in.link;
    uint32_t changed = 0;
    // First marks types that are new or whose bytes differ, then types that went away.
    for (const auto& f : now) {
        auto it = l.hdmiPackets.find(f.first);
        if (it == l.hdmiPackets.end() || it->second != f.second) changed |= hdmiMask({f});
    }
    for (const auto& f : l.hdmiPackets) {
        if (!now.count(f.first)) changed |= hdmiMask({f});
    }
    l.hdmiUpdated |= changed;
    l.hdmiPackets = std::move(now);
}

}  // namespace vkvx::sim::usb3
