// The container of the carried firmware blobs: a 14-byte header (filter
// byte, LZMA properties, unpacked size) ahead of a raw LZMA1 stream.
//
//   offset 0   1 byte   filter: 0 none, 1 x86 branch-call-jump filter undone
//                       after decoding; 2 and above are refused
//   offset 1   5 bytes  LZMA properties: (pb * 5 + lp) * 9 + lc, then the
//                       dictionary size (u32, little-endian)
//   offset 6   8 bytes  unpacked size (u64, little-endian)
//   offset 14  rest     the LZMA stream
//
// Unpacking is pure (bytes in, bytes out) and bounded: a blob may not claim
// more than kMaxUnpackedSize bytes, and the dictionary allocated is never
// larger than the output needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkvx::firmware {

constexpr size_t kBlobHeaderSize = 14;
// Zero bytes kept behind the unpacked data, so that a reader that looks a
// little past the end (a text line, a stream tail) stays inside the buffer.
constexpr size_t kBlobPadding = 256;
// The largest unpacked size accepted (the configuration images are 510856).
constexpr uint64_t kMaxUnpackedSize = 16u << 20;

// Unpacks blob[0..size) into out (resized to the unpacked size plus
// kBlobPadding zero bytes); returns the unpacked size, or -1 for a blob
// shorter than the header, a filter of 2 or more, bad properties, a size
// above the limit, a decoding error, or a stream that does not decode to
// exactly the header's unpacked size.  On failure out is empty.
int64_t unpackBlob(const uint8_t* blob, size_t size, std::vector<uint8_t>& out);

}  // namespace vkvx::firmware
