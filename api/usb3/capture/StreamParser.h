// The byte-level side of USB 3 capture: finding frame and packet headers in
// the stream, unpacking pixel data into the caller's frame and converting it
// in place, and decoding audio packet headers and sample words.  Pure
// functions over bytes: no USB, no registers, no log; the capture operations
// of USB3_MM (Capture.cpp) read the stream, log and choose the statuses.
// Every function stays inside the sizes it is given, whatever the bytes say.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::usb3::capture {

// ---- headers ---------------------------------------------------------------

// Sync words (little-endian): bytes 0B "VD" 0B / 0B "DV" 0B start a video
// frame header, 0B "AD" 0B / 0B "DA" 0B an audio packet header.
constexpr uint32_t VIDEO_SYNC_VD = 0x0B44560B;
constexpr uint32_t VIDEO_SYNC_DV = 0x0B56440B;
constexpr uint32_t AUDIO_SYNC_AD = 0x0B44410B;
constexpr uint32_t AUDIO_SYNC_DA = 0x0B41440B;
constexpr size_t VIDEO_HEADER_BYTES = 32;
constexpr size_t AUDIO_HEADER_BYTES = 28;

// The first byte offset i (i + 4 <= size) where the little-endian word at i
// is a or b; -1 when there is none.
ptrdiff_t findSync(const uint8_t* data, size_t size, uint32_t a, uint32_t b);

// A video frame header: the eight little-endian words at its sync word.
struct VideoHeader {
    uint32_t sync, frameNumber, word2, lengthWords, stampLow, stampHigh, attributes, resolution;
};
// Reads the header at p; p must hold VIDEO_HEADER_BYTES bytes.
VideoHeader readVideoHeader(const uint8_t* p);
// Packing of the pixel data: attribute bits 14 and 15.
inline uint32_t packingOf(uint32_t attributes) { return (attributes >> 14) & 3; }

// An audio packet header: the seven little-endian words at its sync word.
struct AudioHeader {
    uint32_t sync, packetNumber, word2, lengthWords, word4, word5, attributes;
};
// Reads the header at p; p must hold AUDIO_HEADER_BYTES bytes.
AudioHeader readAudioHeader(const uint8_t* p);

// ---- video ------------------------------------------------------------------

// How the pixel data of a frame is laid out in the stream and in the frame.
struct VideoLayout {
    bool raw = false;         // stream bytes copied as they are
    int32_t colourMode = 0;   // 0 to 4
    uint32_t encoding = 0;    // pixel encoding of the video mode (3: 4:2:2, 5: 4:2:0)
    uint32_t packing = 0;     // attribute bits 14, 15 of the frame header
};

// What a frame of width x height needs: samples wanted (raw: bytes wanted),
// i.e. width x height x 4, halved for encoding 5 with packing 0.  0 when the
// product does not fit in size_t.
size_t samplesWanted(const VideoLayout& layout, uint32_t width, uint32_t height);

// Bytes of caller buffer that a frame of width x height fills: width x height
// x 4 (raw) or x 8 (16-bit samples).  0 when it does not fit in size_t.
size_t frameBytes(const VideoLayout& layout, uint32_t width, uint32_t height);

// Unpacks whole units of in[0, size) into out, the frame's buffer of outBytes
// bytes, starting at sample *produced (raw: byte) and stopping when *produced
// reaches wanted or what outBytes holds, whichever is less (a unit whose
// output would pass that limit is consumed and written up to the limit).
// Adds the samples produced to *produced; returns the stream bytes consumed
// (a partial unit at the end is left unconsumed).  Samples are host-order
// 16-bit values.  A layout no case applies to (colour mode outside 0 to 4
// with an encoding other than 3) unpacks nothing and consumes nothing.
size_t unpackVideo(const VideoLayout& layout, const uint8_t* in, size_t size, uint8_t* out, size_t outBytes,
                   size_t wanted, size_t* produced);

// The in-place conversion after a complete unpack (nothing for raw, for
// encodings other than 3 and 5, and for encoding 5 in colour modes 3 and 4,
// whose received samples are left as they are).
// samples: the frame's buffer as 16-bit samples, 4 per pixel, holding at
// least width x height pixels; wanted: what unpackVideo was asked for.
// Encoding 3 converts the groups of 8 samples within min(wanted, width x
// height x 4).  Encoding 5 widens the width / 2 pixels per line at the start
// of the buffer to width pixels per line: an odd height widens the top line
// with itself as its partner line, a width that is not a multiple of 4 fills
// its last columns from the last source pixel of the line, and a width below
// 2 leaves the buffer as it is.  Reads and writes stay inside width x height
// pixels.
void postConvert(const VideoLayout& layout, uint16_t* samples, uint32_t width, uint32_t height, size_t wanted);

// The colour mode of the video mode's bits per pixel and pixel encoding.
int32_t colourModeFor(uint32_t bitsPerPixel, uint32_t encoding);

// Unpacking and the conversions use vector instructions (AVX2) where the
// processor has them.  true makes them use their portable loops instead, so
// that tests and fuzzing can compare the two; returns the previous choice.
// Process-wide; not for use while another thread parses.
bool usePortableLoops(bool portable);

// ---- audio ------------------------------------------------------------------

// The audio format an attribute word describes.
struct AudioFormat {
    uint32_t channels = 0;      // bits 0 to 2, plus 1
    uint32_t rateCode = 0;      // bits 4 to 6; 0: not supported
    uint32_t sampleRate = 0;    // Hz, 0 for rate code 0
    uint32_t bitCode = 0;       // bits 8, 9 as sent
    uint32_t bitsPerSample = 0; // 16, 20 or 24 (bit code 0 taken as 16)
    uint32_t audioFormat = 0;   // bits 12 to 15; 1 is the supported one
    uint32_t format = 0;        // 100 + 10 x (bit code - 1) + (rate code - 1); 0 for rate code 0
};
AudioFormat decodeAudioAttributes(uint32_t attributes);

// Takes sample words from in[0, words x 4): a word with bit 31 set gives
// the 16-bit sample in its bits 8 to 23, others are skipped.  Stops when
// *produced reaches wanted; out holds wanted samples.  Returns the words
// consumed (each skipped or used word counts).
size_t takeAudioSamples(const uint8_t* in, size_t words, uint16_t* out, size_t wanted, size_t* produced);

}  // namespace vkvx::usb3::capture
