// The CRC checker (fixed addresses 0xAAAA ... 0xAAB4, not listed in the
// directory): compares the CRCs of the frames an input sends (Crc.h) with a
// list of entries loaded beforehand.
//   0xAAAA        write 1: start (again) with the entries loaded since the
//                 last start, 0: stop; other values refused.  Read: the
//                 status: bit 0 running, bit 1 done (the frames asked for
//                 are checked), bit 2 a frame differed from its entry,
//                 bits 8-31 the frames checked since the start
//   0xAAAC        FIFO read: the results not read yet, oldest first (at
//                 most 1024 kept), two words each as the CRC FIFOs give
//                 them; the tag holds the frame's index since the start
//                 modulo 64 in bits 0-5 and bit 6 set when it differed
//   0xAAAD + k    configuration word k (k = 0 ... 6): word 0 the input, a
//                 DSB select value 1 ... 5 (0: the input DSB_INPUT_SEL
//                 selects at the start; above 5 refused), word 1 the frames
//                 to check (0: until stopped), words 2 ... 6 kept
//   0xAAB4        FIFO write: entries to compare with, two words each (an
//                 odd count, or more than 1024 entries in all, refused);
//                 frame i is compared with entry i modulo their count (none
//                 loaded: nothing differs).  A FIFO read gives them
// Configuration and entries are refused while a check runs.  Of more than
// 1024 frames arriving between two accesses only the last 1024 are compared
// (nothing keeps more results); the others count as checked.
#include <memory>

#include "Clock.h"
#include "usb3/BusModule.h"
#include "usb3/Crc.h"
#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kControl = 0xAAAA, kResults = 0xAAAC, kConfig = 0xAAAD, kEntries = 0xAAB4;

class CrcCheckerModule : public Module {
public:
    CrcCheckerModule() : Module(0, kControl, kEntries - kControl + 1) { unlisted(); }

    Reply read(Instrument& in, uint32_t address) override
    {
        LinkServices& l = in.link;
        if (address == kControl) {
            advanceCrcs(in, nowUs());
            const uint32_t frames = uint32_t(std::min<uint64_t>(l.checkerFrames, 0xFFFFFF));
            return Reply::value((l.checkerRunning ? 1u : 0u) | (l.checkerDone ? 2u : 0u) |
                                (l.checkerMismatch ? 4u : 0u) | frames << 8);
        }
        if (address >= kConfig && address < kConfig + 7) return Reply::value(l.checkerConfig[address - kConfig]);
        return Reply::refuse();
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        LinkServices& l = in.link;
        if (address == kControl) {
            if (value == 0) {
                advanceCrcs(in, nowUs());
                l.checkerRunning = false;
                return Reply::ack();
            }
            if (value != 1) return Reply::refuse();
            l.checkerSel = l.checkerConfig[0] ? l.checkerConfig[0] : in.regs[kDsbBase + kInputSel];
            l.checkerExpected = std::move(l.checkerLoaded);
            l.checkerLoaded.clear();
            l.checkerResults.clear();
            l.checkerFrames = 0;
            l.checkerRunning = true;
            l.checkerDone = l.checkerMismatch = false;
            const Picture p = pictureOf(in, l.checkerSel);
            l.checkerNextUs = nowUs() + 1000000 / int64_t(std::max<uint32_t>(1, p.fps));
            return Reply::ack();
        }
        if (address >= kConfig && address < kConfig + 7) {
            if (l.checkerRunning || (address == kConfig && value > 5)) return Reply::refuse();
            l.checkerConfig[address - kConfig] = value;
            return Reply::ack();
        }
        return Reply::refuse();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        LinkServices& l = in.link;
        if (address == kResults) {
            advanceCrcs(in, nowUs());
            const size_t n = std::min<size_t>(words / 2, l.checkerResults.size());
            std::vector<uint32_t> w;
            for (size_t i = 0; i < n; ++i) putEntry(w, l.checkerResults[i]);
            l.checkerResults.erase(l.checkerResults.begin(), l.checkerResults.begin() + long(n));
            return Reply::ack(std::move(w));
        }
        if (address == kEntries) {
            std::vector<uint32_t> w;
            for (const CrcEntry& e : l.checkerLoaded) putEntry(w, e);
            if (w.size() > words) w.resize(words);
            return Reply::ack(std::move(w));
        }
        if (address >= kConfig && address < kConfig + 7) return std::nullopt;  // consecutive registers
        return Reply::refuse();
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        LinkServices& l = in.link;
        if (address != kEntries) {
            if (address >= kConfig && address < kConfig + 7) return std::nullopt;
            return Reply::refuse();
        }
        if (l.checkerRunning || words.size() % 2 || l.checkerLoaded.size() + words.size() / 2 > kMaxCrcEntries) {
            return Reply::refuse();
        }
        for (size_t i = 0; i < words.size(); i += 2) {
            CrcEntry e;
            e.crc[0] = uint16_t(words[i]);
            e.crc[1] = uint16_t(words[i] >> 16);
            e.crc[2] = uint16_t(words[i + 1]);
            e.tag = uint8_t((words[i + 1] >> 24) & 0x7F);
            l.checkerLoaded.push_back(e);
        }
        return Reply::ack();
    }
};

}  // namespace

ModuleList makeCrcChecker(const Instrument&)
{
    return oneModule<CrcCheckerModule>();
}

}  // namespace vkvx::sim::usb3
