// The instrument's two streams while the DSB captures: video frames on 0x84
// (32-byte frame headers, each followed by the pixel data of the test
// pattern, TestPattern.h) and audio packets on 0x85 (28-byte packet headers,
// each followed by sample words).  Each is one continuous byte stream that
// the port cuts into the host's transfers; frame k of a capture is ready
// k / fps seconds after the start, audio packet p once its last sample frame
// is (p + 1) * 128 / rate seconds old.  A host that falls more than
// kVideoBacklog frames (kAudioBacklog packets) behind loses the oldest: the
// next header it gets carries a later number.  Frames are built from one
// cached picture, re-encoding only the counter blocks and bar columns that
// change from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include "Scenario.h"
#include "usb/Function.h"

namespace vkvx::sim::usb3 {

constexpr uint64_t kVideoBacklog = 3;   // frames the device holds beyond the one being sent
constexpr uint64_t kAudioBacklog = 32;  // packets likewise
constexpr uint32_t kVideoSync = 0x0B44560B;
constexpr uint32_t kAudioSync = 0x0B44410B;
constexpr uint32_t kItpgFps = 60;

// What the capture of a select value sends as video; ok false: nothing (no
// source, no signal or lock, or the generator off or of no size).
struct SelectedVideo {
    bool ok = false;
    pattern::VideoFormat format;
    uint32_t fps = 60;
    bool interlaced = false;
    uint32_t attributeBits = 0;
};
SelectedVideo selectedVideo(const Instrument& in, uint32_t sel);
// The audio of a select value; null: none.
const AudioSource* selectedAudio(const Instrument& in, uint32_t sel);

class VideoStream : public usb::StreamSource {
public:
    explicit VideoStream(Instrument& in) : in_(in) {}
    uint64_t ready(int64_t nowUs) override;
    void read(uint8_t* dst, size_t n) override;
    int64_t nextReadyUs(int64_t nowUs) override;

private:
    bool same(const SelectedVideo& a, const SelectedVideo& b) const;
    uint64_t payloadBytes(uint64_t k) const;
    uint64_t frameBytes(uint64_t k) const;
    // Frames 0 .. the returned count - 1 are ready at nowUs.
    uint64_t framesReady(int64_t nowUs) const;
    void sync();
    void open(uint64_t k);
    void paint(uint32_t n);

    Instrument& in_;
    uint32_t epoch_ = 0;     // the capture (Capture::starts) the position belongs to
    SelectedVideo cfg_;      // the source, latched at each frame's start
    uint64_t frame_ = 0;     // the frame being sent
    uint64_t pos_ = 0;       // bytes of it sent (0: not opened)
    uint64_t openSize_ = 0;         // bytes of the open frame
    std::vector<uint8_t> head_;     // garbage and header of the open frame
    std::vector<uint8_t> picture_;  // pixel data of frame pictureFrame_
    pattern::VideoFormat pictureFormat_;
    int64_t pictureFrame_ = -1;
};

class AudioStream : public usb::StreamSource {
public:
    explicit AudioStream(Instrument& in) : in_(in) {}
    uint64_t ready(int64_t nowUs) override;
    void read(uint8_t* dst, size_t n) override;
    int64_t nextReadyUs(int64_t nowUs) override;

private:
    uint64_t packetsReady(int64_t nowUs) const;
    pattern::AudioFormat formatOf(uint64_t p) const;
    uint64_t packetBytes(uint64_t p) const;
    void sync();
    void open(uint64_t p);

    Instrument& in_;
    uint32_t epoch_ = 0;
    bool ok_ = false;
    pattern::AudioFormat format_;  // latched at each packet's start
    uint64_t packet_ = 0;
    uint64_t pos_ = 0;
    std::vector<uint8_t> bytes_;  // the open packet
};

}  // namespace vkvx::sim::usb3
