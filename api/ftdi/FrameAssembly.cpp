#include "ftdi/FrameAssembly.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "vkvx/vkvx.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the pixel conversion assumes a little-endian host"
#endif

namespace vkvx::ftdi {

namespace {

bool mul(size_t a, size_t b, size_t* out) { return !__builtin_mul_overflow(a, b, out); }

// One pair of byte pixels: (a b c)(d e f) -> (c b a 0)(f e d 0).
inline void pairBytes(const uint8_t* s, uint8_t* d)
{
    const uint64_t v = uint64_t(s[2]) | uint64_t(s[1]) << 8 | uint64_t(s[0]) << 16 | uint64_t(s[5]) << 32 |
                       uint64_t(s[4]) << 40 | uint64_t(s[3]) << 48;
    std::memcpy(d, &v, 8);
}
inline void pixelBytes(const uint8_t* s, uint8_t* d)
{
    const uint32_t v = uint32_t(s[2]) | uint32_t(s[1]) << 8 | uint32_t(s[0]) << 16;
    std::memcpy(d, &v, 4);
}

// One pair of word pixels (12 input bytes, 16 output bytes).
inline void pairWords(const uint8_t* s, uint8_t* d)
{
    uint16_t w[6];
    std::memcpy(w, s, 12);
    const uint64_t a = uint64_t(w[2]) | uint64_t(w[1]) << 16 | uint64_t(w[0]) << 32;
    const uint64_t b = uint64_t(w[5]) | uint64_t(w[4]) << 16 | uint64_t(w[3]) << 32;
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
}
inline void pixelWords(const uint8_t* s, uint8_t* d)
{
    uint16_t w[3];
    std::memcpy(w, s, 6);
    const uint64_t a = uint64_t(w[2]) | uint64_t(w[1]) << 16 | uint64_t(w[0]) << 32;
    std::memcpy(d, &a, 8);
}

// The FPGA slot order gives FPGA index fi of a group its FPGA.
inline int fpgaOf(ChainOrder order, int fi) { return order == ChainOrder::Vx1 ? (fi ^ 1) : fi; }

// The raw buffer (index into in.raw) of instrument position d.
inline int instrumentOf(ChainOrder order, int d, int instruments)
{
    if (order == ChainOrder::Vx1) return d;
    return d == instruments - 1 ? 0 : 1 + (instruments - 2 - d);
}

std::atomic<bool> g_portable{false};

#if defined(__x86_64__) || defined(__i386__)
#define VKVX_ASSEMBLY_SSSE3 1
#define VKVX_SSSE3 __attribute__((target("ssse3")))

bool vectorLoops()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have && !g_portable.load(std::memory_order_relaxed);
}

// Two pairs (four pixels) of one slot per step: the 12 input bytes of byte
// pixels (or one pair of word pixels) are turned around into 16 output
// bytes with one shuffle.  Byte pixels: the first output pair goes to d,
// the second to d + stride (the slot's place in the next output pair row).
// Loads take 16 bytes, so a step runs only while 16 bytes remain in the
// sub-frame; the portable loop does the rest.  Returns the pairs done.
VKVX_SSSE3 size_t vectorPairs(const uint8_t* const* base, int groups, size_t pairs, size_t subBytes, bool wide,
                              uint8_t* out)
{
    if (wide) {
        // (w0 w1 w2)(w3 w4 w5) -> (w2 w1 w0 0)(w5 w4 w3 0)
        const __m128i shuffle = _mm_setr_epi8(4, 5, 2, 3, 0, 1, -1, -1, 10, 11, 8, 9, 6, 7, -1, -1);
        size_t j = 0;
        for (; j < pairs && j * 12 + 16 <= subBytes; ++j) {
            uint8_t* d = out + j * size_t(groups) * 16;
            for (int g = 0; g < groups; ++g) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base[g] + j * 12));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(g) * 16), _mm_shuffle_epi8(v, shuffle));
            }
        }
        return j;
    }
    // (a b c)(d e f)(g h i)(j k l) -> (c b a 0)(f e d 0) | (i h g 0)(l k j 0)
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const size_t stride = size_t(groups) * 8;
    size_t j = 0;
    for (; j + 2 <= pairs && j * 6 + 16 <= subBytes; j += 2) {
        uint8_t* d = out + j * stride;
        if (groups == 1) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base[0] + j * 6));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, shuffle));
            continue;
        }
        // Slots two at a time: their pairs j make 16 bytes of this row, their
        // pairs j + 1 16 bytes of the next.
        int g = 0;
        for (; g + 2 <= groups; g += 2) {
            const __m128i a =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base[g] + j * 6)), shuffle);
            const __m128i b =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base[g + 1] + j * 6)), shuffle);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(g) * 8), _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + stride + size_t(g) * 8), _mm_unpackhi_epi64(a, b));
        }
        if (g < groups) {
            const __m128i v =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base[g] + j * 6)), shuffle);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + size_t(g) * 8), v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + stride + size_t(g) * 8), _mm_unpackhi_epi64(v, v));
        }
    }
    return j;
}
#endif

template <bool Wide>
void assemble(const uint8_t* const* base, int groups, size_t pixelsPerSub, uint8_t* out, size_t outSize)
{
    constexpr size_t inPixel = Wide ? 6 : 3;
    constexpr size_t outPixel = Wide ? 8 : 4;
    const size_t pairs = pixelsPerSub / 2;
    uint8_t* d = out;
    size_t first = 0;
#if VKVX_ASSEMBLY_SSSE3
    if (vectorLoops()) {
        first = vectorPairs(base, groups, pairs, pixelsPerSub * inPixel, Wide, out);
        d = out + first * size_t(groups) * 2 * outPixel;
    }
#endif
    for (size_t j = first; j < pairs; ++j) {
        const size_t at = j * 2 * inPixel;
        for (int g = 0; g < groups; ++g) {
            if (Wide) {
                pairWords(base[g] + at, d);
            } else {
                pairBytes(base[g] + at, d);
            }
            d += 2 * outPixel;
        }
    }
    if (pixelsPerSub % 2) {
        // The last pair of every sub-frame holds one pixel; its place in the
        // output is that of a whole pair, so only the slots inside the
        // output are written.  Zero first: the second pixel of each pair
        // stays empty.
        std::memset(d, 0, size_t(out + outSize - d));
        const size_t at = pairs * 2 * inPixel;
        for (int g = 0; g < groups && size_t(d - out) + outPixel <= outSize; ++g) {
            if (Wide) {
                pixelWords(base[g] + at, d);
            } else {
                pixelBytes(base[g] + at, d);
            }
            d += 2 * outPixel;
        }
    }
}

}  // namespace

bool usePortableAssembly(bool portable) { return g_portable.exchange(portable); }

bool assemblyOutputBytes(const AssemblyInput& in, size_t* bytes)
{
    if (in.instruments < 1 || in.fpgas < 1 || in.fpgas > 4) return false;
    const size_t inPixel = in.wide ? 6 : 3, outPixel = in.wide ? 8 : 4;
    size_t n = 0;
    return mul(in.subFrameSize / inPixel, outPixel, &n) && mul(n, size_t(in.fpgas), &n) &&
           mul(n, size_t(in.instruments), bytes);
}

int32_t assembleFrame(const AssemblyInput& in, uint8_t* out, size_t outSize)
{
    size_t need = 0;
    if (!assemblyOutputBytes(in, &need) || !in.raw || !in.rawSize) return VKVX_ERROR_INVALID_PARAMETER;
    if (!out || outSize < need) return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    const int D = in.instruments, F = in.fpgas;
    // Every instrument's buffer must hold the sub-frames the order reads.
    int highest = 0;
    for (int fi = 0; fi < F; ++fi) highest = std::max(highest, fpgaOf(in.order, fi));
    size_t rawNeed = 0;
    if (!mul(size_t(highest) + 1, in.subFrameSize, &rawNeed)) return VKVX_ERROR_INVALID_PARAMETER;
    for (int i = 0; i < D; ++i) {
        if (in.rawSize[i] < rawNeed || (rawNeed && !in.raw[i])) return VKVX_ERROR_INVALID_PARAMETER;
    }
    // The start of each slot's sub-frame, in output order; chains of up to
    // 16 instruments need no allocation.
    const int groups = D * F;
    const uint8_t* fixed[64];
    std::vector<const uint8_t*> more;
    const uint8_t** base = fixed;
    if (groups > 64) {
        more.resize(size_t(groups));
        base = more.data();
    }
    for (int g = 0; g < groups; ++g) {
        const int d = g / F, fi = g % F;
        const uint8_t* raw = in.raw[instrumentOf(in.order, d, D)];
        base[g] = raw ? raw + size_t(fpgaOf(in.order, fi)) * in.subFrameSize : nullptr;
    }
    const size_t pixels = in.subFrameSize / (in.wide ? 6 : 3);
    if (pixels == 0) {
        std::memset(out, 0, need);
    } else if (in.wide) {
        assemble<true>(base, groups, pixels, out, need);
    } else {
        assemble<false>(base, groups, pixels, out, need);
    }
    return 0;
}

// ---- mini-LVDS ---------------------------------------------------------------

namespace {

// A run of raw bytes in output order: raw offset, length, and the bytes of it
// that were read (from the start of the run).
struct Segment {
    size_t offset;
    size_t length;
    size_t valid;
};

// Converts a byte stream given as segments into pixels, two at a time; a
// pair (or a last lone pixel) is written only when all its bytes were read.
// Output pixel p comes from stream bytes 3p .. 3p + 2.
class SegmentWalker {
public:
    SegmentWalker(const uint8_t* raw, const std::vector<Segment>& segs) : raw_(raw), segs_(segs) {}

    void run(uint8_t* out, size_t outSize)
    {
        uint8_t* d = out;
        uint8_t* const end = out + outSize;
        while (size_t(end - d) >= 8) {
            const uint8_t* src = nullptr;
            bool valid = true;
            size_t got = take(6, &src, &valid);
            if (got < 6) {
                if (got >= 3 && valid3_ && size_t(end - d) >= 4) pixelBytes(src ? src : tmp_, d);
                return;
            }
            if (valid) pairBytes(src ? src : tmp_, d);
            d += 8;
        }
        if (size_t(end - d) >= 4) {
            const uint8_t* src = nullptr;
            bool valid = true;
            if (take(3, &src, &valid) == 3 && valid) pixelBytes(src ? src : tmp_, d);
        }
    }

private:
    // Takes n bytes of the stream: *src points at them when they lie in one
    // segment, else they are gathered into tmp_ (src null).  *valid: all were
    // read; valid3_: the first three were.  Returns the bytes taken.
    size_t take(size_t n, const uint8_t** src, bool* valid)
    {
        while (seg_ < segs_.size() && pos_ == segs_[seg_].length) {
            ++seg_;
            pos_ = 0;
        }
        if (seg_ == segs_.size()) return 0;
        const Segment& s = segs_[seg_];
        if (s.length - pos_ >= n) {
            *src = raw_ + s.offset + pos_;
            *valid = pos_ + n <= s.valid;
            valid3_ = pos_ + 3 <= s.valid;
            pos_ += n;
            return n;
        }
        *src = nullptr;
        size_t got = 0;
        valid3_ = true;
        while (got < n && seg_ < segs_.size()) {
            const Segment& t = segs_[seg_];
            if (pos_ == t.length) {
                ++seg_;
                pos_ = 0;
                continue;
            }
            const bool ok = pos_ < t.valid;
            if (!ok) {
                *valid = false;
                if (got < 3) valid3_ = false;
            }
            tmp_[got++] = ok ? raw_[t.offset + pos_] : 0;
            ++pos_;
        }
        return got;
    }

    const uint8_t* raw_;
    const std::vector<Segment>& segs_;
    size_t seg_ = 0;
    size_t pos_ = 0;
    bool valid3_ = true;
    uint8_t tmp_[6] = {};
};

}  // namespace

bool mlcOutputBytes(const MlcInput& in, size_t* bytes)
{
    if (in.fpgas < 1 || in.fpgas > 2 || in.channels < 1 || in.channels > 4) return false;
    size_t total = 0;
    return mul(in.count, size_t(in.fpgas), &total) && mul(total / 3, 4, bytes);
}

int32_t convertMlc(const MlcInput& in, uint8_t* out, size_t outSize)
{
    size_t need = 0;
    if (!mlcOutputBytes(in, &need)) return VKVX_ERROR_INVALID_PARAMETER;
    for (int f = 0; f < 2; ++f) {
        if (in.read[f] > in.count || (f >= in.fpgas && in.read[f] != 0)) return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (in.count && !in.raw) return VKVX_ERROR_INVALID_PARAMETER;
    if (need && (!out || outSize < need)) return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    if (need) std::memset(out, 0, need);

    switch (in.channels) {
    case 1: {
        std::vector<Segment> segs;
        for (int f = 0; f < in.fpgas; ++f) segs.push_back(Segment{size_t(f) * in.count, in.count, in.read[f]});
        SegmentWalker(in.raw, segs).run(out, need);
        return 0;
    }
    case 2: {
        size_t lineBytes = 0;
        if (!mul(size_t(in.lines), size_t(in.bytesPerLine), &lineBytes) || lineBytes > in.count / 2) {
            return VKVX_ERROR_INVALID_PARAMETER;
        }
        const size_t half = in.count / 2, bpl = in.bytesPerLine;
        auto validFrom = [&](size_t offset) { return in.read[0] > offset ? std::min(bpl, in.read[0] - offset) : 0; };
        std::vector<Segment> segs;
        segs.reserve(size_t(in.lines) * 2);
        for (uint32_t l = 0; l < in.lines && bpl; ++l) {
            const size_t a = size_t(l) * bpl, b = half + size_t(l) * bpl;
            segs.push_back(Segment{a, bpl, validFrom(a)});
            segs.push_back(Segment{b, bpl, validFrom(b)});
        }
        SegmentWalker(in.raw, segs).run(out, need);
        return 0;
    }
    case 4: {
        // Pair k: FPGA k mod 2, bytes 6 (k div 2) .. of its data.
        uint8_t* d = out;
        for (size_t k = 0; size_t(d - out) + 8 <= need; ++k, d += 8) {
            const int f = int(k % 2);
            const size_t at = (k / 2) * 6;
            if (at + 6 > in.count) {
                if (f == 1) break;  // both FPGAs' data used up
                continue;
            }
            if (at + 6 <= in.read[f]) pairBytes(in.raw + size_t(f) * in.count + at, d);
        }
        return 0;
    }
    default:
        return 0;  // 3 channels: nothing converted
    }
}

}  // namespace vkvx::ftdi
