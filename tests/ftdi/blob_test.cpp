// The blob container: raw LZMA1 streams behind the 14-byte header, with and
// without the x86 filter, the failures that must give -1, and the blobs the
// library carries.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftdi/firmware/Blob.h"
#include "ftdi/firmware/CarriedFirmware.h"

using vkvx::firmware::unpackBlob;

namespace {

// A container holding data packed with liblzma's raw encoder; header says
// claimedSize (the real size when negative).
std::vector<uint8_t> pack(const std::vector<uint8_t>& data, uint8_t filter = 0, int64_t claimedSize = -1,
                          uint32_t dictionary = 1u << 16)
{
    // Preset 6 leaves lc 3, lp 0 and pb 2, whose LZMA properties byte is (2*5+0)*9+3 = 93 = 0x5D,
    // the value written into the header at out[1]; only the dictionary size is replaced.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary;
    // Room for at most two filters plus the LZMA_VLI_UNKNOWN terminator that ends a raw filter
    // chain.
    lzma_filter filters[3];
    int n = 0;
    // Filter byte 1 puts the x86 branch converter ahead of LZMA1, so the E8 operands are rewritten
    // before compression.
    if (filter == 1) filters[n++] = {LZMA_FILTER_X86, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA1, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
    std::vector<uint8_t> out(14 + data.size() * 2 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data() + 14;
    strm.avail_out = out.size() - 14;
    lzma_ret r;
    // With LZMA_FINISH, LZMA_OK means the encoder has more to write, so the loop ends at
    // LZMA_STREAM_END or at an error code.
    do {
        r = lzma_code(&strm, LZMA_FINISH);
    } while (r == LZMA_OK);
    EXPECT_EQ(r, LZMA_STREAM_END);
    // Keeps the header plus exactly the bytes the encoder produced.
    out.resize(14 + strm.total_out);
    lzma_end(&strm);
    // Header layout: byte 0 filter, byte 1 properties, bytes 2 to 5 dictionary and bytes 6 to 13
    // uncompressed size, both little-endian; the default 1 << 16 gives 00 00 01 00.
    out[0] = filter;
    out[1] = 0x5D;
    for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(dictionary >> (8 * i));
    const uint64_t size = claimedSize < 0 ? data.size() : uint64_t(claimedSize);
    for (int i = 0; i < 8; ++i) out[6 + i] = uint8_t(size >> (8 * i));
    return out;
}

// Deterministic bytes from a linear congruential generator: every seventh byte is 0xE8 and the
// others are masked to 0 to 31.
std::vector<uint8_t> sample(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // x86 call instructions (E8 rel32) among the bytes, so that the
        // branch filter has something to convert.
        v[i] = (i % 7 == 0) ? 0xE8 : uint8_t(x >> 24) & 0x1F;
    }
    return v;
}

// p[3] is widened before the 24-bit shift so that a top byte of 0x80 or more does not overflow a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

TEST(Blob, UnpacksWithAndWithoutTheX86Filter)
{
    const std::vector<uint8_t> data = sample(5000);
    for (uint8_t filter : {0, 1}) {
        SCOPED_TRACE(int(filter));
        std::vector<uint8_t> out;
        // On success unpackBlob returns the decoded length and leaves out holding the data
        // followed by kBlobPadding zero bytes.
        ASSERT_EQ(unpackBlob(pack(data, filter).data(), pack(data, filter).size(), out), 5000);
        ASSERT_EQ(out.size(), 5000u + vkvx::firmware::kBlobPadding);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + 5000, out.end(), [](uint8_t b) { return b == 0; }));
    }
    // The filter matters: decoding a filtered stream as unfiltered gives
    // other bytes.
    std::vector<uint8_t> filtered = pack(data, 1), out;
    // Only the filter byte changes, so the LZMA stream still decodes to 5000 bytes, but the x86
    // conversion of the E8 operands is no longer undone.
    filtered[0] = 0;
    ASSERT_EQ(unpackBlob(filtered.data(), filtered.size(), out), 5000);
    EXPECT_FALSE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST(Blob, FailuresGiveMinus1)
{
    const std::vector<uint8_t> data = sample(1000);
    const std::vector<uint8_t> good = pack(data);
    std::vector<uint8_t> filter2 = good, badProps = good, corrupt = good, huge = good;
    filter2[0] = 2;
    // 225 is one past the largest valid properties byte, (4*5+4)*9+8 = 224.
    badProps[1] = 225;
    // Starts at byte 20, six bytes into the stream, so the header stays valid and only the
    // compressed data is damaged.
    for (size_t i = 20; i < corrupt.size(); i += 3) corrupt[i] ^= 0xA5;
    // Claims 2^64 - 1 uncompressed bytes.
    for (int i = 0; i < 8; ++i) huge[6 + i] = 0xFF;
    // shortOne holds 999 bytes but claims 1000; longOne holds 1000 but claims 999, so a size
    // mismatch fails in both directions.
    const std::vector<uint8_t> shortOne = pack(std::vector<uint8_t>(data.begin(), data.begin() + 999), 0, 1000);
    const std::vector<uint8_t> longOne = pack(data, 0, 999);
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
    };
    const Case cases[] = {
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 13)},
        {"filter 2", filter2},
        {"properties byte out of range", badProps},
        {"999 of 1000 bytes", shortOne},
        {"1000 bytes for 999", longOne},
        {"stream cut in half", truncated},
        {"corrupted stream", corrupt},
        {"size beyond the limit", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts non-empty so that the check below shows a failure clears it.
        std::vector<uint8_t> out(3, 1);
        EXPECT_EQ(unpackBlob(c.blob.data(), c.blob.size(), out), -1);
        EXPECT_TRUE(out.empty());
    }
    std::vector<uint8_t> out;
    // A null pointer with a nonzero size must also fail.
    EXPECT_EQ(unpackBlob(nullptr, 100, out), -1);
}

TEST(Blob, AHugeDictionaryClaimAllocatesOnlyWhatTheOutputNeeds)
{
    // 4 GiB of dictionary for 1000 bytes: decodes (ASan would report an
    // allocation of that size as a failure).
    const std::vector<uint8_t> data = sample(1000);
    std::vector<uint8_t> blob = pack(data);
    // Sets the dictionary field to 0xFFFFFFFF while the claimed output stays 1000 bytes.
    for (int i = 0; i < 4; ++i) blob[2 + i] = 0xFF;
    std::vector<uint8_t> out;
    EXPECT_EQ(unpackBlob(blob.data(), blob.size(), out), 1000);
}

TEST(Blob, PaddingStaysZeroWhenTheX86FilterHoldsBytesBack)
{
    // Filter 1, nothing promised, a stream that gives the filter a few
    // bytes it keeps in the output's spare room.
    const uint8_t blob[] = {0x01, 0x5D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> out;
    const int64_t n = unpackBlob(blob, sizeof blob, out);
    // Nothing was promised, so the length is 0 and every byte of out, padding included, must still
    // be zero.
    ASSERT_EQ(n, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

TEST(CarriedFirmware, BlobsHaveTheirSizesAndCarryTheirIdentifiers)
{
    using namespace vkvx::firmware;
    struct Chain {
        const CarriedBlob& blob;
        size_t size;
    };
    // The two chain blobs and their decoded sizes, 427 and 669 bytes.
    for (const Chain& c : {Chain{kCarriedLvdsChain, 427}, Chain{kCarriedVx1Chain, 669}}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(c.blob.data[0], 0);
        EXPECT_EQ(c.blob.data[1], 0x5D);
        // Chain blobs use filter 0, properties 0x5D and a 1 MiB dictionary.
        EXPECT_EQ(le32(c.blob.data + 2), 1u << 20);
        ASSERT_EQ(unpackBlob(c.blob.data, c.blob.size, out), int64_t(c.size));
        // Only the decoded bytes are searched; the zero padding after them is left out.
        const std::string text(out.begin(), out.begin() + c.size);
        EXPECT_NE(text.find("ActionCode(Cfg)"), std::string::npos);
    }
    ASSERT_EQ(kCarriedImageCount, 8u);
    const char* ids[] = {"LA01", "MB01", "MC01", "VA01", "VG01", "VM01", "VB01", "VGB1"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        const CarriedBlob* blob = carriedImage(id);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->data[1], 0x5D);
        // Images use a 512 KiB dictionary, 524288 bytes.
        EXPECT_EQ(le32(blob->data + 2), 512u << 10);
        std::vector<uint8_t> image;
        ASSERT_EQ(unpackBlob(blob->data, blob->size, image), 510856);
        EXPECT_EQ(std::memcmp(image.data(), "VKVXFWIM", 8), 0);
        EXPECT_EQ(std::memcmp(image.data() + 8, id, 4), 0);       // file header
        // The 44-byte file header is followed by the configuration stream, which repeats the
        // identifier at its own offset 8.
        EXPECT_EQ(std::memcmp(image.data() + 44 + 8, id, 4), 0);  // configuration stream
        // The stream length at stream offset 16 is 510856 - 44 = 510812 bytes.
        EXPECT_EQ(le32(image.data() + 44 + 16), 510856u - 44);
        // The checksum: CRC-32 of the stream, kept at its end and in the header.
        const uint32_t crc = lzma_crc32(image.data() + 44, 510856 - 44 - 4, 0);
        EXPECT_EQ(le32(image.data() + 510856 - 4), crc);
        // Offset 40 is the last word of the 44-byte file header.
        EXPECT_EQ(le32(image.data() + 40), crc);
    }
    // An identifier not in the table gives null.
    EXPECT_EQ(carriedImage("XX01"), nullptr);
}
