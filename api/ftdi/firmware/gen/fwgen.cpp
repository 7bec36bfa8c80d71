// fwgen: makes the firmware blobs libVKVX carries for its FTDI instruments
// and writes them as C++ arrays (CarriedBlobs.cpp).  Runs on the build host
// at build time; its output depends on nothing but this file, so every
// build carries the same bytes.
//
// It makes two JTAG chain descriptions (427 bytes for the LVDS and
// mini-LVDS instruments, 669 bytes for V-by-One) and one configuration image
// of 510856 bytes per firmware identifier, and packs each into the blob
// container: a 14-byte header (filter 0, LZMA properties 0x5D with the
// dictionary size, unpacked size) ahead of a raw LZMA1 stream.
//
// Configuration image (all numbers little-endian):
//
//   file header, 44 bytes (not sent to the FPGAs that take the image
//   without it, see below)
//     0   8  "VKVXFWIM"
//     8   4  firmware identifier ("LA01", ...)
//    12   4  JTAG identifier of the FPGA part the image is for
//    16  20  that part's name, zero-padded
//    36   4  offset of the configuration stream (44)
//    40   4  CRC-32 of the configuration stream (its last 4 bytes)
//   configuration stream, 510812 bytes: what the FPGA checks
//     0   8  sync word 6A D5 3C 93 0F E1 5A 2B (bits least significant
//            first; found at bit level behind the lead-in)
//     8   4  firmware identifier: what the configured FPGA reports
//    12   4  JTAG identifier of the FPGA part
//    16   4  length of the configuration stream in bytes (510812)
//    20   …  configuration data (pseudo-random, sparse, seeded by the identifier)
//   L-4   4  CRC-32 (IEEE 802.3) of bytes 0 .. L-5 of the stream
//
// An FPGA whose identifier lies in the player's skip ranges (Cyclone,
// Cyclone II) is sent the image without the file header; the others receive
// it whole and ignore what precedes the sync word.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kImageSize = 510856;
constexpr size_t kHeaderSize = 44;
constexpr size_t kStreamSize = kImageSize - kHeaderSize;
constexpr size_t kLvdsChainSize = 427;
constexpr size_t kVx1ChainSize = 669;
const uint8_t kSync[8] = {0x6A, 0xD5, 0x3C, 0x93, 0x0F, 0xE1, 0x5A, 0x2B};

struct Part {
    const char* name;
    uint32_t idcode;
};
const Part kLvdsPart = {"EP3C25F324", 0x020F30DD};
const Part kVx1Part = {"EP2C35F484", 0x020B40DD};

struct Firmware {
    const char* id;
    const Part* part;
};
const Firmware kFirmware[] = {
    {"LA01", &kLvdsPart}, {"MB01", &kLvdsPart}, {"MC01", &kLvdsPart}, {"VA01", &kVx1Part},
    {"VG01", &kVx1Part},  {"VM01", &kVx1Part},  {"VB01", &kVx1Part},  {"VGB1", &kVx1Part},
};

uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void putLe(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// True when the sync word occurs in bits (least significant bit of each
// byte first) only at bit position at.
bool syncOnlyAt(const std::vector<uint8_t>& bytes, size_t at)
{
    uint64_t want = 0;
    for (int i = 7; i >= 0; --i) {
        want = (want << 8) | kSync[i];
    }
    uint64_t window = 0;
    size_t bit = 0;
    for (uint8_t byte : bytes) {
        for (int b = 0; b < 8; ++b, ++bit) {
            window = (window >> 1) | (static_cast<uint64_t>((byte >> b) & 1) << 63);
            if (bit >= 63 && window == want && bit - 63 != at) {
                return false;
            }
        }
    }
    return true;
}

std::vector<uint8_t> makeImage(const Firmware& fw)
{
    std::vector<uint8_t> image(kImageSize, 0);
    uint8_t* s = image.data() + kHeaderSize;
    std::memcpy(s, kSync, 8);
    std::memcpy(s + 8, fw.id, 4);
    putLe(s + 12, fw.part->idcode, 4);
    putLe(s + 16, kStreamSize, 4);
    // xorshift64* seeded from the identifier; about a quarter of the bytes
    // set, the way a partly used FPGA's configuration looks.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4; ++i) {
        state = (state ^ static_cast<uint8_t>(fw.id[i])) * 0x100000001B3ull;
    }
    const unsigned density = 19 + static_cast<unsigned>(state % 3);
    for (size_t i = 20; i < kStreamSize - 4; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t r = state * 0x2545F4914F6CDD1Dull;
        if ((r >> 32) % 100 < density) {
            s[i] = static_cast<uint8_t>(r >> 8);
        }
    }
    const uint32_t crc = crc32(s, kStreamSize - 4);
    putLe(s + kStreamSize - 4, crc, 4);

    uint8_t* h = image.data();
    std::memcpy(h, "VKVXFWIM", 8);
    std::memcpy(h + 8, fw.id, 4);
    putLe(h + 12, fw.part->idcode, 4);
    std::strncpy(reinterpret_cast<char*>(h + 16), fw.part->name, 20);
    putLe(h + 36, kHeaderSize, 4);
    putLe(h + 40, crc, 4);
    return image;
}

// A chain description of exactly size bytes: body with comment lines added
// after the first line until it fills the size.
std::string makeChain(const std::string& title, const std::string& body, size_t size)
{
    std::string head = "/* " + title + " */\n";
    size_t missing = size - head.size() - body.size();
    std::string pad;
    while (missing > 0) {
        // "/* " + dashes + " */\n" is 7 bytes around the dashes; lines stay
        // well below the parser's 159 characters.
        size_t line = missing > 80 ? 72 : missing;
        if (missing > 80 && missing - line < 8) {
            line = missing - 8;
        }
        if (line < 8) {
            pad += std::string(line - 1, ' ') + "\n";
        } else {
            pad += "/* " + std::string(line - 7, '-') + " */\n";
        }
        missing -= line;
    }
    return head + pad + body;
}

std::vector<uint8_t> pack(const uint8_t* data, size_t size, uint32_t dictionary)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6)) {
        return {};
    }
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.dict_size = dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) {
        return {};
    }
    std::vector<uint8_t> out(14 + size + size / 2 + 4096);
    strm.next_in = data;
    strm.avail_in = size;
    strm.next_out = out.data() + 14;
    strm.avail_out = out.size() - 14;
    lzma_ret ret;
    do {
        ret = lzma_code(&strm, LZMA_FINISH);
    } while (ret == LZMA_OK && strm.avail_out > 0);
    const size_t packed = strm.total_out;
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
        return {};
    }
    out.resize(14 + packed);
    out[0] = 0;  // no filter
    out[1] = 0x5D;  // lc 3, lp 0, pb 2
    putLe(out.data() + 2, dictionary, 4);
    putLe(out.data() + 6, size, 8);
    return out;
}

void writeArray(FILE* f, const char* name, const std::vector<uint8_t>& bytes)
{
    std::fprintf(f, "const uint8_t %s[%zu] = {\n", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(f, "%u,%s", bytes[i], (i % 32 == 31) ? "\n" : "");
    }
    std::fprintf(f, "\n};\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fwgen OUTPUT.cpp\n");
        return 2;
    }
    const std::string lvds = makeChain(
        "KVX LVDS and mini-LVDS capture: JTAG chain of the capture FPGA",
        "JedecChain;\n"
        "\tFileRevision(JESD32A);\n"
        "\tDefaultMfr(6E);\n"
        "\n"
        "\tP ActionCode(Cfg)\n"
        "\t\tDevice PartName(EP3C25F324) Path(\"/opt/vantrel/kvx/\") File(\"kvx_lvds.sof\") MfrSpec(OpMask(1));\n"
        "\n"
        "ChainEnd;\n",
        kLvdsChainSize);
    const std::string vx1 = makeChain(
        "KVX V-by-One capture: JTAG chain of the capture FPGA and the link controller",
        "JedecChain;\n"
        "\tFileRevision(JESD32A);\n"
        "\tDefaultMfr(6E);\n"
        "\n"
        "\tP ActionCode(Cfg)\n"
        "\t\tDevice PartName(EP2C35F484) Path(\"/opt/vantrel/kvx/\") File(\"kvx_vx1.sof\") MfrSpec(OpMask(1));\n"
        "\tP ActionCode(Ign)\n"
        "\t\tDevice PartName(EP4CE6E22) MfrSpec(OpMask(0));\n"
        "\n"
        "ChainEnd;\n",
        kVx1ChainSize);
    if (lvds.size() != kLvdsChainSize || vx1.size() != kVx1ChainSize) {
        std::fprintf(stderr, "fwgen: chain descriptions of %zu and %zu bytes\n", lvds.size(), vx1.size());
        return 1;
    }

    // Written beside the output and renamed at the end, so that a failed
    // run leaves no half-written file behind that the build would take.
    const std::string temporary = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::fprintf(f, "// Generated by fwgen (api/ftdi/firmware/gen/fwgen.cpp) at build time: do not edit.\n");
    std::fprintf(f, "#include \"ftdi/firmware/CarriedFirmware.h\"\n\nnamespace vkvx::firmware {\n\nnamespace {\n\n");
    const auto lvdsBlob = pack(reinterpret_cast<const uint8_t*>(lvds.data()), lvds.size(), 1u << 20);
    const auto vx1Blob = pack(reinterpret_cast<const uint8_t*>(vx1.data()), vx1.size(), 1u << 20);
    if (lvdsBlob.empty() || vx1Blob.empty()) {
        std::fprintf(stderr, "fwgen: LZMA encoding failed\n");
        return 1;
    }
    writeArray(f, "kLvdsChain", lvdsBlob);
    writeArray(f, "kVx1Chain", vx1Blob);
    for (const Firmware& fw : kFirmware) {
        const std::vector<uint8_t> image = makeImage(fw);
        // The sync word must be found where the stream starts, behind a
        // lead-in of ones, with or without the file header.
        std::vector<uint8_t> check(8, 0xFF);
        check.insert(check.end(), image.begin(), image.begin() + kHeaderSize + 8);
        std::vector<uint8_t> bare(8, 0xFF);
        bare.insert(bare.end(), image.begin() + kHeaderSize, image.begin() + kHeaderSize + 8);
        if (!syncOnlyAt(check, 8 * (8 + kHeaderSize)) || !syncOnlyAt(bare, 8 * 8)) {
            std::fprintf(stderr, "fwgen: sync word found early in %s\n", fw.id);
            return 1;
        }
        const auto blob = pack(image.data(), image.size(), 512u << 10);
        if (blob.empty()) {
            std::fprintf(stderr, "fwgen: LZMA encoding failed\n");
            return 1;
        }
        writeArray(f, (std::string("kImage") + fw.id).c_str(), blob);
    }
    std::fprintf(f, "\n}  // namespace\n\n");
    std::fprintf(f, "const CarriedBlob kCarriedLvdsChain = {kLvdsChain, sizeof kLvdsChain};\n");
    std::fprintf(f, "const CarriedBlob kCarriedVx1Chain = {kVx1Chain, sizeof kVx1Chain};\n");
    std::fprintf(f, "const CarriedImage kCarriedImages[] = {\n");
    for (const Firmware& fw : kFirmware) {
        std::fprintf(f, "    {\"%s\", {kImage%s, sizeof kImage%s}},\n", fw.id, fw.id, fw.id);
    }
    std::fprintf(f, "};\nconst size_t kCarriedImageCount = %zu;\n\n}  // namespace vkvx::firmware\n",
                 sizeof kFirmware / sizeof kFirmware[0]);
    if (std::fclose(f) != 0 || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
