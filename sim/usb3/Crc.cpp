/*
 * Computes per-frame CRCs of the pictures the simulated inputs show, and serves them through the
 * CRC registers and the frame checker. A frame's CRC is three CRC-16s, one per colour channel,
 * built line by line, with lines that are alike computed once. Frames arrive on a clock derived
 * from the picture's rate. advanceCrcs runs on reads of the size, ready and FIFO registers: it
 * collects the frames that have arrived into the asked list and runs the checker. Writing the ask
 * register restarts collection on the selected input.
 */
#include "usb3/Crc.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "Clock.h"
#include "usb3/Inputs.h"
#include "usb3/Streams.h"

namespace vkvx::sim::usb3 {

namespace {

uint16_t crc16(uint16_t crc, uint8_t byte)
{
    // CRC-16 with the 0x1021 polynomial, most significant bit first; the caller supplies the start
    // value, which is 0xFFFF in frameCrc.
    crc ^= uint16_t(byte) << 8;
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

// A 16-bit value goes in low byte first.
uint16_t crc16Word(uint16_t crc, uint16_t v) { return crc16(crc16(crc, uint8_t(v)), uint8_t(v >> 8)); }

// The entries the current CRCs collect: those asked, and the fault
// "crc_surplus" more.
size_t crcTarget(const Instrument& in)
{
    return std::min<size_t>(kMaxCrcEntries, size_t(in.link.crcAsked) + size_t(in.faults.crcSurplus));
}

uint32_t reg(const Instrument& in, uint32_t address)
{
    auto it = in.regs.find(address);
    return it == in.regs.end() ? 0 : it->second;
}

pattern::Rgb pixelOf(const Picture& p, uint32_t x, uint32_t y, uint64_t frame)
{
    if (p.generatorPattern) return generatorPixel(p.generatorPattern, p.params, x, y, p.width, p.height);
    return pattern::picture(x, y, uint32_t(frame), p.width, p.height);
}

// Lines of a picture that are alike share a key, so each kind of line is
// computed once per frame.
uint32_t lineKind(const Picture& p, uint32_t y)
{
    // Only the squares pattern varies down the picture: rows alternate with the parity of y /
    // square, where square is 64 when params[0] is 0. The other generator patterns depend on x
    // alone, so every line is kind 0.
    if (p.generatorPattern == 2) {
        const uint32_t square = p.params[0] ? p.params[0] : 64;
        return (y / square) & 1;
    }
    if (p.generatorPattern) return 0;
    // Without a generator, the counter band at the top is one kind, the next three quarters of the
    // remaining rows are a second kind, and the rest a third.
    const uint32_t band = pattern::counterRows(p.height);
    if (y < band) return 0;
    return y < band + (p.height - band) * 3 / 4 ? 1 : 2;
}

}  // namespace

Picture pictureOf(const Instrument& in, uint32_t sel)
{
    Picture p;
    const SelectedVideo v = selectedVideo(in, sel);
    if (!v.ok) return p;
    p.ok = true;
    p.width = v.format.width;
    p.height = v.format.height;
    // fps is at least 1, so frame periods and frame numbers never divide by zero.
    p.fps = std::max<uint32_t>(1, v.fps);
    if (const Input* i = selectedInput(in, sel)) {
        p.generatorPattern = i->video.generatorPattern;
        std::copy(i->video.generatorParams, i->video.generatorParams + 3, p.params);
    }
    return p;
}

pattern::Rgb generatorPixel(uint32_t code, const uint32_t params[3], uint32_t x, uint32_t y, uint32_t width,
                            uint32_t)
{
    const uint16_t full = 0xFFFF, three = 0xBFFF;
    switch (code) {
    case 1: {
        static const uint8_t bars[8] = {7, 6, 3, 2, 5, 4, 1, 0};  // white, yellow, cyan, green, magenta, red, blue, black
        // Example at width 1920: x 500 gives 500 * 8 / 1920 = 2, and bars[2] = 3, so green and
        // blue are set to 0xBFFF. The index is clamped to 7, and a width of 0 counts as 1.
        const uint8_t c = bars[std::min<uint32_t>(7, uint32_t(uint64_t(x) * 8 / std::max<uint32_t>(1, width)))];
        return {uint16_t(c & 4 ? three : 0), uint16_t(c & 2 ? three : 0), uint16_t(c & 1 ? three : 0)};
    }
    case 2: {
        const uint32_t square = params[0] ? params[0] : 64;
        const uint16_t v = ((x / square) ^ (y / square)) & 1 ? full : 0;
        return {v, v, v};
    }
    case 4: return {full, full, full};
    case 5: return {full, 0, 0};
    case 6: return {0, full, 0};
    case 7: return {0, 0, full};
    case 8: {
        const uint32_t strip = std::min<uint32_t>(2, uint32_t(uint64_t(x) * 3 / std::max<uint32_t>(1, width)));
        return strip == 0 ? pattern::Rgb{full, 0, 0} : strip == 1 ? pattern::Rgb{0, 0, full} : pattern::Rgb{0, full, 0};
    }
    default: return {0, 0, 0};  // 3 black (0: the generator sends nothing)
    }
}

CrcEntry frameCrc(const Picture& p, uint64_t frame)
{
    // Each line's three channel CRCs are cached by line kind; the first line of a kind stands for
    // every other line of that kind in this frame.
    std::map<uint32_t, std::array<uint16_t, 3>> lines;
    uint16_t crc[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint32_t kind = lineKind(p, y);
        auto it = lines.find(kind);
        if (it == lines.end()) {
            std::array<uint16_t, 3> c = {0xFFFF, 0xFFFF, 0xFFFF};
            for (uint32_t x = 0; x < p.width; ++x) {
                const pattern::Rgb px = pixelOf(p, x, y, frame);
                c[0] = crc16Word(c[0], px.r);
                c[1] = crc16Word(c[1], px.g);
                c[2] = crc16Word(c[2], px.b);
            }
            it = lines.emplace(kind, c).first;
        }
        // Each line enters the frame CRC as its finished 16-bit line CRC, not as its pixels.
        for (int k = 0; k < 3; ++k) crc[k] = crc16Word(crc[k], it->second[k]);
    }
    CrcEntry e;
    for (int k = 0; k < 3; ++k) e.crc[k] = crc[k];
    e.tag = uint8_t(frame & 0x7F);
    return e;
}

std::optional<CrcEntry> currentFrameCrc(const Instrument& in, uint32_t sel)
{
    const Picture p = pictureOf(in, sel);
    if (!p.ok) return std::nullopt;
    // Frames are counted from the capture's start when this input is being captured, and otherwise
    // from time 0 of the clock. Example at 60 fps, half a second in: 500000 * 60 / 1000000 gives
    // frame 30.
    const int64_t since = in.capture.running && in.capture.sel == sel ? in.capture.startUs : 0;
    const uint64_t frame = uint64_t(std::max<int64_t>(0, nowUs() - since)) * p.fps / 1000000;
    return frameCrc(p, frame);
}

namespace {

// The frames of the input sel that arrive from *nextUs up to nowUs, each
// handed to take; without video none arrive (and the next one is a frame
// time after nowUs).  Of more than kMaxCrcEntries frames pending only the
// last ones are handed over (frame numbers below lastFrame): the others are
// passed over unseen, as nothing keeps more results.
template <class Take>
void arrive(const Instrument& in, uint32_t sel, int64_t nowUs, int64_t* nextUs, uint64_t* frame, Take take,
            uint64_t lastFrame = UINT64_MAX)
{
    const Picture p = pictureOf(in, sel);
    const int64_t period = p.ok ? 1000000 / int64_t(p.fps) : 16667;
    if (!p.ok) {
        *nextUs = std::max(*nextUs, nowUs + period);
        return;
    }
    if (*nextUs <= nowUs) {
        // The frames due are the one at *nextUs plus one for each whole period since. Example with
        // period 16666 and *nextUs 100000 µs in the past: 100000 / 16666 + 1 = 7.
        const uint64_t pending = uint64_t((nowUs - *nextUs) / period) + 1;
        if (pending > kMaxCrcEntries) {
            // Only frames older than the last kMaxCrcEntries are passed over, and never any beyond
            // lastFrame; with lastFrame equal to *frame, nothing is skipped.
            const uint64_t skip = std::min<uint64_t>(pending - kMaxCrcEntries, lastFrame - std::min(lastFrame, *frame));
            *frame += skip;
            *nextUs += int64_t(skip) * period;
        }
    }
    while (*nextUs <= nowUs) {
        // When take returns false, the loop stops at once and leaves *frame and *nextUs on the
        // frame just taken.
        if (!take(frameCrc(p, *frame))) return;
        ++*frame;
        *nextUs += period;
    }
}

}  // namespace

void advanceCrcs(Instrument& in, int64_t nowUs)
{
    LinkServices& l = in.link;
    const size_t target = crcTarget(in);
    if (l.crcs.size() < target) {
        arrive(in, l.crcSel, nowUs, &l.crcNextUs, &l.crcFrame, [&](const CrcEntry& e) {
            l.crcs.push_back(e);
            return l.crcs.size() < target;
        }, l.crcFrame);  // the next frames after the request, none passed over
    }
    if (l.checkerRunning) {
        const uint32_t limit = l.checkerConfig[1];  // frames to check, 0: until stopped
        arrive(in, l.checkerSel, nowUs, &l.checkerNextUs, &l.checkerFrames, [&](const CrcEntry& e) {
            CrcEntry r = e;
            r.tag = uint8_t(l.checkerFrames & 0x3F);
            if (!l.checkerExpected.empty()) {
                // The expected CRCs are used in a cycle, indexed by the frame count modulo their
                // number.
                const CrcEntry& want = l.checkerExpected[l.checkerFrames % l.checkerExpected.size()];
                if (want.crc[0] != e.crc[0] || want.crc[1] != e.crc[1] || want.crc[2] != e.crc[2]) {
                    // Bit 0x40 of the tag marks a mismatch, and the low 6 bits hold the frame
                    // count.
                    r.tag |= 0x40;
                    l.checkerMismatch = true;
                }
            }
            l.checkerResults.push_back(r);
            // Only the newest kMaxCrcEntries results are kept; the oldest is dropped first.
            if (l.checkerResults.size() > kMaxCrcEntries) l.checkerResults.erase(l.checkerResults.begin());
            // Example with limit 3: frames 0, 1 and 2 are checked. At frame 2, 2 + 1 >= 3 counts
            // the frame, stops the checker and marks it done. A lastFrame of limit - 1 keeps the
            // skip from passing over frame 2.
            if (limit && l.checkerFrames + 1 >= limit) {
                ++l.checkerFrames;
                l.checkerRunning = false;
                l.checkerDone = true;
                return false;
            }
            return true;
        }, limit ? limit - 1 : UINT64_MAX);
    }
}

std::optional<Reply> crcRead(Instrument& in, uint32_t address)
{
    LinkServices& l = in.link;
    switch (address) {
    // Size and ready first bring the list up to date with the frames that have arrived by now.
    case kCrcSize: advanceCrcs(in, nowUs()); return Reply::value(uint32_t(l.crcs.size()));
    case kCrcIndex: return Reply::value(l.crcIndex);
    case kCrcFifo: return Reply::refuse();  // read with FIFO reads
    case kCrcReady: advanceCrcs(in, nowUs()); return Reply::value(l.crcs.size() >= crcTarget(in) ? 1 : 0);
    case kCrcAsk: return Reply::value(l.crcAsked);
    default: return std::nullopt;
    }
}

std::optional<Reply> crcWrite(Instrument& in, uint32_t address, uint32_t value)
{
    LinkServices& l = in.link;
    switch (address) {
    case kCrcAsk: {
        if (value > kMaxCrcEntries) return Reply::refuse();
        const int64_t now = nowUs();
        l.crcAsked = value;
        l.crcs.clear();
        l.crcIndex = 0;
        // The input is read from the selection register at the time of the request and stays fixed
        // for this collection.
        l.crcSel = reg(in, kDsbBase + kInputSel);
        const Picture p = pictureOf(in, l.crcSel);
        const int64_t period = 1000000 / int64_t(std::max<uint32_t>(1, p.fps));
        // Frames are numbered from the capture's start while the input is
        // captured, else from the request.
        if (in.capture.running && in.capture.sel == l.crcSel) {
            // Example with a capture started 1000000 µs ago and period 16666: the frame is 1000000
            // / 16666 + 1 = 61, due at start + 61 * 16666 = start + 1016626, the first frame
            // boundary after now.
            l.crcFrame = uint64_t(now - in.capture.startUs) / uint64_t(period) + 1;
            l.crcNextUs = in.capture.startUs + int64_t(l.crcFrame) * period;
        } else {
            l.crcFrame = 0;
            l.crcNextUs = now + period;
        }
        return Reply::ack();
    }
    case kCrcIndex:
        if (value > kMaxCrcEntries) return Reply::refuse();
        l.crcIndex = value;
        return Reply::ack();
    case kCrcSize:
    case kCrcFifo:
    case kCrcReady: return Reply::refuse();  // read only
    default: return std::nullopt;
    }
}

std::optional<Reply> crcFifoRead(Instrument& in, uint32_t address, uint32_t words)
{
    if (address != kCrcFifo) {
        if (address >= kCrcSize && address <= kCrcAsk) return Reply::refuse();
        return std::nullopt;
    }
    LinkServices& l = in.link;
    advanceCrcs(in, nowUs());
    std::vector<uint32_t> all;
    for (size_t i = l.crcIndex; i < l.crcs.size(); ++i) putEntry(all, l.crcs[i]);
    if (all.size() > words) all.resize(words);
    // The index counts two words per entry and advances by whole entries only. Three entries (6
    // words) read with words 5 send 5 words and move the index by 2.
    l.crcIndex += uint32_t(all.size() / 2);
    return Reply::ack(std::move(all));
}

}  // namespace vkvx::sim::usb3
