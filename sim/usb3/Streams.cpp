/*
 * Turns the capture settings and the selected input into the byte streams of video frames and
 * audio packets. selectedVideo and selectedAudio decide from the select value what, if anything,
 * is sent. VideoStream and AudioStream pace their output from capture.startUs and the frame or
 * packet rate, report the bytes ready within a bounded backlog, and hand out the bytes of one open
 * frame or packet at a time. Each stream restarts from zero when capture.starts changes and counts
 * sent and lost units in capture. The faults.stream settings alter headers, sizes, rates and
 * stalls.
 */
#include "usb3/Streams.h"

#include <algorithm>
#include <cstring>

#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

// open writes eight header words for video and seven for audio, hence 32 and 28 bytes.
constexpr uint32_t kVideoHeaderBytes = 32;
constexpr uint32_t kAudioHeaderBytes = 28;
constexpr uint32_t kMaxItpgSize = 8192;

void put32(std::vector<uint8_t>& v, uint32_t w)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
}

// Compares the fields that determine the picture's bytes; any difference makes paint rebuild the
// whole picture.
bool sameFormat(const pattern::VideoFormat& a, const pattern::VideoFormat& b)
{
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.encoding == b.encoding && a.packing == b.packing;
}

uint32_t reg(const Instrument& in, uint32_t address)
{
    auto it = in.regs.find(address);
    return it == in.regs.end() ? 0 : it->second;
}

}  // namespace

SelectedVideo selectedVideo(const Instrument& in, uint32_t sel)
{
    SelectedVideo v;
    // Select value 1 is the internal generator, read straight from its registers: usable only when
    // enabled with 1 and both sizes are in 1 to 8192, always 32 bits per pixel at kItpgFps.
    if (sel == 1) {
        const uint32_t w = reg(in, kItpgBase + 1), h = reg(in, kItpgBase + 2);
        v.ok = reg(in, kItpgBase) == 1 && w >= 1 && w <= kMaxItpgSize && h >= 1 && h <= kMaxItpgSize;
        v.format = pattern::VideoFormat{w, h, 32, 0, 0};
        v.fps = kItpgFps;
        return v;
    }
    const Input* i = selectedInput(in, sel);
    // A format edited into one the sources cannot send sends nothing.
    if (!i || !i->live() || !i->video.present || !pattern::unsupported(i->video.format).empty()) return v;
    v.ok = true;
    v.format = i->video.format;
    v.fps = i->video.fps;
    v.interlaced = i->video.interlaced;
    v.attributeBits = i->video.attributeBits;
    return v;
}

const AudioSource* selectedAudio(const Instrument& in, uint32_t sel)
{
    const Input* i = selectedInput(in, sel);
    if (!i || !i->audio.present) return nullptr;
    // S/PDIF has no HPD or lock of its own: plugged is enough.
    if (sel == 5 ? !i->plugged : !i->live()) return nullptr;
    return &i->audio;
}

// ---- video ----

void VideoStream::sync()
{
    // A changed start counter means a new capture, so counting restarts at frame 0 and any
    // half-sent frame is dropped.
    if (epoch_ != in_.capture.starts) {
        epoch_ = in_.capture.starts;
        frame_ = pos_ = 0;
    }
}

uint64_t VideoStream::payloadBytes(uint64_t k) const
{
    const uint64_t all = pattern::frameBytes(cfg_.format);
    // Only the frame numbered truncatedFrame carries half its payload; a negative fault value
    // matches no frame.
    return int64_t(k) == in_.faults.stream.truncatedFrame ? all / 2 : all;
}

uint64_t VideoStream::frameBytes(uint64_t k) const
{
    const StreamFaults& sf = in_.faults.stream;
    return (int64_t(k) == sf.garbageFrame ? sf.garbageBytes : 0) + kVideoHeaderBytes + payloadBytes(k);
}

uint64_t VideoStream::framesReady(int64_t nowUs) const
{
    const int64_t elapsed = nowUs - in_.capture.startUs;
    if (elapsed < 0 || !cfg_.ok) return 0;
    // Frame 0 is due at the start itself; e.g. 60 fps with 50000 us elapsed gives 50000*60/1000000
    // + 1 = 4 frames. A non-negative stall setting caps the count.
    uint64_t count = uint64_t(elapsed) * cfg_.fps / 1000000 + 1;
    const int64_t stall = in_.faults.stream.videoStallAfter;
    if (stall >= 0) count = std::min<uint64_t>(count, uint64_t(stall));
    return count;
}

uint64_t VideoStream::ready(int64_t nowUs)
{
    if (!in_.capture.running) return 0;
    sync();
    // The source is re-read only between frames, so a selection change mid-frame waits for the
    // next frame.
    if (pos_ == 0) cfg_ = selectedVideo(in_, in_.capture.sel);
    if (!cfg_.ok) return 0;
    const uint64_t count = framesReady(nowUs);
    // Beyond kVideoBacklog + 1 waiting frames the oldest are counted lost and skipped, only at a
    // frame boundary; e.g. backlog 2, frame_ 0, count 10: skip 7, leaving frames 7 to 9.
    if (pos_ == 0 && count > frame_ + kVideoBacklog + 1) {
        const uint64_t skip = count - kVideoBacklog - 1 - frame_;
        in_.capture.framesLost += skip;
        frame_ += skip;
    }
    if (frame_ >= count) return 0;
    const uint64_t end = std::min(count, frame_ + kVideoBacklog + 1);
    // The open frame keeps the size it was opened with (a fault edited
    // meanwhile applies from the next frame).
    uint64_t bytes = pos_ ? openSize_ - pos_ : frameBytes(frame_);
    for (uint64_t k = frame_ + 1; k < end; ++k) bytes += frameBytes(k);
    return bytes;
}

int64_t VideoStream::nextReadyUs(int64_t nowUs)
{
    if (!in_.capture.running) return -1;
    sync();
    const SelectedVideo cfg = pos_ == 0 ? selectedVideo(in_, in_.capture.sel) : cfg_;
    if (!cfg.ok) return -1;
    const int64_t stall = in_.faults.stream.videoStallAfter;
    if (stall >= 0 && int64_t(frame_) >= stall) return -1;
    // The due time of frame_ is rounded up to whole microseconds, e.g. frame 1 at 30 fps is start
    // + 33334; a late frame is due now.
    const int64_t due = in_.capture.startUs + int64_t((frame_ * 1000000 + cfg.fps - 1) / cfg.fps);
    return std::max(due, nowUs);
}

void VideoStream::open(uint64_t k)
{
    const StreamFaults& sf = in_.faults.stream;
    const pattern::VideoFormat& f = cfg_.format;
    head_.clear();
    if (int64_t(k) == sf.garbageFrame) {
        // Successive bytes differ by 37, so no sync word can form in them.
        for (uint32_t i = 0; i < sf.garbageBytes; ++i) head_.push_back(uint8_t(0x5A + 37 * i));
    }
    uint32_t width = pattern::headerWidth(f), height = f.height;
    if (int64_t(k) == sf.resolutionFrame) {
        // Only the header's size is halved, never below 1; the payload stays full size.
        width = std::max<uint32_t>(1, width / 2);
        height = std::max<uint32_t>(1, height / 2);
    }
    const uint64_t stampUs = k * 1000000 / cfg_.fps;
    put32(head_, int64_t(k) == sf.lostSyncFrame ? 0 : kVideoSync);
    put32(head_, uint32_t(k));
    put32(head_, 0);
    // Payload length in 32-bit words, rounded up; for the truncated frame it gives the halved
    // payload.
    put32(head_, uint32_t((payloadBytes(k) + 3) / 4));
    put32(head_, uint32_t(stampUs));
    put32(head_, uint32_t(stampUs >> 32));
    put32(head_, pattern::attributes(f, cfg_.interlaced) | cfg_.attributeBits);
    put32(head_, (width & 0xFFFF) | height << 16);
    paint(uint32_t(k));
    // The frame size counts garbage, header and payload, so read knows where the frame ends.
    openSize_ = head_.size() + payloadBytes(k);
    ++in_.capture.framesSent;
}

void VideoStream::paint(uint32_t n)
{
    const pattern::VideoFormat& f = cfg_.format;
    const size_t lineBytes = pattern::lineBytes(f);
    // A full rebuild happens only for a first picture or a changed format; otherwise just the
    // regions that depend on the frame number are re-encoded.
    if (pictureFrame_ < 0 || !sameFormat(f, pictureFormat_)) {
        picture_.assign(pattern::frameBytes(f), 0);
        for (uint32_t line = 0; line < f.height; ++line) {
            pattern::encodeUnits(f, n, line, 0, pattern::units(f), &picture_[line * lineBytes]);
        }
        pictureFormat_ = f;
        pictureFrame_ = n;
        return;
    }
    const uint32_t old = uint32_t(pictureFrame_);
    if (old == n) return;
    const uint32_t columns = pattern::unitColumns(f), unitBytes = pattern::unitBytes(f);
    // Re-encodes the units of columns [x0, x1) of a wire line.
    auto span = [&](uint32_t line, uint32_t x0, uint32_t x1) {
        x1 = std::min(x1, f.width);
        if (x0 >= x1) return;
        // Widens the pixel range to whole units; e.g. 4 columns per unit, pixels 6 to 10 give
        // units 1 and 2.
        const uint32_t u0 = x0 / columns, u1 = (x1 + columns - 1) / columns;
        pattern::encodeUnits(f, n, line, u0, u1 - u0, &picture_[line * lineBytes + size_t(u0) * unitBytes]);
    };
    const uint32_t band = pattern::counterRows(f.height), block = pattern::counterBlock(f.width);
    for (uint32_t b = 0; b < 32; ++b) {
        // Block b follows bit 31 - b of the frame number, and only blocks whose bit flipped are
        // redrawn, e.g. 7 to 8 redraws blocks 28 to 31.
        if (((old ^ n) >> (31 - b)) & 1) {
            for (uint32_t line = 0; line < band; ++line) span(line, b * block, (b + 1) * block);
        }
    }
    const uint32_t barOld = pattern::barColumn(old, f.width), barNew = pattern::barColumn(n, f.width);
    for (uint32_t line = band; line < f.height; ++line) {
        // Redrawing the old bar position clears it and redrawing the new one draws it, on every
        // line below the band.
        span(line, barOld, barOld + pattern::kBarWidth);
        span(line, barNew, barNew + pattern::kBarWidth);
    }
    pictureFrame_ = n;
}

void VideoStream::read(uint8_t* dst, size_t n)
{
    while (n) {
        // Frames are opened lazily at a boundary; a null dst advances through the bytes without
        // copying them.
        if (pos_ == 0) open(frame_);
        const uint64_t size = openSize_;
        size_t c = size_t(std::min<uint64_t>(n, size - pos_));
        size_t done = 0;
        if (pos_ < head_.size()) {
            const size_t a = std::min(c, size_t(head_.size() - pos_));
            if (dst) std::memcpy(dst, head_.data() + pos_, a);
            done = a;
        }
        if (done < c && dst) {
            // Payload bytes come from picture_ at the position less the header length, so a
            // truncated frame sends the first half of the picture.
            std::memcpy(dst + done, picture_.data() + (pos_ + done - head_.size()), c - done);
        }
        pos_ += c;
        n -= c;
        if (dst) dst += c;
        if (pos_ == size) {
            ++frame_;
            pos_ = 0;
        }
    }
}

// ---- audio ----

void AudioStream::sync()
{
    if (epoch_ != in_.capture.starts) {
        epoch_ = in_.capture.starts;
        packet_ = pos_ = 0;
    }
}

pattern::AudioFormat AudioStream::formatOf(uint64_t p) const
{
    pattern::AudioFormat f = format_;
    const int64_t change = in_.faults.stream.audioChangeAfter;
    // From packet audioChangeAfter on, 48000 becomes 44100 and any other rate becomes 48000, which
    // changes packet sizes; pacing keeps using format_.rate.
    if (change >= 0 && int64_t(p) >= change) f.rate = f.rate == 48000 ? 44100 : 48000;
    return f;
}

uint64_t AudioStream::packetBytes(uint64_t p) const
{
    return kAudioHeaderBytes + 4ull * pattern::packetWords(formatOf(p));
}

uint64_t AudioStream::packetsReady(int64_t nowUs) const
{
    const int64_t elapsed = nowUs - in_.capture.startUs;
    if (elapsed < 0 || !ok_) return 0;
    // Unlike video, there is no +1: a packet counts only once all its frames have elapsed.
    uint64_t count = uint64_t(elapsed) * format_.rate / (1000000ull * pattern::kFramesPerPacket);
    const int64_t stall = in_.faults.stream.audioStallAfter;
    if (stall >= 0) count = std::min<uint64_t>(count, uint64_t(stall));
    return count;
}

uint64_t AudioStream::ready(int64_t nowUs)
{
    if (!in_.capture.running) return 0;
    sync();
    if (pos_ == 0) {
        const AudioSource* a = selectedAudio(in_, in_.capture.sel);
        ok_ = a != nullptr;
        if (a) format_ = a->format;
    }
    if (!ok_) return 0;
    const uint64_t count = packetsReady(nowUs);
    if (pos_ == 0 && count > packet_ + kAudioBacklog + 1) {
        const uint64_t skip = count - kAudioBacklog - 1 - packet_;
        in_.capture.packetsLost += skip;
        packet_ += skip;
    }
    if (packet_ >= count) return 0;
    const uint64_t end = std::min(count, packet_ + kAudioBacklog + 1);
    uint64_t bytes = 0;
    for (uint64_t p = packet_; p < end; ++p) bytes += packetBytes(p);
    // Subtracts the part of the open packet already handed out.
    return bytes - pos_;
}

int64_t AudioStream::nextReadyUs(int64_t nowUs)
{
    if (!in_.capture.running) return -1;
    sync();
    // Mid-packet the remembered rate is used; between packets the selection is checked again, and
    // no audio means -1.
    const AudioSource* a = pos_ == 0 ? selectedAudio(in_, in_.capture.sel) : nullptr;
    if (pos_ == 0 && !a) return -1;
    const uint32_t rate = a ? a->format.rate : format_.rate;
    const int64_t stall = in_.faults.stream.audioStallAfter;
    if (stall >= 0 && int64_t(packet_) >= stall) return -1;
    // A packet is due when its last frame has elapsed, rounded up, matching packetsReady.
    const uint64_t frames = (packet_ + 1) * pattern::kFramesPerPacket;
    const int64_t due = in_.capture.startUs + int64_t((frames * 1000000 + rate - 1) / rate);
    return std::max(due, nowUs);
}

void AudioStream::open(uint64_t p)
{
    const pattern::AudioFormat f = formatOf(p);
    const uint64_t first = p * pattern::kFramesPerPacket;
    const uint64_t stampUs = first * 1000000 / format_.rate;
    bytes_.clear();
    put32(bytes_, kAudioSync);
    put32(bytes_, uint32_t(p));
    put32(bytes_, 0);
    put32(bytes_, pattern::packetWords(f) + 3);
    put32(bytes_, uint32_t(stampUs));
    put32(bytes_, uint32_t(stampUs >> 32));
    put32(bytes_, pattern::audioAttributes(f));
    uint32_t words = 0;
    for (uint32_t i = 0; i < pattern::kFramesPerPacket; ++i) {
        for (uint32_t c = 0; c < f.channels; ++c) {
            put32(bytes_, pattern::sampleWord(f, c, first + i));
            // One pad word follows every kWordsPerPad sample words, counted across channels and
            // frames within the packet.
            if (++words % pattern::kWordsPerPad == 0) put32(bytes_, pattern::kPadWord);
        }
    }
    ++in_.capture.packetsSent;
}

void AudioStream::read(uint8_t* dst, size_t n)
{
    while (n) {
        // As with video, the packet is opened lazily and a null dst only advances.
        if (pos_ == 0) open(packet_);
        const uint64_t size = bytes_.size();
        const size_t c = size_t(std::min<uint64_t>(n, size - pos_));
        if (dst) {
            std::memcpy(dst, bytes_.data() + pos_, c);
            dst += c;
        }
        pos_ += c;
        n -= c;
        if (pos_ == size) {
            ++packet_;
            pos_ = 0;
        }
    }
}

}  // namespace vkvx::sim::usb3
