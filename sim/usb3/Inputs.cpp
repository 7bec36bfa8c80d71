#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {

// TMDS clocks above 340 MHz set bit 1 of HDRX_LINK_STATUS.
constexpr uint64_t kHighTmdsKHz = 340000;

uint64_t pixelClockKHz(const VideoSource& v)
{
    return uint64_t(v.hTotal()) * v.vTotal() * v.fps / 1000;
}

void writeCvi(Instrument& in, uint32_t sts, const Input& i)
{
    const uint32_t base = kDsbBase + sts;
    const bool high = i.plugged && (i.hpd & 1);
    uint32_t status = 0;
    if (high && i.signal) {
        status |= kCviSignal;
        if (i.locked) status |= kCviLocked;
        if (i.video.present && i.video.interlaced) status |= kCviInterlaced;
    }
    const bool measured = i.live() && i.video.present;
    const VideoSource& v = i.video;
    in.regs[base] = status;
    in.regs[base + 9] = measured ? v.fps * 1000 : 0;                 // FRATE: millihertz
    in.regs[base + 12] = measured ? uint32_t(pixelClockKHz(v)) : 0;  // pixel clock, kHz
    const uint32_t mode[8] = {v.hTotal(), v.vTotal(), v.format.width, v.format.height, 0, v.format.encoding, 0,
                              v.format.bitsPerPixel};
    for (uint32_t w = 0; w < 8; ++w) in.regs[base + 0x10 + w] = measured ? mode[w] : 0;
}

void writeDpLink(Instrument& in, uint32_t base, const DpLink& link, bool trained, bool locked)
{
    uint32_t swing = 0, emphasis = 0, status = 0;
    for (uint32_t lane = 0; trained && lane < link.lanes; ++lane) {
        swing |= (link.voltageSwing[lane] & 3) << (8 * lane);
        emphasis |= (link.preEmphasis[lane] & 3) << (8 * lane);
        // clock recovery, channel equalisation, symbol lock
        status |= (locked ? 7u : 1u) << (8 * lane);
    }
    in.regs[base + kDpVoltageSwing] = swing;
    in.regs[base + kDpPreEmphasis] = emphasis;
    in.regs[base + kDpLaneCount] = trained ? link.lanes : 0;
    in.regs[base + kDpBitRate] = trained ? link.bitRate : 0;
    in.regs[base + kDpLinkStatus] = status;
}

}  // namespace

const Input* selectedInput(const Instrument& in, uint32_t sel)
{
    switch (sel) {
    case 2: return &in.inputs.dviIn;
    case 3: return &in.inputs.hdmiIn;
    case 4: return &in.inputs.dpIn;
    case 5: return &in.inputs.spdifIn;
    default: return nullptr;
    }
}

void deriveRegisters(Instrument& in)
{
    const Connections& c = in.inputs;
    in.derivedInputs = c;
    if (in.dsb) {
        // The CVI block of select values 2 and 3 measures the DVI input while
        // it is selected, the HDMI input otherwise.
        auto sel = in.regs.find(kDsbBase + kInputSel);
        const bool dvi = sel != in.regs.end() && sel->second == 2;
        writeCvi(in, kCviHdmi, dvi ? c.dviIn : c.hdmiIn);
        writeCvi(in, kCviDp, c.dpIn);
        writeCvi(in, kCviSpdif, c.spdifIn);
    }

    // DisplayPort sink: the link trains while the source sees HPD high.
    const Input& dp = c.dpIn;
    const bool dpTrained = dp.plugged && (dp.hpd & 1) && dp.signal;
    writeDpLink(in, kDprxBase, dp.link, dpTrained, dp.locked);
    in.regs[kDprxBase + kDpLinkFlags] = dpTrained ? dp.link.linkFlags : 0;
    in.regs[kDprxBase + kDpSinkHpdState] = dp.plugged ? dp.hpd : 0;

    // DisplayPort source: trained with the attached sink; 0x0D the sink's HPD.
    writeDpLink(in, kDptxBase, c.dpOut.link, c.dpOut.plugged, true);
    in.regs[kDptxBase + kSourceHpdState] = c.dpOut.plugged ? 1 : 0;

    if (!in.typeC()) {
        // HDRX_LINK_STATUS: bit 0 clock detected, bit 1 TMDS clock above
        // 340 MHz, bits 2, 4, 5, 6 the channels locked.
        const Input& h = c.hdmiIn;
        uint32_t status = 0;
        if (h.plugged && (h.hpd & 1) && h.signal) {
            status = 0x01;
            if (h.locked) status |= 0x74;
            if (h.video.present && pixelClockKHz(h.video) > kHighTmdsKHz) status |= 0x02;
        }
        in.regs[kHdmiSinkBase + kHdmiSinkStatus] = status;
        in.regs[kHdmiSinkBase + kHdmiSinkHpd] = h.plugged ? h.hpd : 0;
        // HDTX_SINK_STATUS: bit 0 a sink attached.
        in.regs[kHdmiSourceBase + kHdmiSourceStatus] = c.hdmiOut.plugged ? 0x01 : 0;
        in.regs[kHdmiSourceBase + kSourceHpdState] = c.hdmiOut.plugged ? 1 : 0;
    }
}

}  // namespace vkvx::sim::usb3
