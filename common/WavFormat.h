// The canonical 44-byte header of a PCM WAV file (RIFF, "fmt " chunk of 16
// bytes, "data" chunk) and little-endian stores, shared by everything that
// records audio.  A recorder writes the header with a data size of 0, appends
// the samples, then patches the two sizes at WAV_RIFF_SIZE_OFFSET and
// WAV_DATA_SIZE_OFFSET.
#pragma once

#include <cstdint>
#include <cstring>

namespace vkvx::wav {

constexpr size_t WAV_HEADER_BYTES = 44;
constexpr long WAV_RIFF_SIZE_OFFSET = 4;   // 36 + data bytes
constexpr long WAV_DATA_SIZE_OFFSET = 40;  // data bytes
// The largest data chunk the 32-bit RIFF sizes can describe.
constexpr uint32_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - 36;

inline void putLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putLe32(uint8_t* p, uint32_t v)
{
    putLe16(p, v & 0xFFFFu);
    putLe16(p + 2, v >> 16);
}

// Fills h with the header of integer PCM samples of bits (a multiple of 8).
inline void makeWavHeader(uint8_t h[WAV_HEADER_BYTES], uint32_t channels, uint32_t rate, uint32_t bits,
                          uint32_t dataBytes)
{
    const uint32_t blockAlign = bits / 8 * channels;
    std::memset(h, 0, WAV_HEADER_BYTES);
    std::memcpy(h, "RIFF", 4);
    putLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);  // integer PCM
    putLe16(h + 22, channels);
    putLe32(h + 24, rate);
    putLe32(h + 28, blockAlign * rate);
    putLe16(h + 32, blockAlign);
    putLe16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes);
}

}  // namespace vkvx::wav
