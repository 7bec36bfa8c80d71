#include "ftdi/firmware/Blob.h"

#include <lzma.h>

#include <cstring>

namespace vkvx::firmware {

namespace {

uint64_t readLe(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Decodes the LZMA1 stream into out[0..unpacked + 1): one byte of room more
// than the header promises, so that a stream that goes on past the promised
// size shows as a length mismatch instead of being cut silently.
bool decode(const uint8_t* stream, size_t streamSize, uint8_t filter, const uint8_t props[5], uint64_t unpacked,
            uint8_t* out)
{
    const uint8_t p = props[0];
    if (p >= 9 * 5 * 5) {
        return false;
    }
    lzma_options_lzma options{};
    options.lc = p % 9;
    options.lp = (p / 9) % 5;
    options.pb = p / 45;
    uint32_t dict = static_cast<uint32_t>(readLe(props + 1, 4));
    // The decoder never looks further back than it has written: a dictionary
    // larger than the output is memory for nothing (and a hostile header's
    // 4 GiB claim must not become an allocation).
    const uint64_t need = unpacked < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : unpacked;
    if (dict > need) {
        dict = static_cast<uint32_t>(need);
    }
    if (dict < LZMA_DICT_SIZE_MIN) {
        dict = LZMA_DICT_SIZE_MIN;
    }
    options.dict_size = dict;

    lzma_filter filters[3];
    int n = 0;
    if (filter == 1) {
        filters[n++] = lzma_filter{LZMA_FILTER_X86, nullptr};
    }
    filters[n++] = lzma_filter{LZMA_FILTER_LZMA1, &options};
    filters[n] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
        lzma_end(&strm);
        return false;
    }
    strm.next_in = stream;
    strm.avail_in = streamSize;
    strm.next_out = out;
    strm.avail_out = static_cast<size_t>(unpacked) + 1;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        const size_t before = strm.avail_in + strm.avail_out;
        ret = lzma_code(&strm, LZMA_FINISH);
        if (ret == LZMA_OK && strm.avail_in + strm.avail_out == before) {
            break;  // no progress: input used up without an end marker
        }
    }
    const uint64_t produced = strm.total_out;
    const bool inputUsed = strm.avail_in == 0;
    lzma_end(&strm);
    if (produced != unpacked) {
        return false;
    }
    // A stream with its end marker ends with LZMA_STREAM_END; one written
    // for a known size (no end marker) is complete when every input byte
    // went into exactly the promised output.
    return ret == LZMA_STREAM_END || ((ret == LZMA_OK || ret == LZMA_BUF_ERROR) && inputUsed);
}

}  // namespace

int64_t unpackBlob(const uint8_t* blob, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    if (!blob || size < kBlobHeaderSize) {
        return -1;
    }
    const uint8_t filter = blob[0];
    if (filter >= 2) {
        return -1;
    }
    const uint64_t unpacked = readLe(blob + 6, 8);
    if (unpacked > kMaxUnpackedSize) {
        return -1;
    }
    out.assign(static_cast<size_t>(unpacked) + kBlobPadding, 0);
    if (!decode(blob + kBlobHeaderSize, size - kBlobHeaderSize, filter, blob + 1, unpacked, out.data())) {
        out.clear();
        out.shrink_to_fit();
        return -1;
    }
    // The x86 filter works in place and may leave bytes it held back in the
    // room behind the reported output: the padding is zeroed again.
    std::memset(out.data() + unpacked, 0, kBlobPadding);
    return static_cast<int64_t>(unpacked);
}

}  // namespace vkvx::firmware
