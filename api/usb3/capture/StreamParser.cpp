// The byte-level side of USB 3 capture: header search, pixel unpacking and
// the in-place conversions, audio attribute and sample decoding.
//
// The inner loops work on whole units with fixed-size loads and stores done
// through memcpy, so that the compiler turns them into plain (vector) loads
// and stores whatever the alignment of the caller's buffers.
#include "usb3/capture/StreamParser.h"

#include <atomic>
#include <cstring>
#include <limits>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VKVX_STREAM_AVX2 1
#include <immintrin.h>
#endif

namespace vkvx::usb3::capture {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

inline uint32_t le32(const uint8_t* p)
{
    if constexpr (kLittleEndian) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

// Stores four host-order samples held as s0 | s1 << 16 | s2 << 32 | s3 << 48.
inline void storePixel(uint8_t* d, uint64_t px)
{
    if constexpr (kLittleEndian) {
        std::memcpy(d, &px, 8);
    } else {
        for (int k = 0; k < 4; ++k) {
            const uint16_t s = uint16_t(px >> (16 * k));
            std::memcpy(d + 2 * k, &s, 2);
        }
    }
}

inline uint64_t loadPixel(const uint16_t* s)
{
    if constexpr (kLittleEndian) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        return v;
    } else {
        return uint64_t(s[0]) | uint64_t(s[1]) << 16 | uint64_t(s[2]) << 32 | uint64_t(s[3]) << 48;
    }
}

inline void storePixel16(uint16_t* d, uint64_t px)
{
    if constexpr (kLittleEndian) {
        std::memcpy(d, &px, 8);
    } else {
        for (int k = 0; k < 4; ++k) d[k] = uint16_t(px >> (16 * k));
    }
}

// Multiplies, giving false when the product does not fit in size_t.
inline bool mulFits(size_t a, size_t b, size_t* r)
{
    return !__builtin_mul_overflow(a, b, r);
}

// ---- vector loops ---------------------------------------------------------------
//
// AVX2 versions of the hot loops, chosen at run time.  Each handles the
// whole blocks of its input and returns how many units it did; the portable
// loops below do the rest.  Loads and stores are unaligned and stay inside
// the units handled.

std::atomic<bool> g_portable{false};

#if VKVX_STREAM_AVX2
bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

inline bool vectorLoops()
{
    return haveAvx2() && !g_portable.load(std::memory_order_relaxed);
}

#define VKVX_AVX2 __attribute__((target("avx2")))

// Byte indexes for _mm256_shuffle_epi8, the same pattern in both 128-bit halves.
#define VKVX_LANES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)
constexpr char Z = char(0x80); // shuffle index giving a zero byte

// 4 units (16 bytes) -> 4 pixels (32 bytes) per step.  Each 16-bit lane is
// first made b_k << 8 | b3; multiplying by 64, 16, 4 brings bits 0-1, 2-3,
// 4-5 of b3 to bits 6-7 of the low byte.
VKVX_AVX2 size_t unpackPacked10Avx2(const uint8_t* in, size_t units, uint8_t* out)
{
    const __m256i pick = _mm256_setr_epi8(3, 0, 3, 1, 3, 2, Z, Z, 7, 4, 7, 5, 7, 6, Z, Z,  //
                                          11, 8, 11, 9, 11, 10, Z, Z, 15, 12, 15, 13, 15, 14, Z, Z);
    const __m256i mul = _mm256_setr_epi16(64, 16, 4, 0, 64, 16, 4, 0, 64, 16, 4, 0, 64, 16, 4, 0);
    const __m256i high = _mm256_set1_epi16(int16_t(0xFF00));
    const __m256i low = _mm256_set1_epi16(0x00C0);
    const size_t blocks = units / 4;
    for (size_t i = 0; i < blocks; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        const __m256i t = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(x), pick);
        const __m256i v =
            _mm256_or_si256(_mm256_and_si256(t, high), _mm256_and_si256(_mm256_mullo_epi16(t, mul), low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), v);
    }
    return blocks * 4;
}

// 16 bytes -> 16 samples b << 8 per step.
VKVX_AVX2 size_t unpackByteSamplesAvx2(const uint8_t* in, size_t n, uint8_t* out)
{
    const size_t blocks = n / 16;
    for (size_t i = 0; i < blocks; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        const __m256i v = _mm256_slli_epi16(_mm256_cvtepu8_epi16(x), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), v);
    }
    return blocks * 16;
}

// Two groups of 8 samples per step; see convert422.
template <bool LowBits>
VKVX_AVX2 size_t convert422Avx2(uint16_t* s, size_t groups)
{
    const __m256i base = VKVX_LANES(Z, 3, Z, 7, Z, 11, Z, Z, Z, 3, Z, 15, Z, 11, Z, Z);
    // Bytes 4-7 of each group: h4, h2, h0, 0; bytes 12-15: h4, h6, h0, 0.
    const __m256i pickLow = VKVX_LANES(Z, Z, Z, Z, 9, 5, 1, Z, Z, Z, Z, Z, 9, 13, 1, Z);
    const __m256i top2 = _mm256_set1_epi8(char(0xC0));
    // As 32-bit lanes a | b << 8 | c << 16 (top two bits only), times
    // 2^2 + 2^12 + 2^22, give c << 18 | b << 20 | a << 22 in the top byte,
    // i.e. x with its bits 0-1, 2-3, 4-5 from c, b, a; the other products
    // stay below bit 24 or leave the lane.
    const __m256i spread = _mm256_set1_epi32((1 << 2) + (1 << 12) + (1 << 22));
    const __m256i topByte = _mm256_set1_epi32(int32_t(0xFF000000u));
    const size_t blocks = groups / 2;
    for (size_t i = 0; i < blocks; ++i) {
        __m256i* p = reinterpret_cast<__m256i*>(s + 16 * i);
        const __m256i x = _mm256_loadu_si256(p);
        __m256i v = _mm256_shuffle_epi8(x, base);
        if (LowBits) {
            const __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(x, pickLow), top2);
            v = _mm256_or_si256(v, _mm256_and_si256(_mm256_mullo_epi32(bits, spread), topByte));
        }
        _mm256_storeu_si256(p, v);
    }
    return blocks * 2;
}

// Two source pairs (P, Q over T, U) per step, from the right; see widenLine.
// Returns the pairs left to do at the left end (0 or 1).
VKVX_AVX2 size_t widenPairsAvx2(const uint16_t* src, const uint16_t* below, size_t pairs, uint16_t* dst)
{
    const __m256i pick0 = VKVX_LANES(0, 1, 2, 3, Z, Z, Z, Z, 8, 9, 4, 5, Z, Z, Z, Z);
    const __m256i pick1 = VKVX_LANES(0, 1, 10, 11, Z, Z, Z, Z, 8, 9, 12, 13, Z, Z, Z, Z);
    const __m256i pickBelow = VKVX_LANES(Z, Z, Z, Z, 0, 1, Z, Z, Z, Z, Z, Z, 8, 9, Z, Z);
    size_t j = pairs;
    while (j >= 2) {
        j -= 2;
        const __m256i pq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * j));
        const __m256i tu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 8 * j));
        const __m256i t = _mm256_shuffle_epi8(tu, pickBelow);
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(pq, pick0), t); // pixels 0, 1 of pairs j, j + 1
        const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(pq, pick1), t); // pixels 2, 3
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * j), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * j + 16), _mm256_permute2x128_si256(a, b, 0x31));
    }
    return j;
}
#else
inline bool vectorLoops()
{
    return false;
}
#endif

// ---- unpacking units ----------------------------------------------------------

enum class Unit {
    None,       // no case applies: nothing is unpacked
    RawByte,    // raw flag: 1 byte copied to the next byte of the frame
    Packed10,   // 4 bytes -> one pixel, 10-bit samples (low bits in b3)
    ByteSample, // 1 byte -> one sample b0 << 8
    Word16,     // 2 bytes -> one sample b1 << 8 | b0
    Pixel48,    // 6 bytes -> one pixel of three 16-bit samples and 0
};

Unit unitOf(const VideoLayout& l)
{
    const bool low = l.colourMode >= 0 && l.colourMode <= 2;
    const bool deep = l.colourMode == 3 || l.colourMode == 4;
    if (l.raw) return Unit::RawByte;
    if (low && l.encoding < 3) return Unit::Packed10;
    if ((low && l.encoding >= 3) || (!low && l.encoding == 3)) return Unit::ByteSample;
    if (deep && l.encoding == 5) return Unit::Word16;
    if (deep) return Unit::Pixel48;
    return Unit::None;
}

// One 4-byte unit: s0 = (b0 << 2 | (b3 & 3)) << 6, s1 = (b1 << 2 | (b3 >> 2 & 3)) << 6,
// s2 = (b2 << 2 | (b3 >> 4 & 3)) << 6, s3 = 0.
inline uint64_t packed10(uint32_t w)
{
    const uint64_t v = w;
    return ((v & 0xFF) << 8) | ((v >> 18) & 0xC0)                          // s0
           | ((v & 0xFF00) << 16) | ((v >> 4) & 0xC00000)                  // s1
           | ((v & 0xFF0000) << 24) | ((v << 10) & 0xC000000000ULL);       // s2
}

// One 6-byte unit: three little-endian 16-bit samples and 0.
inline uint64_t pixel48(const uint8_t* p)
{
    uint64_t v = 0;
    if constexpr (kLittleEndian) {
        std::memcpy(&v, p, 6);
    } else {
        for (int k = 0; k < 3; ++k) v |= uint64_t(uint16_t(p[2 * k] | p[2 * k + 1] << 8)) << (16 * k);
    }
    return v;
}

void unpackPacked10(const uint8_t* in, size_t units, uint8_t* out)
{
    size_t i = 0;
#if VKVX_STREAM_AVX2
    if (vectorLoops()) i = unpackPacked10Avx2(in, units, out);
#endif
    for (; i < units; ++i) storePixel(out + 8 * i, packed10(le32(in + 4 * i)));
}

void unpackByteSamples(const uint8_t* in, size_t n, uint8_t* out)
{
    size_t i = 0;
#if VKVX_STREAM_AVX2
    if (vectorLoops()) i = unpackByteSamplesAvx2(in, n, out);
#endif
    for (; i < n; ++i) {
        const uint16_t s = uint16_t(in[i] << 8);
        std::memcpy(out + 2 * i, &s, 2);
    }
}

void unpackWords(const uint8_t* in, size_t n, uint8_t* out)
{
    if constexpr (kLittleEndian) {
        std::memcpy(out, in, 2 * n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const uint16_t s = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
            std::memcpy(out + 2 * i, &s, 2);
        }
    }
}

void unpackPixel48(const uint8_t* in, size_t units, uint8_t* out)
{
    if (units == 0) return;
    if constexpr (kLittleEndian) {
        // An 8-byte load reaches 2 bytes into the next unit, so the last
        // unit takes its 6 bytes alone.
        const uint64_t mask = 0xFFFFFFFFFFFFULL;
        for (size_t i = 0; i + 1 < units; ++i) {
            uint64_t v;
            std::memcpy(&v, in + 6 * i, 8);
            storePixel(out + 8 * i, v & mask);
        }
    } else {
        for (size_t i = 0; i + 1 < units; ++i) storePixel(out + 8 * i, pixel48(in + 6 * i));
    }
    storePixel(out + 8 * (units - 1), pixel48(in + 6 * (units - 1)));
}

// ---- post-conversions -----------------------------------------------------------

// 4:2:2: each group of 8 samples (two pixels, h0 ... h7 their high bytes)
// becomes A = (h1, h3, h5, x0), B = (h1, h7, h5, x1), each value in the high
// byte of its sample; x0 and x1 carry the low-order bits of the 10-bit
// components for colour modes 0 to 2 and are 0 for colour modes 3 and 4.
template <bool LowBits>
void convert422(uint16_t* s, size_t groups)
{
    size_t g = 0;
#if VKVX_STREAM_AVX2
    if (vectorLoops()) g = convert422Avx2<LowBits>(s, groups);
#endif
    for (; g < groups; ++g) {
        const uint64_t q0 = loadPixel(s + 8 * g);
        const uint64_t q1 = loadPixel(s + 8 * g + 4);
        const uint64_t common = ((q0 >> 16) & 0xFF00) | ((q1 << 16) & 0xFF0000000000ULL); // h1, h5
        uint64_t a = common | ((q0 >> 32) & 0xFF000000);                               // h3
        uint64_t b = common | ((q1 >> 32) & 0xFF000000);                               // h7
        if (LowBits) {
            const uint32_t h0 = uint32_t(q0 >> 8) & 0xFF, h2 = uint32_t(q0 >> 40) & 0xFF;
            const uint32_t h4 = uint32_t(q1 >> 8) & 0xFF, h6 = uint32_t(q1 >> 40) & 0xFF;
            const uint32_t shared = (h0 >> 6) | ((h4 >> 2) & 0x30);
            const uint64_t x0 = shared | ((h2 >> 4) & 0x0C);
            const uint64_t x1 = shared | ((h6 >> 4) & 0x0C);
            a |= x0 << 56;
            b |= x1 << 56;
        }
        storePixel16(s + 8 * g, a);
        storePixel16(s + 8 * g + 4, b);
    }
}

// The four output pixels of a source pair P, Q over T, U (first three
// samples c0, c1, c2 of each): (P.c0, P.c1, T.c0, 0), (Q.c0, P.c2, U.c0, 0),
// (P.c0, Q.c1, T.c0, 0), (Q.c0, Q.c2, U.c0, 0).
struct Widened {
    uint64_t px[4];
};

inline Widened widen(uint64_t p, uint64_t q, uint64_t t, uint64_t u)
{
    const uint64_t m0 = 0xFFFF, m1 = 0xFFFF0000;
    const uint64_t p0 = p & m0, q0 = q & m0;
    const uint64_t t0 = (t & m0) << 32, u0 = (u & m0) << 32;
    const uint64_t p1 = p & m1, q1 = q & m1;
    const uint64_t p2 = (p >> 16) & m1, q2 = (q >> 16) & m1;
    return {{p0 | p1 | t0, q0 | p2 | u0, p0 | q1 | t0, q0 | q2 | u0}};
}

// Widens one half-width source line pair (src, below: h pixels each) into
// the full-width line dst (w pixels).  Columns go right to left, and every
// pixel of a step is read before any is written, so that dst may also be
// src itself (the lone top line widened onto itself: output column 4j is
// never before source column 2j).  When w is not a multiple of 4, the last
// 1 to 3 columns come from the pattern of the next source pair with its
// missing pixels replaced by the last pixel of the line.
void widenLine(const uint16_t* src, const uint16_t* below, size_t h, uint16_t* dst, size_t w)
{
    const size_t pairs = w / 4 <= h / 2 ? w / 4 : h / 2;
    const size_t tail = w - 4 * pairs;
    if (tail > 0 && h > 0) {
        const size_t jp = 2 * pairs < h ? 2 * pairs : h - 1;
        const size_t jq = 2 * pairs + 1 < h ? 2 * pairs + 1 : h - 1;
        const Widened o = widen(loadPixel(src + 4 * jp), loadPixel(src + 4 * jq), loadPixel(below + 4 * jp),
                                loadPixel(below + 4 * jq));
        for (size_t k = 0; k < tail && k < 4; ++k) storePixel16(dst + 4 * (4 * pairs + k), o.px[k]);
    }
    size_t left = pairs;
#if VKVX_STREAM_AVX2
    if (vectorLoops()) left = widenPairsAvx2(src, below, pairs, dst);
#endif
    for (size_t j = left; j-- > 0;) {
        const Widened o = widen(loadPixel(src + 8 * j), loadPixel(src + 8 * j + 4), loadPixel(below + 8 * j),
                                loadPixel(below + 8 * j + 4));
        for (int k = 0; k < 4; ++k) storePixel16(dst + 16 * j + 4 * k, o.px[k]);
    }
}

// 4:2:0: the half-width picture (h = width / 2 pixels per line, packed at
// that stride from the start of the buffer) becomes the full picture, in
// place.
//
// Line pairs (R, R + 1) go from the bottom (R = height - 2) upwards; both
// output lines get the same pixels.  Output line R + 1 is widened first and
// then copied to line R: its sources lie in [R h, (R + 2) h) pixels and line
// R + 1 starts at (R + 1) width >= (R + 2) h, past all of them, so no source
// is overwritten before it is read.  (Writing line R while reading, right to
// left, would at R = 0 overwrite the start of source line 1 before it is
// read.)  With an odd height the top line has no partner: it is widened as
// a pair with itself, in place, after all pairs.  A width below 2 has no
// source pixels: the buffer is left as it is.
void convert420(uint16_t* s, size_t w, size_t height)
{
    const size_t h = w / 2;
    if (h == 0 || height == 0) return;
    for (size_t r = height; r >= 2;) {
        r -= 2;
        uint16_t* lower = s + 4 * (r + 1) * w;
        widenLine(s + 4 * r * h, s + 4 * (r + 1) * h, h, lower, w);
        std::memcpy(s + 4 * r * w, lower, 8 * w);
    }
    if (height % 2 == 1) widenLine(s, s, h, s, w);
}

}  // namespace

// ---- headers ------------------------------------------------------------------

ptrdiff_t findSync(const uint8_t* data, size_t size, uint32_t a, uint32_t b)
{
    if (!data || size < 4) return -1;
    const uint8_t first = uint8_t(a);
    const uint8_t* const end = data + (size - 3); // last possible start + 1
    const uint8_t* p = data;
    if (uint8_t(b) == first) {
        // Both words start with the same byte: skip to its occurrences.
        while (p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(end - p)));
            if (!p) return -1;
            const uint32_t w = le32(p);
            if (w == a || w == b) return p - data;
            ++p;
        }
        return -1;
    }
    for (; p < end; ++p) {
        const uint32_t w = le32(p);
        if (w == a || w == b) return p - data;
    }
    return -1;
}

VideoHeader readVideoHeader(const uint8_t* p)
{
    VideoHeader h;
    h.sync = le32(p);
    h.frameNumber = le32(p + 4);
    h.word2 = le32(p + 8);
    h.lengthWords = le32(p + 12);
    h.stampLow = le32(p + 16);
    h.stampHigh = le32(p + 20);
    h.attributes = le32(p + 24);
    h.resolution = le32(p + 28);
    return h;
}

AudioHeader readAudioHeader(const uint8_t* p)
{
    AudioHeader h;
    h.sync = le32(p);
    h.packetNumber = le32(p + 4);
    h.word2 = le32(p + 8);
    h.lengthWords = le32(p + 12);
    h.word4 = le32(p + 16);
    h.word5 = le32(p + 20);
    h.attributes = le32(p + 24);
    return h;
}

// ---- video ----------------------------------------------------------------------

size_t samplesWanted(const VideoLayout& layout, uint32_t width, uint32_t height)
{
    size_t n = 0;
    if (!mulFits(size_t(width), size_t(height), &n) || !mulFits(n, 4, &n)) return 0;
    if (layout.encoding == 5 && layout.packing == 0) n /= 2;
    return n;
}

size_t frameBytes(const VideoLayout& layout, uint32_t width, uint32_t height)
{
    size_t n = 0;
    if (!mulFits(size_t(width), size_t(height), &n) || !mulFits(n, layout.raw ? 4 : 8, &n)) return 0;
    return n;
}

// Whole units only; the output stops at min(wanted, what outBytes holds).
// When that limit falls inside a unit's output (a buffer or a request that
// is not a whole number of pixels), the unit is consumed and only its
// samples up to the limit are written, so *produced always reaches the
// limit and never passes it.
size_t unpackVideo(const VideoLayout& layout, const uint8_t* in, size_t size, uint8_t* out, size_t outBytes,
                   size_t wanted, size_t* produced)
{
    if (!produced || !in || !out) return 0;
    const Unit unit = unitOf(layout);
    const size_t done = *produced;

    if (unit == Unit::RawByte) {
        const size_t limit = wanted < outBytes ? wanted : outBytes;
        if (done >= limit) return 0;
        const size_t n = size < limit - done ? size : limit - done;
        std::memcpy(out + done, in, n);
        *produced = done + n;
        return n;
    }
    if (unit == Unit::None) return 0;

    const size_t limit = wanted < outBytes / 2 ? wanted : outBytes / 2;
    if (done >= limit) return 0;
    const size_t room = limit - done; // samples
    uint8_t* d = out + 2 * done;

    size_t unitBytes = 1, unitSamples = 1;
    switch (unit) {
    case Unit::Packed10: unitBytes = 4; unitSamples = 4; break;
    case Unit::Word16: unitBytes = 2; break;
    case Unit::Pixel48: unitBytes = 6; unitSamples = 4; break;
    default: break;
    }
    const size_t available = size / unitBytes;
    const size_t whole = room / unitSamples;    // units whose output fits
    const size_t full = available < whole ? available : whole;

    switch (unit) {
    case Unit::Packed10: unpackPacked10(in, full, d); break;
    case Unit::ByteSample: unpackByteSamples(in, full, d); break;
    case Unit::Word16: unpackWords(in, full, d); break;
    case Unit::Pixel48: unpackPixel48(in, full, d); break;
    default: break;
    }
    size_t consumed = full * unitBytes;
    size_t made = full * unitSamples;

    // A last unit whose output passes the limit: its leading samples only.
    if (full < available && made < room) {
        const uint64_t px = unit == Unit::Packed10 ? packed10(le32(in + consumed)) : pixel48(in + consumed);
        uint8_t tmp[8];
        storePixel(tmp, px);
        std::memcpy(d + 2 * made, tmp, 2 * (room - made));
        consumed += unitBytes;
        made = room;
    }
    *produced = done + made;
    return consumed;
}

void postConvert(const VideoLayout& layout, uint16_t* samples, uint32_t width, uint32_t height, size_t wanted)
{
    if (layout.raw || !samples) return;
    const bool low = layout.colourMode >= 0 && layout.colourMode <= 2;
    const bool deep = layout.colourMode == 3 || layout.colourMode == 4;
    size_t pixels = 0;
    if (!mulFits(size_t(width), size_t(height), &pixels) || pixels > std::numeric_limits<size_t>::max() / 4) return;

    if (layout.encoding == 3 && (low || deep)) {
        // Groups over the samples wanted, never past the frame's pixels.
        const size_t n = wanted < 4 * pixels ? wanted : 4 * pixels;
        if (low)
            convert422<true>(samples, n / 8);
        else
            convert422<false>(samples, n / 8);
    } else if (layout.encoding == 5 && low) {
        convert420(samples, width, height);
    }
    // Encoding 5 in colour modes 3 and 4 keeps the received samples.
}

bool usePortableLoops(bool portable)
{
    return g_portable.exchange(portable);
}

int32_t colourModeFor(uint32_t bitsPerPixel, uint32_t encoding)
{
    switch (bitsPerPixel) {
    case 18: return 0;
    case 24: return encoding == 3 ? 3 : 1;
    case 32: return 2;
    case 36: return 3;
    case 48: return 4;
    default: return 2;
    }
}

// ---- audio --------------------------------------------------------------------------

AudioFormat decodeAudioAttributes(uint32_t attributes)
{
    static const uint32_t kRates[8] = {0, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    static const uint32_t kBits[4] = {16, 16, 20, 24};
    AudioFormat f;
    f.channels = (attributes & 7) + 1;
    f.rateCode = (attributes >> 4) & 7;
    f.sampleRate = kRates[f.rateCode];
    f.bitCode = (attributes >> 8) & 3;
    f.bitsPerSample = kBits[f.bitCode];
    f.audioFormat = (attributes >> 12) & 0xF;
    const uint32_t bitCode = f.bitCode == 0 ? 1 : f.bitCode;
    f.format = f.rateCode == 0 ? 0 : 100 + 10 * (bitCode - 1) + (f.rateCode - 1);
    return f;
}

size_t takeAudioSamples(const uint8_t* in, size_t words, uint16_t* out, size_t wanted, size_t* produced)
{
    if (!in || !out || !produced) return 0;
    size_t n = *produced;
    size_t i = 0;
    for (; i < words && n < wanted; ++i) {
        const uint32_t w = le32(in + 4 * i);
        if (w & 0x80000000u) out[n++] = uint16_t(w >> 8);
    }
    *produced = n;
    return i;
}

}  // namespace vkvx::usb3::capture
