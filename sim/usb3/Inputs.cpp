#include "usb3/Inputs.h"

#include "usb3/Edid.h"
#include "usb3/InfoFrames.h"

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

uint32_t dpGeneratorBase(const Instrument& in, uint32_t stream)
{
    if (in.absentModules.count(8) || stream >= in.outputTpgs) return 0;
    return kOutputTpgBase + kOutputTpgSpan * stream;
}

VideoSource generatorVideo(const Instrument& in, uint32_t base)
{
    auto reg = [&](uint32_t offset) {
        auto it = in.regs.find(base + offset);
        return it == in.regs.end() ? 0u : it->second;
    };
    VideoSource v;
    const uint32_t code = reg(kTpgPattern), w = reg(kTpgHActive), h = reg(kTpgVActive), fps = reg(kTpgFps);
    if (base == 0 || code == 0 || code > kMaxTpgPattern || w == 0 || h == 0 || fps == 0) return v;
    v.format = pattern::VideoFormat{w, h, 24, 0, 0};
    if (!pattern::unsupported(v.format).empty()) return v;
    v.present = true;
    v.fps = fps;
    v.htotal = reg(kTpgHTotal);
    v.vtotal = reg(kTpgVTotal);
    v.hstart = reg(kTpgHStart);
    v.vstart = reg(kTpgVStart);
    v.hsync = int32_t(reg(kTpgHSync));
    v.vsync = int32_t(reg(kTpgVSync));
    v.generatorPattern = code;
    for (uint32_t k = 0; k < 3; ++k) v.generatorParams[k] = reg(kTpgParamA + k);
    return v;
}

namespace {

// One stream-attribute entry: words 0 and 1 unused; totals, actives, syncs
// (16 bits each, signed), starts; attribute bytes 24 (encoding), 25 (bits
// per pixel), 26 (bit 0 interlaced) and the stream byte 27.
void putTiming(std::vector<uint32_t>& w, const VideoSource& v, uint32_t stream)
{
    w.push_back(0);
    w.push_back(0);
    w.push_back((v.hTotal() & 0xFFFF) | v.vTotal() << 16);
    w.push_back((v.format.width & 0xFFFF) | v.format.height << 16);
    w.push_back((uint32_t(v.hSync()) & 0xFFFF) | uint32_t(v.vSync()) << 16);
    w.push_back((v.hStart() & 0xFFFF) | v.vStart() << 16);
    w.push_back((v.format.encoding & 0xFF) | (v.format.bitsPerPixel & 0xFF) << 8 | (v.interlaced ? 1u : 0u) << 16 |
                (stream & 0x7F) << 24);
}

}  // namespace

std::vector<uint32_t> dpTimingWords(const Instrument& in)
{
    std::vector<uint32_t> w;
    const Input& dp = in.inputs.dpIn;
    if (!dp.live()) return w;
    if (dp.video.present) putTiming(w, dp.video, 0);
    // A looped-back source carries one stream per generator.
    for (uint32_t s = 1; dp.loopback && s < 4; ++s) {
        const VideoSource v = generatorVideo(in, dpGeneratorBase(in, s));
        if (v.present) putTiming(w, v, s);
    }
    return w;
}

std::vector<uint32_t> hdmiTimingWords(const Instrument& in)
{
    std::vector<uint32_t> w(12, 0);
    const Input& h = in.inputs.hdmiIn;
    if (!h.live() || !h.video.present) return w;
    const VideoSource& v = h.video;
    w[0] = v.hTotal();
    w[1] = v.vTotal();
    w[2] = v.format.width;
    w[3] = v.format.height;
    w[8] = v.hStart();
    w[9] = v.vStart();
    w[10] = uint32_t(v.hSync()) & 0xFFFF;
    w[11] = uint32_t(v.vSync()) & 0xFFFF;
    return w;
}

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
    // A looped-back input carries what its output's generator (stream 0)
    // sends; the output's sink is that input.
    if (in.inputs.dpIn.loopback) {
        in.inputs.dpIn.video = generatorVideo(in, dpGeneratorBase(in, 0));
        in.inputs.dpOut.plugged = true;
    }
    if (in.inputs.hdmiIn.loopback) {
        in.inputs.hdmiIn.video = generatorVideo(in, in.typeC() ? 0 : kHdmiTpgBase);
        in.inputs.hdmiOut.plugged = true;
    }
    // The EDIDs the sinks present and those of the attached sinks (made once).
    Connections& m = in.inputs;
    prepareEdid(m.hdmiIn.memory, &m.hdmiIn.video, true, 0x0001);
    prepareEdid(m.dpIn.memory, &m.dpIn.video, false, 0x0002);
    prepareEdid(m.hdmiOut.memory, nullptr, true, 0x0011);
    prepareEdid(m.dpOut.memory, nullptr, false, 0x0012);
    if (in.typeC()) prepareEdid(in.pd.memory, nullptr, false, 0x0003);
    if (!in.typeC()) refreshInfoFrames(in);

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
