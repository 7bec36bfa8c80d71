// VKVX_SaveFrameToFile and its PPM and BMP writers.  Works without
// initialisation and without the API lock.
#include <climits>
#include <cstdio>
#include <cstring>

#include "log/Log.h"
#include "frame/FrameCommon.h"
#include "platform/OutputFile.h"
#include "vkvx/vkvx.h"

namespace vkvx::frame {
namespace {

// The staging buffer of the writers: 16384 8-bit or 8192 16-bit PPM pixels,
// so that a large frame costs few file writes and no allocation.
constexpr size_t kStagingBytes = 49152;

// Little-endian stores for the BMP header; putU32 writes the low half first, so 54 becomes bytes
// 0x36 0 0 0.
void putU16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v)
{
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

}  // namespace

// The sample width comes from BytesPerElement alone; Format is not consulted.
int32_t writePpm(const char* name, const VKVX_FRAME& frame)
{
    // 4-byte pixels give 8-bit samples, 8-byte pixels 16-bit samples.
    const size_t inBytes = frame.BytesPerElement;
    if (inBytes != 4 && inBytes != 8) {
        return VKVX_ERROR_INVALID_FORMAT_ID;
    }
    const size_t outBytes = inBytes == 4 ? 3 : 6;
    char header[64];
    // e.g. 1920 x 1080 with 4-byte pixels gives "P6 1920 1080 255 "; the trailing space is the
    // single whitespace before the binary samples.
    const int headerLength = std::snprintf(header, sizeof header, "P6 %u %u %u ", frame.Width, frame.Height,
                                           inBytes == 4 ? 255u : 65535u);
    size_t pixels = 0, dataBytes = 0;
    // Header plus samples must fit the int32_t return, which is the file size.
    if (!mulSize(frame.Width, frame.Height, pixels) || !mulSize(pixels, outBytes, dataBytes) ||
        dataBytes > static_cast<size_t>(INT32_MAX) - static_cast<size_t>(headerLength)) {
        return VKVX_ERROR_INVALID_PARAMETER;  // the size could not be reported
    }
    platform::OutputFile file;
    if (!file.create(name)) {
        return VKVX_ERROR_CREATE_FILE;
    }
    if (!file.write(header, static_cast<size_t>(headerLength))) {
        return VKVX_ERROR_FILE_WRITE;
    }
    uint8_t staging[kStagingBytes];
    // Whole samples per staging fill: 49152 / 3 = 16384 or 49152 / 6 = 8192 pixels.
    const size_t chunk = kStagingBytes / outBytes;
    const auto* in = static_cast<const uint8_t*>(frame.Buffer);
    for (size_t done = 0; done < pixels;) {
        // Every chunk is full except possibly the last: 40000 8-bit pixels go out as 16384, 16384
        // and 7232.
        const size_t n = pixels - done < chunk ? pixels - done : chunk;
        if (inBytes == 4) {
            packRgb24(in + done * 4, staging, n);
        } else {
            packRgb48(in + done * 8, staging, n);
        }
        if (!file.write(staging, n * outBytes)) {
            return VKVX_ERROR_FILE_WRITE;
        }
        done += n;
    }
    if (!file.close()) {
        return VKVX_ERROR_FILE_WRITE;
    }
    return static_cast<int32_t>(static_cast<size_t>(headerLength) + dataBytes);
}

// Always writes an uncompressed 32-bit BMP; 8-byte pixels are reduced to the high byte of each
// component.
int32_t writeBmp(const char* name, const VKVX_FRAME& frame)
{
    const size_t inBytes = frame.BytesPerElement;
    if (inBytes != 4 && inBytes != 8) {
        return VKVX_ERROR_INVALID_FORMAT_ID;
    }
    // A 14-byte file header followed by the 40-byte information header.
    constexpr size_t kHeaderBytes = 54;
    size_t rowBytes = 0, imageBytes = 0;
    // Width and height go into 32-bit header fields and the total must fit the return; rows of
    // 4-byte pixels are already a multiple of 4 bytes, so no row padding is needed.
    if (frame.Width > INT32_MAX || frame.Height > INT32_MAX || !mulSize(frame.Width, 4, rowBytes) ||
        !mulSize(rowBytes, frame.Height, imageBytes) || imageBytes > INT32_MAX - kHeaderBytes) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // e.g. 640 x 480: 640 * 4 * 480 = 1228800 bytes, plus 54 gives 1228854.
    const auto fileBytes = static_cast<uint32_t>(imageBytes + kHeaderBytes);

    // Fields left zero include the compression (0, uncompressed) and the palette counts.
    uint8_t header[kHeaderBytes] = {'B', 'M'};
    putU32(header + 2, fileBytes);
    putU32(header + 10, kHeaderBytes);                  // pixel offset
    putU32(header + 14, 40);                            // information header size
    putU32(header + 18, frame.Width);
    putU32(header + 22, frame.Height);                  // positive: rows bottom-up
    putU16(header + 26, 1);                             // planes
    putU16(header + 28, 32);                            // bits per pixel
    putU32(header + 34, static_cast<uint32_t>(imageBytes));
    // 2835 pixels per metre is about 72 dots per inch.
    putU32(header + 38, 2835);                          // pixels per metre
    putU32(header + 42, 2835);

    platform::OutputFile file;
    if (!file.create(name)) {
        return VKVX_ERROR_CREATE_FILE;
    }
    const auto* in = static_cast<const uint8_t*>(frame.Buffer);
    const size_t height = frame.Height;
    if (inBytes == 4) {
        // The rows go out as they are in memory, last row first.
        if (!file.write(header, kHeaderBytes) ||
            (height > 0 && !file.writeBlocks(in + (height - 1) * rowBytes, -static_cast<ptrdiff_t>(rowBytes),
                                             height, rowBytes))) {
            return VKVX_ERROR_FILE_WRITE;
        }
    } else {
        // 8-byte pixels: the high byte of each component, reduced through the
        // staging buffer, last row first.
        uint8_t staging[kStagingBytes];
        // The header shares the staging buffer with the first pixels, so it goes out in the same
        // write.
        std::memcpy(staging, header, kHeaderBytes);
        size_t used = kHeaderBytes;
        const size_t width = frame.Width;
        // r-- > 0 visits height - 1 down to 0 and ends without unsigned wrap-around.
        for (size_t r = height; r-- > 0;) {
            const uint8_t* row = in + r * width * 8;
            for (size_t x = 0; x < width;) {
                // Pixels that still fit: right after the header, (49152 - 54) / 4 = 12274.
                size_t n = (kStagingBytes - used) / 4;
                // Buffer full: flush it, then retry the same x with an empty buffer.
                if (n == 0) {
                    if (!file.write(staging, used)) {
                        return VKVX_ERROR_FILE_WRITE;
                    }
                    used = 0;
                    continue;
                }
                if (n > width - x) {
                    n = width - x;
                }
                highBytes(row + x * 8, staging + used, n);
                used += n * 4;
                x += n;
            }
        }
        // Flushes the remainder; for a frame with no rows this is the header alone.
        if (!file.write(staging, used)) {
            return VKVX_ERROR_FILE_WRITE;
        }
    }
    if (!file.close()) {
        return VKVX_ERROR_FILE_WRITE;
    }
    return static_cast<int32_t>(fileBytes);
}

}  // namespace vkvx::frame

extern "C" VKVX_API int32_t VKVX_SaveFrameToFile(const char* name, const VKVX_FRAME* frame, int32_t format)
{
    using namespace vkvx::frame;
    // Only a null name, frame or buffer is rejected here; no initialisation is needed.
    if (!name || !frame || !frame->Buffer) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    switch (format) {
    case VKVX_FILE_PPM:
        return writePpm(name, *frame);
    case VKVX_FILE_BMP:
        return writeBmp(name, *frame);
    case VKVX_FILE_JPEG:
        return writeJpeg(name, *frame);
    default:
        return VKVX_ERROR_INVALID_FORMAT_ID;
    }
}
