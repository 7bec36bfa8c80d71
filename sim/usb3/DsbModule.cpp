// Module type 1, "data storage board" (the DSB): the capture path.
// Present unless the scenario says "dsb": false.  Listed at 0x100 with a
// window of 0x100 words:
//   0x10 DSB_INPUT_SEL     the input to capture: 0 none, 1 the input test
//                          pattern generator, 2 DVI, 3 HDMI, 4 DisplayPort,
//                          5 S/PDIF; other values are refused
//   0x11 DSB_CAPTURE_MODE  kept as written
//   0x12 DSB_CONTROL       1 starts a capture of the selected input (the
//                          streams on 0x84 and 0x85 begin, frame and packet
//                          numbers from 0), 0 stops it (the streams end at
//                          once); other values are refused
//   0x13 DSB_STATUS        read only: 0 idle, 3 a frame transfer is starting
//                          (capturing an input that sends video), 1 not
//                          ready (capturing, nothing to send); the stream
//                          fault "dsb_status" replaces it while capturing
//   0x14 DSB_FRAME_COUNT   kept as written
//   0x17                   the global capture enable: 0 or 1 (others refused)
//   0x1C0 ... 0x1C4        the current CRCs of the selected input (Crc.h)
//   0x40, 0x60, 0x80       the CVI blocks (plain registers the device writes
//                          from what is plugged in, Inputs.cpp)
// The rest of the window is the plain register store.
#include <memory>

#include "Clock.h"
#include "usb3/BusModule.h"
#include "usb3/Crc.h"
#include "usb3/Inputs.h"
#include "usb3/Streams.h"

namespace vkvx::sim::usb3 {

namespace {

class DsbModule : public Module {
public:
    DsbModule() : Module(1, kDsbBase, 0x100) {}

    Reply read(Instrument& in, uint32_t address) override
    {
        if (auto r = crcRead(in, address)) return *r;
        if (address == kDsbBase + kStatus) {
            if (!in.capture.running) return Reply::value(0);
            if (in.faults.stream.dsbStatus >= 0) return Reply::value(uint32_t(in.faults.stream.dsbStatus));
            return Reply::value(selectedVideo(in, in.capture.sel).ok ? 3 : 1);
        }
        return Module::read(in, address);
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        if (auto r = crcWrite(in, address, value)) return *r;
        switch (address - kDsbBase) {
        case kGlobalEnable:
            if (value > 1) return Reply::refuse();
            return Module::write(in, address, value);
        case kInputSel: {
            if (value > 5) return Reply::refuse();
            const uint32_t before = in.regs[address];
            in.regs[address] = value;
            // The shared CVI block follows a switch between DVI and HDMI.
            if ((before == 2) != (value == 2)) deriveRegisters(in);
            return Reply::ack();
        }
        case kControl:
            if (value > 1) return Reply::refuse();
            in.regs[address] = value;
            if (value == 1 && !in.capture.running) {
                in.capture.running = true;
                in.capture.sel = in.regs[kDsbBase + kInputSel];
                in.capture.startUs = nowUs();
                ++in.capture.starts;
                in.capture.framesSent = in.capture.framesLost = 0;
                in.capture.packetsSent = in.capture.packetsLost = 0;
            } else if (value == 0) {
                in.capture.running = false;
            }
            return Reply::ack();
        case kStatus:
            return Reply::refuse();  // read only
        default:
            return Module::write(in, address, value);
        }
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        return crcFifoRead(in, address, words);
    }

private:
    static constexpr uint32_t kGlobalEnable = 0x17;
};

}  // namespace

ModuleList makeDsb(const Instrument& in)
{
    ModuleList list;
    if (in.dsb) list.push_back(std::make_unique<DsbModule>());
    return list;
}

}  // namespace vkvx::sim::usb3
