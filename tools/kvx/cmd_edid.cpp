// kvx commands of the USB 3 instruments' link-test services, on the public
// interface only: edid (read and write the EDID of a connector), dpcd (read
// and write DPCD bytes), tpg (program an output pattern generator), crc (the
// per-frame CRCs at a sink) and infoframes (the data-island packets a sink
// received).  Their synopses and help are in the command table (kvx.cpp).
// DEVICE is a serial number or an index into 'kvx list'.  The caller may pass
// the command word as argv[0].
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "vkvx/vkvx.h"

using kvx::Args;
using kvx::modeOf;
using kvx::parseArgs;
using kvx::usageError;

namespace {

// The largest EDID: a base block and 255 extension blocks.
constexpr int32_t kEdidMax = 256 * 128;
// Each 128-byte block carries its own checksum: the block's bytes sum to 0 modulo 256.
constexpr int32_t kEdidBlock = 128;
// Each piece of the EDID read may be repeated this long.
constexpr int32_t kEdidTimeoutMs = 1000;

// An opened instrument for the length of a command.
struct Opened {
    // The session is declared before h, so it is built first and destroyed only after the
    // destructor's body has closed the device.
    kvx::Session session;
    VKVX_HANDLE h = nullptr;
    // h stays null when the library failed to start or the device could not be opened; every
    // caller then returns 1.
    Opened(const char* name, int32_t mode)
    {
        if (session.status >= 0) h = kvx::openDevice(name, mode);
    }
    ~Opened()
    {
        if (h) VKVX_CloseDevice(h);
    }
    // Copying is deleted, so the device is closed exactly once.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// Takes a flag (an option without a value) out of argv; true when present.
bool takeFlag(int& argc, char** argv, const char* flag)
{
    // argv is compacted in place, dropping every copy of the flag and keeping the other words in
    // order: {"read","--force","0","1","--force"} becomes {"read","0","1"} with argc 3, and the
    // call returns true.
    bool found = false;
    int out = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            found = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return found;
}

bool connectorOf(const char* text, const char* command, int32_t& connector)
{
    long long v = 0;
    // The connector is parsed in base 10 only, from 0 to 2147483647. The usage error is printed
    // here, and the caller returns the usage status.
    if (!kvx::parseInteger(text, 0, 0x7FFFFFFF, v, 10)) {
        usageError(command, "CONNECTOR wants a connector number (see 'kvx info'), not '%s'", text);
        return false;
    }
    connector = int32_t(v);
    return true;
}

// DEVICE and CONNECTOR at words[first] and words[first + 1].
bool deviceAndConnector(const Args& a, const char* command, size_t first, int32_t& connector)
{
    // deviceNamed reports its own usage error; false is passed straight back.
    if (!kvx::deviceNamed(a.words, command, first)) return false;
    if (a.words.size() <= first + 1) {
        usageError(command, "no CONNECTOR given");
        return false;
    }
    return connectorOf(a.words[first + 1], command, connector);
}

int failed(const char* command, const char* what, int32_t status)
{
    // Prints the status text followed by its number, then returns 1, so that a caller can return
    // its result directly.
    std::fprintf(stderr, "kvx: %s: %s: %s (%d)\n", command, what, kvx::statusText(status), int(status));
    return 1;
}

void hexDump(const uint8_t* data, size_t n, unsigned long long address, int width)
{
    // Prints 16 bytes per row, each row led by its address zero-padded to width hex digits. For
    // address 0x100, 20 bytes and width 5, the rows are "00100:" with 16 bytes and "00110:" with
    // 4.
    for (size_t i = 0; i < n; i += 16) {
        std::printf("%0*llX:", width, address + i);
        for (size_t j = i; j < n && j < i + 16; ++j) std::printf(" %02X", unsigned(data[j]));
        std::printf("\n");
    }
}

// ---- EDID --------------------------------------------------------------------------------------

bool blockChecksumOk(const uint8_t* block)
{
    unsigned sum = 0;
    // The unsigned sum is masked to its low byte: a block whose bytes sum to 0x1F00 is valid, and
    // one that sums to 0x1F01 is not.
    for (int i = 0; i < kEdidBlock; ++i) sum += block[i];
    return (sum & 0xFF) == 0;
}

// A summary of the base block (and the checksum of every block).
void printEdidSummary(const uint8_t* e, int32_t n)
{
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The block count is n / 128, so a trailing partial block is not counted.
    std::printf("EDID: %d bytes (%d blocks)\n", int(n), int(n / kEdidBlock));
    // Stopping here matters because the rest of the summary reads bytes up to index 126 of the
    // base block.
    if (n < kEdidBlock) {
        std::printf("  incomplete base block\n");
        return;
    }
    if (std::memcmp(e, kHeader, sizeof kHeader) != 0) std::printf("  header: not an EDID header\n");
    // The manufacturer ID is a big-endian 16-bit word holding three 5-bit letters, where 1 stands
    // for 'A': 0x0421 gives "AAA".
    const unsigned id = unsigned(e[8]) << 8 | e[9];
    std::printf("  manufacturer:   %c%c%c\n", char('@' + ((id >> 10) & 0x1F)), char('@' + ((id >> 5) & 0x1F)),
                char('@' + (id & 0x1F)));
    // The product code and the serial number are little-endian.
    std::printf("  product code:   0x%04X\n", unsigned(e[10] | e[11] << 8));
    std::printf("  serial number:  %u\n", unsigned(e[12] | e[13] << 8 | e[14] << 16 | unsigned(e[15]) << 24));
    // The year byte counts from 1990.
    std::printf("  made:           week %u of %u\n", unsigned(e[16]), 1990u + e[17]);
    std::printf("  version:        %u.%u\n", unsigned(e[18]), unsigned(e[19]));
    std::printf("  input:          %s\n", (e[20] & 0x80) ? "digital" : "analog");
    std::printf("  screen size:    %u x %u cm\n", unsigned(e[21]), unsigned(e[22]));
    // Four 18-byte descriptors start at byte 54. A non-zero pixel clock marks a detailed timing,
    // and the first of them is printed as the preferred mode.
    for (int d = 0; d < 4; ++d) {
        const uint8_t* p = e + 54 + 18 * d;
        const unsigned clock = unsigned(p[0] | p[1] << 8);  // 10 kHz units
        if (clock != 0) {
            // Active and blanking counts are 12 bits each: the low 8 bits sit in their own byte,
            // and the high 4 bits sit in a nibble of a shared byte.
            const unsigned ha = p[2] | (p[4] & 0xF0) << 4, hb = p[3] | (p[4] & 0x0F) << 8;
            const unsigned va = p[5] | (p[7] & 0xF0) << 4, vb = p[6] | (p[7] & 0x0F) << 8;
            // The refresh rate is the pixel clock divided by the total pixels per frame. A clock
            // of 14850 with 1920x1080 active and blanking of 280 and 45 gives 148,500,000 / (2200
            // × 1125) = 60.00 Hz.
            const double hz = double(clock) * 10000.0 / double((ha + hb) * (va + vb));
            std::printf("  %s  %ux%u at %.2f Hz, pixel clock %.2f MHz\n", d == 0 ? "preferred mode:" : "detailed mode: ",
                        ha, va, hz, clock / 100.0);
        } else if (p[3] == 0xFC || p[3] == 0xFF) {
            char text[14] = {};
            // Up to 13 characters are taken from byte 5, stopping at a line feed, with
            // non-printable bytes shown as '?'. text has 14 zeroed bytes, so it always stays
            // terminated.
            for (int i = 0; i < 13 && p[5 + i] != 0x0A; ++i) text[i] = char(p[5 + i] >= 0x20 && p[5 + i] < 0x7F ? p[5 + i] : '?');
            std::printf("  %s %s\n", p[3] == 0xFC ? "monitor name:  " : "serial text:   ", text);
        }
    }
    std::printf("  extensions:     %u\n", unsigned(e[126]));
    // Only whole blocks are checked: n = 300 checks blocks 0 and 1.
    for (int32_t b = 0; b * kEdidBlock + kEdidBlock <= n; ++b) {
        const uint8_t* block = e + b * kEdidBlock;
        std::printf("  block %d:        %s, checksum %s\n", int(b),
                    b == 0 ? "base" : (block[0] == 0x02 ? "CTA-861 extension" : "extension"),
                    blockChecksumOk(block) ? "valid" : "INVALID");
    }
}

// Returns false only when the file cannot be opened or a read error occurs. Reading stops once the
// data grows past limit, so an oversized file leaves more than limit bytes (at most limit + 4096)
// and the caller can tell "too large" from "exactly limit".
bool readFile(const char* path, std::vector<uint8_t>& data, size_t limit)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    data.clear();
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > limit) break;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// ---- InfoFrames ----------------------------------------------------------------------------------

const char* packetName(int type)
{
    // Type codes that are not listed are named just "packet".
    switch (type) {
    case 0x00: return "null";
    case 0x01: return "audio clock regeneration";
    case 0x02: return "audio sample";
    case 0x03: return "general control";
    case 0x04: return "ACP";
    case 0x05: return "ISRC1";
    case 0x06: return "ISRC2";
    case 0x07: return "one-bit audio sample";
    case 0x08: return "DST audio";
    case 0x09: return "high bit rate audio";
    case 0x0A: return "gamut metadata";
    case 0x81: return "vendor-specific InfoFrame";
    case 0x82: return "AVI InfoFrame";
    case 0x83: return "source product description InfoFrame";
    case 0x84: return "audio InfoFrame";
    case 0x85: return "MPEG source InfoFrame";
    case 0x87: return "dynamic range and mastering InfoFrame";
    default: return "packet";
    }
}

// The AVI InfoFrame's fields; p: header bytes 0..2, then the checksum and
// the data bytes (p[3 + k] is data byte PBk).
void decodeAvi(const uint8_t* p, int n)
{
    // At least 9 bytes are needed: 3 header bytes, the checksum and PB1 to PB5. pb is p + 3, so
    // pb[0] is the checksum.
    if (n < 3 + 6) {
        std::printf("    (too short to decode)\n");
        return;
    }
    const uint8_t* pb = p + 3;
    static const char* const kColour[] = {"RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "YCbCr 4:2:0",
                                          "reserved", "reserved", "reserved", "IDO-defined"};
    static const char* const kColorimetry[] = {"none", "SMPTE 170M", "ITU-R BT.709", "extended"};
    static const char* const kAspect[] = {"none", "4:3", "16:9", "reserved"};
    static const char* const kQuant[] = {"default", "limited", "full", "reserved"};
    static const char* const kScan[] = {"none", "overscan", "underscan", "reserved"};
    std::printf("    version:                 %u, length %u\n", unsigned(p[1]), unsigned(p[2]));
    // The 3-bit colour field indexes an 8-entry table and each 2-bit field indexes a 4-entry
    // table, so every field value has a name.
    std::printf("    colour space:            %s\n", kColour[(pb[1] >> 5) & 7]);
    std::printf("    active format present:   %u\n", unsigned((pb[1] >> 4) & 1));
    std::printf("    bar info:                %u\n", unsigned((pb[1] >> 2) & 3));
    std::printf("    scan information:        %s\n", kScan[pb[1] & 3]);
    std::printf("    colorimetry:             %s\n", kColorimetry[(pb[2] >> 6) & 3]);
    std::printf("    picture aspect ratio:    %s\n", kAspect[(pb[2] >> 4) & 3]);
    std::printf("    active format aspect:    %u\n", unsigned(pb[2] & 0x0F));
    std::printf("    IT content:              %u\n", unsigned(pb[3] >> 7));
    std::printf("    extended colorimetry:    %u\n", unsigned((pb[3] >> 4) & 7));
    std::printf("    RGB quantisation range:  %s\n", kQuant[(pb[3] >> 2) & 3]);
    std::printf("    non-uniform scaling:     %u\n", unsigned(pb[3] & 3));
    // The video identification code uses all 8 bits from version 3 on; for older versions its top
    // bit is masked off.
    std::printf("    video identification:    %u\n", unsigned(p[1] >= 3 ? pb[4] : (pb[4] & 0x7F)));
    // The top two bits of PB5 read as 0 for limited, 1 for full, and 2 or 3 for reserved.
    std::printf("    YCC quantisation range:  %s\n", (pb[5] >> 6) == 1 ? "full" : ((pb[5] >> 6) == 0 ? "limited" : "reserved"));
    std::printf("    content type:            %u\n", unsigned((pb[5] >> 4) & 3));
    std::printf("    pixel repetition:        %u\n", unsigned(pb[5] & 0x0F));
}

void decodeAudio(const uint8_t* p, int n)
{
    // The same 9 bytes are needed as for the AVI InfoFrame, since PB5 is read.
    if (n < 3 + 6) {
        std::printf("    (too short to decode)\n");
        return;
    }
    const uint8_t* pb = p + 3;
    static const char* const kRate[] = {"from stream", "32 kHz", "44.1 kHz", "48 kHz",
                                        "88.2 kHz",    "96 kHz", "176.4 kHz", "192 kHz"};
    static const char* const kSize[] = {"from stream", "16 bits", "20 bits", "24 bits"};
    const unsigned channels = pb[1] & 7;
    std::printf("    version:                 %u, length %u\n", unsigned(p[1]), unsigned(p[2]));
    std::printf("    coding type:             %u%s\n", unsigned(pb[1] >> 4), (pb[1] >> 4) == 0 ? " (from stream)" : "");
    // A channel field of 0 means the count comes from the stream; any other value is one less than
    // the count, so a field of 1 means 2 channels.
    if (channels == 0) {
        std::printf("    channel count:           from stream\n");
    } else {
        std::printf("    channel count:           %u\n", channels + 1);
    }
    // The 3-bit rate field and the 2-bit size field each index tables of matching length.
    std::printf("    sampling frequency:      %s\n", kRate[(pb[2] >> 2) & 7]);
    std::printf("    sample size:             %s\n", kSize[pb[2] & 3]);
    std::printf("    channel allocation:      0x%02X\n", unsigned(pb[4]));
    std::printf("    level shift:             %u dB\n", unsigned((pb[5] >> 3) & 0x0F));
    std::printf("    down-mix inhibit:        %u\n", unsigned(pb[5] >> 7));
}

// ---- timings -------------------------------------------------------------------------------------

struct Mode {
    // One video timing as the pattern generator takes it; hz is the frame rate in whole hertz.
    uint16_t width, height, hz;
    uint16_t hTotal, hStart;  // start: sync width plus back porch
    int16_t hSync;           // negative: negative polarity
    uint16_t vTotal, vStart;
    int16_t vSync;
};

// The CTA-861 and VESA modes 'kvx tpg --timing' knows.
const Mode kModes[] = {
    {640, 480, 60, 800, 144, -96, 525, 35, -2},       {720, 480, 60, 858, 122, -62, 525, 36, -6},
    {720, 576, 50, 864, 132, -64, 625, 44, -5},       {1280, 720, 50, 1980, 260, 40, 750, 25, 5},
    {1280, 720, 60, 1650, 260, 40, 750, 25, 5},       {1920, 1080, 24, 2750, 192, 44, 1125, 41, 5},
    {1920, 1080, 30, 2200, 192, 44, 1125, 41, 5},     {1920, 1080, 50, 2640, 192, 44, 1125, 41, 5},
    {1920, 1080, 60, 2200, 192, 44, 1125, 41, 5},     {3840, 2160, 30, 4400, 384, 88, 2250, 82, 10},
    {3840, 2160, 50, 5280, 384, 88, 2250, 82, 10},    {3840, 2160, 60, 4400, 384, 88, 2250, 82, 10},
};

// Accepts only an exact entry of kModes. "1920x1080@60" is split at the first '@', the size goes
// to parseSize and the rate, from 1 to 1000, is parsed in base 10. "1920x1080@59" is refused,
// since no nearest mode is looked for.
bool parseMode(const char* text, Mode& mode)
{
    const char* at = std::strchr(text, '@');
    if (!at) return false;
    // The size is copied out, so that parseSize sees only the text before the '@'.
    std::string size(text, size_t(at - text));
    uint32_t w = 0, h = 0;
    long long hz = 0;
    if (!kvx::parseSize(size.c_str(), w, h) || !kvx::parseInteger(at + 1, 1, 1000, hz, 10)) return false;
    for (const Mode& m : kModes) {
        if (m.width == w && m.height == h && m.hz == hz) {
            mode = m;
            return true;
        }
    }
    return false;
}

// "HACT,HSTART,HSYNC,HTOTAL,VACT,VSTART,VSYNC,VTOTAL,HZ"
bool parseCustom(const char* text, Mode& mode)
{
    // v holds the nine fields in the order of the text, not in the order of Mode.
    long long v[9] = {};
    std::string s(text);
    size_t pos = 0;
    for (int i = 0; i < 9; ++i) {
        const size_t comma = s.find(',', pos);
        // A comma must follow each of the first eight fields and none may follow the ninth, so
        // text with 8 or 10 fields is refused.
        if ((i < 8) != (comma != std::string::npos)) return false;
        const std::string field = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const bool sync = i == 2 || i == 6;
        // HSYNC and VSYNC are signed 16-bit values whose sign gives the polarity. HZ runs from 1
        // to 65535, and the other fields from 0 to 65535.
        if (!kvx::parseInteger(field.c_str(), sync ? -32768 : (i == 8 ? 1 : 0), sync ? 32767 : 65535, v[i], 10)) {
            return false;
        }
        // On the last pass comma is npos and pos is not used again.
        pos = comma + 1;
    }
    // The text order is mapped into Mode's order: width = HACT, height = VACT, hz = HZ, then the
    // horizontal total, start and sync, then the vertical total, start and sync.
    mode = Mode{uint16_t(v[0]), uint16_t(v[4]), uint16_t(v[8]), uint16_t(v[3]), uint16_t(v[1]),
                int16_t(v[2]), uint16_t(v[7]), uint16_t(v[5]), int16_t(v[6])};
    return true;
}

void printTiming(const VKVX_DP_TIMING& t)
{
    std::printf("stream %u: %ux%u, total %ux%u, start %ux%u, sync %dx%d, %u Hz\n", unsigned(t.stream),
                unsigned(t.h_active), unsigned(t.v_active), unsigned(t.h_total), unsigned(t.v_total),
                unsigned(t.h_start), unsigned(t.v_start), int(t.h_sync), int(t.v_sync), unsigned(t.frame_rate));
}

}  // namespace

int kvx_cmd_edid(int argc, char** argv)
{
    // --force is taken out first, so it may stand anywhere and parseArgs never sees it.
    const bool force = takeFlag(argc, argv, "--force");
    Args a = parseArgs(argc, argv, "edid", {"--out", "--mode"});
    int32_t mode = 0;
    // modeOf reports its own usage error.
    if (!a.ok || !modeOf(a, "edid", mode)) return kvx::kUsageError;
    if (a.words.empty()) return usageError("edid", "no operation given (read or write)");
    const std::string op = a.words[0];
    if (op != "read" && op != "write") return usageError("edid", "unknown operation '%s' (read or write)", op.c_str());
    int32_t connector = 0;
    // The operation word comes first, so DEVICE is words[1] and CONNECTOR is words[2].
    if (!deviceAndConnector(a, "edid", 1, connector)) return kvx::kUsageError;
    std::vector<uint8_t> data;
    if (op == "read") {
        // A read takes only the operation, DEVICE and CONNECTOR, and refuses --force.
        if (a.words.size() > 3) return usageError("edid", "unexpected argument '%s'", a.words[3]);
        if (force) return usageError("edid", "--force is for write");
    } else {
        if (a.option("--out")) return usageError("edid", "--out is for read");
        if (a.words.size() < 4) return usageError("edid", "no FILE given");
        if (a.words.size() > 4) return usageError("edid", "unexpected argument '%s'", a.words[4]);
        // Every check on the file is done before the device is opened, so a bad file never reaches
        // the instrument.
        if (!readFile(a.words[3], data, size_t(kEdidMax))) {
            std::fprintf(stderr, "kvx: edid: cannot read '%s'\n", a.words[3]);
            return 1;
        }
        // A file larger than kEdidMax leaves readFile holding more than kEdidMax bytes, and is
        // reported as "too many".
        if (data.empty() || data.size() > size_t(kEdidMax)) {
            std::fprintf(stderr, "kvx: edid: '%s' holds %s bytes: 1 to %d wanted\n", a.words[3],
                         data.empty() ? "no" : "too many", int(kEdidMax));
            return 1;
        }
        // Without --force, the file must consist of whole blocks with valid checksums: 256 bytes
        // checks blocks 0 and 1, and 200 bytes is refused. --force skips these checks but not the
        // size limit.
        if (!force) {
            if (data.size() % kEdidBlock != 0) {
                std::fprintf(stderr, "kvx: edid: '%s' is %zu bytes, not a whole number of 128-byte blocks "
                                     "(--force writes it anyway)\n", a.words[3], data.size());
                return 1;
            }
            for (size_t b = 0; b < data.size() / kEdidBlock; ++b) {
                if (!blockChecksumOk(&data[b * kEdidBlock])) {
                    std::fprintf(stderr, "kvx: edid: block %zu of '%s' has a wrong checksum (--force writes it "
                                         "anyway)\n", b, a.words[3]);
                    return 1;
                }
            }
        }
    }
    // Opened closes the device on every return below.
    Opened dev(a.words[1], mode);
    if (!dev.h) return 1;
    if (op == "write") {
        const int32_t r = VKVX_DP_WriteEDID(dev.h, connector, int32_t(data.size()), data.data());
        if (r < 0) return failed("edid", "write", r);
        std::printf("%zu bytes written to the EDID of connector %d\n", data.size(), int(connector));
        return 0;
    }
    // The read buffer is sized for the largest EDID and zeroed; n is the count of bytes actually
    // read.
    data.assign(size_t(kEdidMax), 0);
    const int32_t n = VKVX_DP_ReadEDIDex(dev.h, connector, 0, kEdidTimeoutMs, kEdidMax, data.data());
    if (n < 0) return failed("edid", "read", n);
    if (const char* out = a.option("--out")) {
        std::FILE* f = std::fopen(out, "wb");
        // The write is attempted only when the file opened. A failed open, a short write or a
        // failed fclose each end the command with 1.
        const bool ok = f && std::fwrite(data.data(), 1, size_t(n), f) == size_t(n);
        if (f && std::fclose(f) != 0) {
            std::fprintf(stderr, "kvx: edid: cannot write '%s'\n", out);
            return 1;
        }
        if (!ok) {
            std::fprintf(stderr, "kvx: edid: cannot write '%s'\n", out);
            return 1;
        }
        std::printf("%d bytes written to %s\n", int(n), out);
        return 0;
    }
    // The summary is printed only when --out is not given.
    printEdidSummary(data.data(), n);
    return 0;
}

int kvx_cmd_dpcd(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "dpcd", {"--mode"});
    int32_t mode = 0;
    if (!a.ok || !modeOf(a, "dpcd", mode)) return kvx::kUsageError;
    if (a.words.empty()) return usageError("dpcd", "no operation given (read or write)");
    const std::string op = a.words[0];
    if (op != "read" && op != "write") return usageError("dpcd", "unknown operation '%s' (read or write)", op.c_str());
    int32_t connector = 0;
    if (!deviceAndConnector(a, "dpcd", 1, connector)) return kvx::kUsageError;
    // ADDRESS is required for both reading and writing.
    if (a.words.size() < 4) return usageError("dpcd", "no ADDRESS given");
    long long address = 0;
    if (!kvx::parseInteger(a.words[3], 0, 0xFFFFF, address)) {
        return usageError("dpcd", "ADDRESS wants a DPCD address from 0 to 0xFFFFF, not '%s'", a.words[3]);
    }
    // A read fetches 16 bytes when COUNT is not given.
    long long count = 16;
    std::vector<uint8_t> bytes;
    if (op == "read") {
        // A read takes the operation, DEVICE, CONNECTOR, ADDRESS and at most one COUNT.
        if (a.words.size() > 5) return usageError("dpcd", "unexpected argument '%s'", a.words[5]);
        if (a.words.size() > 4 && !kvx::parseInteger(a.words[4], 1, 65536, count)) {
            return usageError("dpcd", "COUNT wants a number from 1 to 65536, not '%s'", a.words[4]);
        }
    } else {
        // For a write, every word after ADDRESS is one byte, in order: "dpcd write 0 1 256 10 4"
        // writes the bytes 10 and 4.
        for (size_t i = 4; i < a.words.size(); ++i) {
            long long v = 0;
            if (!kvx::parseInteger(a.words[i], 0, 255, v)) {
                return usageError("dpcd", "BYTE wants a number from 0 to 255, not '%s'", a.words[i]);
            }
            bytes.push_back(uint8_t(v));
        }
        if (bytes.empty()) return usageError("dpcd", "no BYTE given");
    }
    Opened dev(a.words[1], mode);
    if (!dev.h) return 1;
    if (op == "write") {
        const int32_t r = VKVX_DP_WriteDPCD(dev.h, connector, uint32_t(address), int32_t(bytes.size()), bytes.data());
        if (r < 0) return failed("dpcd", "write", r);
        // The count printed is the one the library reports as written.
        std::printf("%d bytes written at 0x%05llX\n", int(r), address);
        return 0;
    }
    bytes.assign(size_t(count), 0);
    const int32_t r = VKVX_DP_ReadDPCD(dev.h, connector, uint32_t(address), int32_t(count), bytes.data());
    if (r < 0) return failed("dpcd", "read", r);
    // Width 5 fits the highest address, 0xFFFFF.
    hexDump(bytes.data(), size_t(r), (unsigned long long)address, 5);
    // On a short read, the bytes that did arrive are dumped first and the command then exits with
    // 1.
    if (r < count) {
        std::fprintf(stderr, "kvx: dpcd: %d of %lld bytes arrived\n", int(r), count);
        return 1;
    }
    return 0;
}

int kvx_cmd_tpg(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "tpg", {"--timing", "--custom", "--pattern", "--stream", "--mode"});
    int32_t mode = 0;
    if (!a.ok || !modeOf(a, "tpg", mode)) return kvx::kUsageError;
    int32_t connector = 0;
    // tpg has no operation word: DEVICE is words[0] and CONNECTOR is words[1].
    if (!deviceAndConnector(a, "tpg", 0, connector)) return kvx::kUsageError;
    if (a.words.size() > 2) return usageError("tpg", "unexpected argument '%s'", a.words[2]);
    const char* timing = a.option("--timing");
    const char* custom = a.option("--custom");
    // This condition is true when both options or neither are given.
    if (!timing == !custom) return usageError("tpg", "give one of --timing and --custom");
    Mode m{};
    if (timing && !parseMode(timing, m)) {
        return usageError("tpg", "--timing wants a known mode WxH@HZ (e.g. 1920x1080@60), not '%s'", timing);
    }
    if (custom && !parseCustom(custom, m)) {
        return usageError("tpg", "--custom wants HACT,HSTART,HSYNC,HTOTAL,VACT,VSTART,VSYNC,VTOTAL,HZ, not '%s'",
                          custom);
    }
    const char* patternText = a.option("--pattern");
    long long pattern = 0, stream = 0;
    if (!patternText) return usageError("tpg", "--pattern is required");
    if (!kvx::parseInteger(patternText, 0, 0x7FFFFFFF, pattern)) {
        return usageError("tpg", "--pattern wants a pattern code (0 to 8), not '%s'", patternText);
    }
    if (const char* s = a.option("--stream")) {
        // Stream runs from 0 to 3 and also indexes back[4] below.
        if (!kvx::parseInteger(s, 0, 3, stream, 10)) return usageError("tpg", "--stream wants 0 to 3, not '%s'", s);
    }
    Opened dev(a.words[0], mode);
    if (!dev.h) return 1;
    VKVX_DP_TIMING t;
    // Zeroing leaves every timing field that is not set below at 0.
    std::memset(&t, 0, sizeof t);
    t.stream = uint8_t(stream);
    t.h_active = m.width;
    t.v_active = m.height;
    t.h_total = m.hTotal;
    t.v_total = m.vTotal;
    t.h_start = m.hStart;
    t.v_start = m.vStart;
    t.h_sync = m.hSync;
    t.v_sync = m.vSync;
    // The timing is set before the pattern, and a failed timing leaves the pattern untouched.
    int32_t r = VKVX_DP_SetCurrentTiming(dev.h, connector, &t, m.hz);
    if (r < 0) return failed("tpg", "timing", r);
    r = VKVX_TPG_SelectPattern(dev.h, connector, int32_t(stream), int32_t(pattern));
    if (r < 0) return failed("tpg", "pattern", r);
    VKVX_DP_TIMING back[4];
    std::memset(back, 0, sizeof back);
    // The timings of all four streams are read back and the chosen one is printed, showing what
    // the device accepted.
    r = VKVX_DP_GetCurrentTiming(dev.h, connector, back);
    if (r < 0) return failed("tpg", "read back", r);
    printTiming(back[stream]);
    return 0;
}

int kvx_cmd_crc(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "crc", {"--count", "--mode"});
    int32_t mode = 0;
    if (!a.ok || !modeOf(a, "crc", mode)) return kvx::kUsageError;
    int32_t connector = 0;
    if (!deviceAndConnector(a, "crc", 0, connector)) return kvx::kUsageError;
    if (a.words.size() > 2) return usageError("crc", "unexpected argument '%s'", a.words[2]);
    // One CRC record is read unless --count, from 1 to 65536, asks for more.
    long long count = 1;
    if (const char* c = a.option("--count")) {
        if (!kvx::parseInteger(c, 1, 65536, count, 10)) {
            return usageError("crc", "--count wants a number from 1 to 65536, not '%s'", c);
        }
    }
    Opened dev(a.words[0], mode);
    if (!dev.h) return 1;
    std::vector<VKVX_CRC_RECORD> records(static_cast<size_t>(count));
    std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(VKVX_CRC_RECORD));
    // The board collects CRCs of the video it captures: the connector is
    // captured while they are read.
    int32_t r = VKVX_SelectConnector(dev.h, connector);
    if (r < 0) return failed("crc", "connector", r);
    r = VKVX_StartCapture(dev.h);
    if (r < 0) return failed("crc", "capture", r);
    // The capture is stopped right after the read, before its status is checked, so it is stopped
    // when the read fails too.
    const int32_t n = VKVX_GetCurrentCRC(dev.h, connector, records.data(), int32_t(count));
    VKVX_StopCapture(dev.h);
    if (n < 0) return failed("crc", "read", n);
    if (n == 0) std::printf("no CRC entries\n");
    // The loop is bounded by both the returned count and the buffer's size.
    for (int32_t i = 0; i < n && i < count; ++i) {
        const VKVX_CRC_RECORD& c = records[size_t(i)];
        std::printf("%d: tag %u crc 0x%04X 0x%04X 0x%04X\n", int(i), unsigned(c.tag), unsigned(c.crc0),
                    unsigned(c.crc1), unsigned(c.crc2));
    }
    return 0;
}

int kvx_cmd_infoframes(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "infoframes", {"--mode"});
    int32_t mode = 0;
    if (!a.ok || !modeOf(a, "infoframes", mode)) return kvx::kUsageError;
    int32_t connector = 0;
    if (!deviceAndConnector(a, "infoframes", 0, connector)) return kvx::kUsageError;
    if (a.words.size() > 2) return usageError("infoframes", "unexpected argument '%s'", a.words[2]);
    Opened dev(a.words[0], mode);
    if (!dev.h) return 1;
    // 32 bytes give 256 bits, one for each packet type code.
    uint8_t available[32] = {}, updated[32] = {};
    int32_t r = VKVX_IF_Available(dev.h, connector, available, int32_t(sizeof available));
    if (r < 0) return failed("infoframes", "available", r);
    r = VKVX_IF_Updated(dev.h, connector, updated, int32_t(sizeof updated));
    // A not-supported status from the change query is not fatal: changes are then not shown, and a
    // closing note says so.
    const bool haveUpdated = r >= 0;
    if (r < 0 && r != VKVX_ERROR_NOT_SUPPORTED) return failed("infoframes", "updated", r);
    int shown = 0;
    for (int type = 0; type < 256; ++type) {
        // Type t is bit t & 7 of byte t >> 3: 0x82 (130) is bit 2 of byte 16.
        if (!(available[type >> 3] & (1u << (type & 7)))) continue;
        ++shown;
        const bool changed = haveUpdated && (updated[type >> 3] & (1u << (type & 7)));
        std::printf("type 0x%02X %s%s\n", unsigned(type), packetName(type),
                    haveUpdated ? (changed ? " (changed)" : " (unchanged)") : "");
        uint8_t packet[64] = {};
        // A failed read of one packet is printed and the loop goes on; the exit status stays 0.
        const int32_t n = VKVX_IF_Read(dev.h, connector, type, packet, int32_t(sizeof packet));
        if (n < 0) {
            std::printf("  read: %s (%d)\n", kvx::statusText(n), int(n));
            continue;
        }
        std::printf("  %d bytes:", int(n));
        for (int32_t i = 0; i < n; ++i) std::printf(" %02X", unsigned(packet[i]));
        std::printf("\n");
        // Decoded in the HDMI form: the type code, version and length, then
        // the checksum and the data bytes.  A DisplayPort sink gives the
        // secondary data packet: 4 header bytes (0, type, ...), then the
        // version, length, checksum and data bytes.
        uint8_t form[64] = {};
        // formBytes stays 0 for a packet in neither form, and such a packet is not decoded.
        int formBytes = 0;
        // A packet in the HDMI form is copied as it is.
        if (n >= 3 && packet[0] == type) {
            std::memcpy(form, packet, size_t(n));
            formBytes = int(n);
        } else if (n >= 7 && packet[0] == 0 && packet[1] == type) {
            form[0] = uint8_t(type);
            std::memcpy(form + 1, packet + 4, size_t(n - 4));
            formBytes = int(n) - 3;
        }
        // Only the AVI (0x82) and audio (0x84) InfoFrames are decoded.
        if (formBytes > 0 && type == 0x82) decodeAvi(form, formBytes);
        if (formBytes > 0 && type == 0x84) decodeAudio(form, formBytes);
    }
    if (shown == 0) std::printf("no packets available\n");
    if (!haveUpdated) std::printf("changes are not reported on this connector\n");
    return 0;
}
