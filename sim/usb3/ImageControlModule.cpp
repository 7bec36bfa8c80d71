// Module type 10, "DSB FPGA control" (image control), at 0x24 with a window
// up to the image header FIFO at 0x2A; its directory entry's word 3 is 1.
//   0x24  image count (the scenario's "images")
//   0x26  reading: the current image; writing: the image to load.  An index
//         at or beyond the count is refused (NACK).  A load makes the FPGA
//         answer again ("needs": "image1") and leaves this register silent
//         for "image_unreadable_ms" while the image starts.
//   0x28  read before the header; a plain register
//   0x2A  FIFO: the image header, 16 words: header format, package version,
//         two words 0, then one entry per image (at most 12)
// Every value written to 0x26 is kept in Instrument::imageWrites.
#include <memory>

#include "Clock.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kBase = 0x24;
constexpr uint32_t kImageCount = 0x24;
constexpr uint32_t kImageSelect = 0x26;
constexpr uint32_t kImageHeader = 0x2A;
constexpr uint32_t kHeaderWords = 16;
constexpr size_t kMaxImages = 12;

// Entry of image i: FPGA version 1.(i+1).3, soft-processor version 2.4.5, and
// the image code in bits 22-23 (code bits 2-3) and 10-11 (code bits 0-1).
uint32_t imageEntry(uint32_t code, size_t i)
{
    uint32_t e = 1u << 20 | uint32_t((i + 1) & 15) << 16 | 3u << 12 | 2u << 8 | 4u << 4 | 5u;
    return e | ((code >> 2) & 3) << 22 | (code & 3) << 10;
}

class ImageControlModule : public Module {
public:
    ImageControlModule() : Module(10, kBase, kImageHeader - kBase + 1, 1) {}

    Reply read(Instrument& in, uint32_t address) override
    {
        switch (address) {
        case kImageCount:
            return Reply::value(uint32_t(in.images.size()));
        case kImageSelect:
            if (nowMs() < in.unreadableUntilMs) return Reply::silent();
            return Reply::value(in.currentImage);
        default:
            return Module::read(in, address);
        }
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (address != kImageSelect) return Module::write(in, address, value);
        in.imageWrites.push_back(value);
        if (value >= in.images.size()) return Reply::refuse();
        in.currentImage = value;
        in.imageLoaded = true;
        in.unreadableUntilMs = nowMs() + in.imageUnreadableMs;
        return Reply::ack();
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t) override
    {
        if (address != kImageHeader) return std::nullopt;
        std::vector<uint32_t> header(kHeaderWords, 0);
        header[0] = in.headerFormat;
        header[1] = in.packageVersion;
        for (size_t i = 0; i < in.images.size() && i < kMaxImages; ++i) header[4 + i] = imageEntry(in.images[i], i);
        return Reply::ack(std::move(header));
    }
};

}  // namespace

ModuleList makeImageControl(const Instrument&)
{
    return oneModule<ImageControlModule>();
}

}  // namespace vkvx::sim::usb3
